/*
 * Builds the header row and keeps it in step with the app model. The constructor lays out the
 * title over the device-name label, a stretch, the connection badge and a hidden "Sign out" button
 * whose click is forwarded as signOutRequested. Nothing here listens to the model, so update() has
 * to be called with the model after each change: it sets the name and the badge, shows "Sign out"
 * for some lifecycle kinds, and rebuilds the accessible name through accessibleLabel and
 * channelText.
 */
#include "desktop/shell/MainWindowHeader.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/shell/ConnectionBadge.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow {

MainWindowHeader::MainWindowHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindowHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    QFont titleFont = ui::systemFont(27, QFont::DemiBold);
    // A small negative absolute spacing tightens the letters of the large title.
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    names->addWidget(ui::makeLabel(QStringLiteral("This computer"), titleFont,
                                   ui::colors::primary(), ui::Wrap::singleLine, this));
    m_deviceName = ui::makeLabel(QString(), ui::TextStyle::body, ui::colors::secondary(),
                                 ui::Wrap::singleLine, this);
    m_deviceName->setObjectName(QStringLiteral("deviceName"));
    names->addWidget(m_deviceName);
    row->addLayout(names);
    // The stretch pushes the badge and "Sign out" to the right edge, whatever the length of the
    // device name.
    row->addStretch(1);
    // The badge shows signed out and disabled until the first update() gives it the model's state.
    m_badge =
        new ConnectionBadge(LifecycleState::signedOut(), ControlChannelStatus::disabled(), this);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    // Once paired the lifecycle panel is gone from Home; this is then the way to sign out.
    m_signOut = ui::makeButton(QStringLiteral("Sign out"));
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    // Hidden until update() sees a lifecycle kind that has an account to sign out of.
    m_signOut->setVisible(false);
    connect(m_signOut, &QPushButton::clicked, this, &MainWindowHeader::signOutRequested);
    row->addWidget(m_signOut, 0, Qt::AlignVCenter);
}

void MainWindowHeader::update(const VarrowAppModel& model)
{
    const QString name = model.deviceDisplayName();
    m_deviceName->setText(name);
    m_badge->setState(model.lifecycle(), model.controlChannelStatus());
    using Kind = LifecycleState::Kind;
    const Kind kind = model.lifecycle().kind();
    // Only awaiting connection, paired and revoked show the button; any other kind hides it again.
    m_signOut->setVisible(kind == Kind::awaitingConnection || kind == Kind::paired ||
                          kind == Kind::revoked);
    // Set on every update, so assistive technology reads the current name and channel; a device
    // named "Desk" with a ready channel reads "This computer: Desk. ChatGPT connection: Ready."
    setAccessibleName(accessibleLabel(name, model.controlChannelStatus()));
}

QString MainWindowHeader::channelText(const ControlChannelStatus& status)
{
    switch (status.kind()) {
    case ControlChannelStatus::Kind::disabled: return QStringLiteral("Off");
    case ControlChannelStatus::Kind::signInRequired: return QStringLiteral("Sign in required");
    case ControlChannelStatus::Kind::checking: return QStringLiteral("Checking\u2026");
    case ControlChannelStatus::Kind::ready: return QStringLiteral("Ready");
    case ControlChannelStatus::Kind::approvalPending: return QStringLiteral("Approval needed");
    case ControlChannelStatus::Kind::degraded: return QStringLiteral("Needs attention");
    }
    // Reached only when the kind holds a value outside the listed cases; it gets the same words as
    // degraded.
    return QStringLiteral("Needs attention");
}

QString MainWindowHeader::accessibleLabel(const QString& deviceName,
                                          const ControlChannelStatus& status)
{
    return QStringLiteral("This computer: ") + deviceName +
           QStringLiteral(". ChatGPT connection: ") + channelText(status) + QStringLiteral(".");
}

} // namespace varrow
