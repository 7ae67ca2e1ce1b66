/*
 * An auto-raised tool button that paints only an info symbol and, when clicked, opens a popover
 * showing a title and an explanation above itself, or closes it when it is already open. Popover
 * is a frameless Qt::Popup that deletes itself on close and calls a callback once from hideEvent.
 * Through that callback, dismissed clears m_isPresented and emits presentedChanged(false), so the
 * state is reset however the popover closes. present sets m_popover and m_isPresented before
 * showing and emits presentedChanged(true); togglePresented reads m_isPresented to decide whether
 * to open or close.
 */
#include "desktop/ui/InformationButton.h"

#include "desktop/ui/Faces.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace varrow::ui {

namespace {

// The popover: a pop-up window that reports when it closes, however that happens.
class Popover : public QFrame {
public:
    // onHide runs at most once, on the first hide.
    explicit Popover(std::function<void()> onHide, QWidget* parent)
        : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
        , m_onHide(std::move(onHide))
    {
        // Deleted on close, so each present builds a fresh popover.
        setAttribute(Qt::WA_DeleteOnClose);
        // The click that closes the popover (on its own button too) goes no further.
        setAttribute(Qt::WA_NoMouseReplay);
        setObjectName(QStringLiteral("varrowPopover"));
        // A one-pixel frame, drawn rounded by paintEvent; the window shows the fill outside its
        // corners too.
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, fill);
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Fills and outlines the whole rect itself, in place of QFrame's own painting.
        paintRoundedFace(&painter, rect(), outlinedRadius(cornerRadius), fill, outline);
    }

    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        if (m_onHide) {
            // Moved out and cleared before the call, so a second hide, or one that happens while
            // the callback runs, calls nothing.
            auto onHide = std::move(m_onHide);
            m_onHide = nullptr;
            onHide();
        }
    }

private:
    static constexpr qreal cornerRadius = 10;
    static constexpr QColor fill{44, 44, 46};
    static constexpr QColor outline{255, 255, 255, 38};

    std::function<void()> m_onHide;
};

const QString symbol = QStringLiteral("info.circle");

} // namespace

QList<SymbolSize> InformationButton::symbolsDrawn()
{
    // One entry, the symbol and size the constructor draws, so it can be drawn ahead.
    return {{symbol, symbolSize}};
}

InformationButton::InformationButton(const QString& title, const QString& explanation,
                                     QWidget* parent)
    : QToolButton(parent)
    , m_title(title)
    , m_explanation(explanation)
{
    setAutoRaise(true);
    setIcon(symbolIcon(symbol, colors::secondary(), symbolSize));
    setIconSize(QSize(symbolSize, symbolSize));
    setToolTip(QStringLiteral("Explain ") + title);
    setAccessibleName(QStringLiteral("Explain ") + title);
    setCursor(Qt::PointingHandCursor);
    // Each click either opens or closes the popover, depending on m_isPresented.
    connect(this, &QToolButton::clicked, this, &InformationButton::togglePresented);
}

QSize InformationButton::sizeHint() const
{
    // The symbol with a little room to press around it.
    return iconSize() + QSize(3, 3);
}

void InformationButton::paintEvent(QPaintEvent*)
{
    // Only the symbol: no frame or raised panel, hovered or not.
    QPainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The icon is centred in the button at iconSize, following the layout direction.
    const QRect target =
        QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, iconSize(), rect());
    icon().paint(&painter, target, Qt::AlignCenter,
                 (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled);
    if (hasKeyboardFocus(option)) {
        // A radius of half the shorter side, so a square button gets a circular ring.
        paintFocusRing(&painter, rect(), std::min(width(), height()) / 2.0,
                       palette().color(QPalette::Highlight));
    }
}

InformationButton::~InformationButton()
{
    if (m_popover) {
        // Deletes an open popover together with the button; the check skips the delete when none
        // is held.
        delete m_popover.data();
    }
}

void InformationButton::togglePresented()
{
    // While presented, a click only closes the popover; its hideEvent callback then resets the
    // state through dismissed.
    if (m_isPresented) {
        if (m_popover) {
            m_popover->close();
        }
        return;
    }
    present();
}

void InformationButton::present()
{
    // The callback captures this button and runs dismissed when the popover hides.
    auto* popover = new Popover([this] { dismissed(); }, this);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(makeLabel(m_title, TextStyle::headline, colors::primary(), Wrap::wrap));
    column->addWidget(
        makeLabel(m_explanation, TextStyle::callout, colors::secondary(), Wrap::wrap));
    popover->setFixedWidth(popoverWidth);
    popover->adjustSize();
    // The height is fitted to the fixed width so wrapped labels show in full; it falls back to the
    // size hint when the layout reports no height for that width.
    popover->setFixedHeight(popover->heightForWidth(popoverWidth) > 0
                                ? popover->heightForWidth(popoverWidth)
                                : popover->sizeHint().height());

    // Above the button, centred on it; kept on the screen.
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, 0));
    // With the anchor at x 500 and a width of 280, the left edge lands at 360; the bottom sits 4
    // pixels above the button's top.
    QPoint topLeft(anchor.x() - popoverWidth / 2, anchor.y() - popover->height() - 4);
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // Kept within the screen horizontally, so the popover is no longer centred on a button
        // near an edge.
        topLeft.setX(qBound(available.left(), topLeft.x(), available.right() - popoverWidth));
        if (topLeft.y() < available.top()) {
            // No room above: the popover goes 4 pixels below the button's bottom instead.
            topLeft.setY(mapToGlobal(QPoint(0, height())).y() + 4);
        }
    }
    popover->move(topLeft);
    m_popover = popover;
    // Set before show, so anything reacting to show or presentedChanged sees the popover as
    // presented.
    m_isPresented = true;
    popover->show();
    Q_EMIT presentedChanged(true);
}

void InformationButton::dismissed()
{
    // Returns early when nothing is presented, so presentedChanged(false) is never emitted twice
    // in a row.
    if (!m_isPresented) {
        return;
    }
    m_isPresented = false;
    Q_EMIT presentedChanged(false);
}

} // namespace varrow::ui
