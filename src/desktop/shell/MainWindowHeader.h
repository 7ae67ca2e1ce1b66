#pragma once

#include "core/domain/Lifecycle.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace varrow {

class ConnectionBadge;
class VarrowAppModel;

// The top of the main window's column: "This computer" over the device name, and the connection
// badge at the right, with "Sign out" beside it while an account is signed in. For assistive
// technology the row is one element that reads the device name and the state of the ChatGPT
// connection.
class MainWindowHeader : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowHeader(QWidget* parent = nullptr);

    void update(const VarrowAppModel& model);

    // The words for the channel state alone ("Off", "Ready", "Needs attention", ...).
    static QString channelText(const ControlChannelStatus& status);
    // "This computer: <name>. ChatGPT connection: <channel text>."
    static QString accessibleLabel(const QString& deviceName, const ControlChannelStatus& status);

    QLabel* deviceNameLabel() const { return m_deviceName; }
    ConnectionBadge* badge() const { return m_badge; }
    QPushButton* signOutButton() const { return m_signOut; }

Q_SIGNALS:
    void signOutRequested();

private:
    QLabel* m_deviceName;
    ConnectionBadge* m_badge;
    QPushButton* m_signOut;
};

} // namespace varrow
