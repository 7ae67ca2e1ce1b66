#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace varrow::platform {

// One notification as the desktop shows it. Posting again with the same identifier replaces the
// earlier notification instead of adding a second one.
struct DesktopNotification {
    QString identifier;
    QString title;
    QString body; // plain text, shown as given
};

// The desktop's notification server (org.freedesktop.Notifications) on a session bus. Nothing
// here ever fails towards the caller: no bus, no server, a refusing or silent server all end the
// call quietly.
//
// The server numbers its notifications; the number it gave for an identifier is remembered and
// sent as replaces_id with the next post of that identifier. The numbers belong to one server
// process and may be reused by it for other programs' notifications once ours is closed, so a
// number is forgotten when the server reports the notification closed and all of them when
// another process takes over the server name.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString applicationName = QStringLiteral("Varrow");
        // The desktop entry (file name without ".desktop") the server may take name and icon
        // from; absent: no hint.
        std::optional<QString> desktopEntry;
        std::chrono::milliseconds callTimeLimit = std::chrono::seconds(10);
    };

    DesktopNotifications(QDBusConnection bus, Settings settings, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // The process-wide instance on the session bus, made on first use and owned by the
    // application object.
    static DesktopNotifications& current();

    // Whether a notification server answers. The desktop asks the user nothing: a server that
    // answers shows what it is given, subject to the user's own settings there.
    QCoro::Task<bool> requestAuthorization();

    // Shows the notification with the server's default sound request; returns once the server
    // has answered (or could not be reached).
    QCoro::Task<void> post(DesktopNotification notification);

    // The program is ending: every call under way returns now as unanswered, and so does every
    // later one, so that no caller is left waiting on a server that has not answered yet.
    void endCalls();
    // The same for the process-wide instance, when one was made.
    static void endCallsOfCurrent();

Q_SIGNALS:
    void callsEnded();

private Q_SLOTS:
    void onNotificationClosed(uint id, uint reason);
    void onServerOwnerChanged(const QString& service, const QString& oldOwner,
                              const QString& newOwner);

private:
    QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message);
    void noteServer(const QString& owner);
    void forgetServer();

    QDBusConnection m_bus;
    Settings m_settings;
    // What is known of the server process that answered last.
    QString m_serverOwner;
    std::optional<QStringList> m_capabilities;
    QHash<QString, uint> m_idsByIdentifier;
    bool m_callsEnded = false;
};

} // namespace varrow::platform
