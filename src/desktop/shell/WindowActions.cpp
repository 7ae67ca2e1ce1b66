#include "desktop/shell/WindowActions.h"

#include "desktop/ui/Buttons.h"
#include "desktop/ui/Icons.h"

#include <QBoxLayout>
#include <QPushButton>

namespace varrow {

namespace {

QPushButton* makeAction(const QString& title, const QString& symbol, QWidget* parent)
{
    QPushButton* button =
        ui::makeButton(title, ui::ButtonStyle::bordered, ui::defaultTint(), parent);
    button->setIcon(ui::symbolIcon(symbol, ui::colors::primary(), 13, 5));
    button->setIconSize(QSize(18, 13));
    return button;
}

} // namespace

WindowActions::WindowActions(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("windowActions"));
    auto* layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_settings = makeAction(QStringLiteral("Settings"), QStringLiteral("gearshape"), this);
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    m_settings->setToolTip(QStringLiteral("Varrow settings (Ctrl+,)"));
    m_settings->setAccessibleDescription(
        QStringLiteral("Opens the settings window. Press Control Comma to open it."));
    connect(m_settings, &QPushButton::clicked, this, &WindowActions::settingsRequested);
    layout->addWidget(m_settings);

    m_quit = makeAction(QStringLiteral("Quit Varrow"), QStringLiteral("power"), this);
    m_quit->setObjectName(QStringLiteral("quitButton"));
    m_quit->setToolTip(QStringLiteral("Quit Varrow (Ctrl+Q)"));
    m_quit->setAccessibleDescription(
        QStringLiteral("Stops Varrow and its local services. Press Control Q to quit."));
    m_quit->hide();
    connect(m_quit, &QPushButton::clicked, this, &WindowActions::quitRequested);
    layout->addWidget(m_quit);
}

bool WindowActions::quitOffered() const
{
    return !m_quit->isHidden();
}

void WindowActions::setQuitOffered(bool offered)
{
    m_quit->setVisible(offered);
}

} // namespace varrow
