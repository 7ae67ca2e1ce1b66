#include "desktop/shell/WindowPlacement.h"

#include "platform/UserDefaults.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace varrow {

namespace windowPlacement {

Placement fit(QSize size, QSize minimum, const QRect& available, const std::optional<QRect>& over)
{
    Placement placement;
    placement.minimum = minimum.boundedTo(available.size());
    const QSize fitted = size.expandedTo(placement.minimum).boundedTo(available.size());
    const QPoint centre = over ? over->center() : available.center();
    QRect geometry(QPoint(), fitted);
    geometry.moveCenter(centre);
    // Within the free area: the top left corner wins where the window is as large as the area.
    geometry.moveLeft(
        std::clamp(geometry.left(), available.left(),
                   std::max(available.left(), available.right() - fitted.width() + 1)));
    geometry.moveTop(
        std::clamp(geometry.top(), available.top(),
                   std::max(available.top(), available.bottom() - fitted.height() + 1)));
    placement.geometry = geometry;
    return placement;
}

std::optional<QSize> storedSize(const platform::UserDefaults* preferences, const QString& key)
{
    if (!preferences) {
        return std::nullopt;
    }
    std::optional<QString> text;
    try {
        text = preferences->string(key);
    } catch (...) {
        return std::nullopt;
    }
    if (!text) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(
        QStringLiteral("^([1-9][0-9]{1,4})x([1-9][0-9]{1,4})$"));
    const QRegularExpressionMatch match = pattern.match(*text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

void place(QWidget* window, QSize size, QSize minimum, const QWidget* over,
           const platform::UserDefaults* preferences, const QString& key)
{
    const QSize wanted = storedSize(preferences, key).value_or(size);
    QScreen* screen = nullptr;
    std::optional<QRect> overFrame;
    if (over && over->isVisible()) {
        screen = over->screen();
        overFrame = over->frameGeometry();
    }
    if (!screen) {
        screen = QGuiApplication::screenAt(QCursor::pos());
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        window->resize(wanted);
        return;
    }
    const Placement placement = fit(wanted, minimum, screen->availableGeometry(), overFrame);
    window->setMinimumSize(placement.minimum);
    window->resize(placement.geometry.size());
    if (overFrame) {
        window->move(placement.geometry.topLeft());
    }
}

} // namespace windowPlacement

WindowSizeMemory::WindowSizeMemory(QWidget* window,
                                   std::shared_ptr<platform::UserDefaults> preferences, QString key)
    : QObject(window)
    , m_window(window)
    , m_preferences(std::move(preferences))
    , m_key(std::move(key))
    , m_pending(new QTimer(this))
{
    m_pending->setSingleShot(true);
    m_pending->setInterval(600);
    connect(m_pending, &QTimer::timeout, this, &WindowSizeMemory::store);
    window->installEventFilter(this);
}

WindowSizeMemory::~WindowSizeMemory()
{
    if (m_pending->isActive()) {
        store();
    }
}

bool WindowSizeMemory::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        const bool normal = !(m_window->windowState() &
                              (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
        if (event->type() == QEvent::Resize && m_window->isVisible() && normal) {
            m_size = m_window->size();
            m_pending->start();
        } else if (event->type() == QEvent::Hide && m_pending->isActive()) {
            m_pending->stop();
            store();
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowSizeMemory::store()
{
    if (!m_preferences || !m_size) {
        return;
    }
    const QString text = QStringLiteral("%1x%2").arg(m_size->width()).arg(m_size->height());
    try {
        if (m_preferences->string(m_key) != text) {
            m_preferences->setString(m_key, text);
        }
    } catch (...) {
        // Only the size is lost; the window opens at its default next time.
    }
}

} // namespace varrow
