/*
 * Builds the main window's Settings and Quit buttons: bordered buttons with a symbol icon in a box
 * layout, whose clicks are forwarded as signals. Quit is built hidden but keeps its place.
 * setQuitOffered shows or hides it, and quitOffered reads that back. symbolsDrawn lists the same
 * symbol names and size the buttons use.
 */
#include "desktop/shell/WindowActions.h"

#include "desktop/ui/Buttons.h"
#include "desktop/ui/Icons.h"

#include <QBoxLayout>
#include <QPushButton>

namespace varrow {

namespace {

// Shared by makeAction and symbolsDrawn, so the listed size always matches the drawn one.
constexpr int symbolSize = 13;
const QString settingsSymbol = QStringLiteral("gearshape");
const QString quitSymbol = QStringLiteral("power");

QPushButton* makeAction(const QString& title, const QString& symbol, QWidget* parent)
{
    QPushButton* button =
        ui::makeButton(title, ui::ButtonStyle::bordered, ui::defaultTint(), parent);
    button->setIcon(ui::symbolIcon(symbol, ui::colors::primary(), symbolSize, 5));
    // The icon box is 18 by 13 points, wider than the 13-point symbol by the same 5 passed to
    // symbolIcon.
    button->setIconSize(QSize(symbolSize + 5, symbolSize));
    return button;
}

} // namespace

// Built from the same constants as the buttons, so a symbol change here cannot go out of step with
// what makeAction draws.
QList<ui::SymbolSize> WindowActions::symbolsDrawn()
{
    return {{settingsSymbol, symbolSize}, {quitSymbol, symbolSize}};
}

WindowActions::WindowActions(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("windowActions"));
    // A plain QBoxLayout, whose direction can be switched later with setDirection, instead of a
    // fixed vertical layout.
    auto* layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_settings = makeAction(QStringLiteral("Settings"), settingsSymbol, this);
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    m_settings->setToolTip(QStringLiteral("Varrow settings (Ctrl+,)"));
    m_settings->setAccessibleDescription(
        QStringLiteral("Opens the settings window. Press Control Comma to open it."));
    connect(m_settings, &QPushButton::clicked, this, &WindowActions::settingsRequested);
    layout->addWidget(m_settings);

    m_quit = makeAction(QStringLiteral("Quit Varrow"), quitSymbol, this);
    m_quit->setObjectName(QStringLiteral("quitButton"));
    m_quit->setToolTip(QStringLiteral("Quit Varrow (Ctrl+Q)"));
    m_quit->setAccessibleDescription(
        QStringLiteral("Stops Varrow and its local services. Press Control Q to quit."));
    // Its place is kept while a tray offers quitting instead: Settings and the rest of the window
    // stay where they are whichever way the tray turns out, which is known only after the first
    // frame.
    QSizePolicy policy = m_quit->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_quit->setSizePolicy(policy);
    // Stays hidden until setQuitOffered(true).
    m_quit->hide();
    connect(m_quit, &QPushButton::clicked, this, &WindowActions::quitRequested);
    layout->addWidget(m_quit);
}

bool WindowActions::quitOffered() const
{
    // Uses isHidden rather than isVisible, so the answer reflects only what setQuitOffered chose,
    // even while the window itself is not shown.
    return !m_quit->isHidden();
}

void WindowActions::setQuitOffered(bool offered)
{
    m_quit->setVisible(offered);
}

} // namespace varrow
