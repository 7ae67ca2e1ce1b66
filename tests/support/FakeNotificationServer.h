#pragma once

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace varrow::test {

// A desktop notification server (org.freedesktop.Notifications) on a session-bus connection of
// its own, numbering notifications as real servers do: a live number given as replaces_id is
// kept, anything else gets the next number. Records every Notify call.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint answeredId = 0;
    };

    enum class Mode { answer, refuse, stayQuiet };

    explicit FakeNotificationServer(QString connectionName);
    ~FakeNotificationServer() override;

    // Connects, registers the object and takes the server name. False when any step fails.
    bool start();
    // Leaves the bus, giving up the name.
    void stop();
    // Closes a notification as the user would, with the signal.
    void close(uint id);

    QList<Call> calls;
    int capabilityRequests = 0;
    QStringList capabilities = {QStringLiteral("body"), QStringLiteral("sound")};
    Mode mode = Mode::answer;
    uint nextId = 1;

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
    QSet<uint> m_live;
};

} // namespace varrow::test
