#include "desktop/shell/WindowPlacement.h"

#include "platform/UserDefaults.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace varrow {

namespace windowPlacement {

Placement fit(QSize size, QSize minimum, const QRect& available, const QMargins& frame,
              const std::optional<QRect>& over)
{
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = (available.size() - frameSize).expandedTo(QSize(1, 1));
    Placement placement;
    placement.minimum = minimum.boundedTo(room);
    const QSize inside = size.expandedTo(placement.minimum).boundedTo(room);
    QRect framed(QPoint(), inside + frameSize);
    framed.moveCenter(over ? over->center() : available.center());
    // Within the free area: the top left corner wins where the window is as large as the area.
    framed.moveLeft(std::clamp(framed.left(), available.left(),
                               std::max(available.left(), available.right() - framed.width() + 1)));
    framed.moveTop(std::clamp(framed.top(), available.top(),
                              std::max(available.top(), available.bottom() - framed.height() + 1)));
    placement.framed = framed;
    placement.geometry = framed.marginsRemoved(frame);
    return placement;
}

QMargins frameOf(const QWidget* window)
{
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    if (!handle) {
        return {};
    }
    QMargins frame = handle->frameMargins();
    // At a fractional scale the frame's pixels fall between points, which are rounded either way
    // (as is the screen's free area): a point more on each side keeps the whole frame inside.
    const qreal ratio = handle->devicePixelRatio();
    if (!frame.isNull() && ratio != std::round(ratio)) {
        frame += QMargins(1, 1, 1, 1);
    }
    return frame;
}

namespace {

// Fits a placed window to its own frame once the desktop has framed it: at its first exposure,
// when the window manager has given it its frame (or, without one, none). Its minimum only
// relaxes, and only a window still at the size it was placed with is resized or moved.
class FrameFit : public QObject {
public:
    FrameFit(QWidget* window, QSize minimum)
        : QObject(window)
        , m_window(window)
        , m_minimum(minimum)
        , m_placed(window->size())
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            // The native window exists once shown; its exposure says it is framed.
            if (QWindow* handle = m_window->windowHandle(); handle && handle != m_handle) {
                m_handle = handle;
                handle->installEventFilter(this);
            }
        } else if (watched == m_handle && event->type() == QEvent::Expose &&
                   m_handle->isExposed()) {
            m_handle->removeEventFilter(this);
            m_window->removeEventFilter(this);
            refit();
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void refit()
    {
        const QScreen* screen = m_window->screen();
        if (!screen || (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            return;
        }
        const QRect available = screen->availableGeometry();
        const QMargins frame = frameOf(m_window);
        const QRect framed = m_window->geometry().marginsAdded(frame);
        const Placement placement = fit(m_window->size(), m_minimum, available, frame, framed);
        m_window->setMinimumSize(m_window->minimumSize().boundedTo(placement.minimum));
        if (m_window->size() == m_placed && !available.contains(framed)) {
            m_window->resize(placement.geometry.size());
            m_window->move(placement.framed.topLeft());
        }
    }

    QWidget* m_window;
    QPointer<QWindow> m_handle;
    QSize m_minimum;
    QSize m_placed;
};

} // namespace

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
    // The desktop frames its windows alike: the frame `over` has is the best guess for this one.
    QMargins frame = assumedFrame;
    if (over && over->isVisible()) {
        screen = over->screen();
        overFrame = over->frameGeometry();
        if (const QMargins measured = frameOf(over); !measured.isNull()) {
            frame = measured;
        }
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
    const Placement placement = fit(wanted, minimum, screen->availableGeometry(), frame, overFrame);
    window->setMinimumSize(placement.minimum);
    window->resize(placement.geometry.size());
    if (overFrame) {
        // A window's position is its frame's.
        window->move(placement.framed.topLeft());
    }
    new FrameFit(window, minimum);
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
