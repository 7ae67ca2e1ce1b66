#pragma once

#include "base/OwnerPrivateFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace varrow::platform {

struct BuildIdentity;

// Keeps the program to one instance per user and build, and carries the URLs the desktop opens
// with a second start ("VarrowDesktop <url>") to the instance that runs.
//
// The first start takes an exclusive lock beside the socket and listens on a local socket in an
// owner-only folder under $XDG_RUNTIME_DIR; a later start finds the lock taken, connects, checks
// that the listener is the same user, sends its URLs and leaves. The listener accepts only peers
// of the same user (SO_PEERCRED), reads one bounded message within a time limit, answers "ok" or
// "error", and reports the URLs in the order sent.
//
// Wire format: one URL per line in its encoded form, then an empty line. No URL at all asks the
// running instance to come forward.
class SingleInstanceChannel : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString directory; // created owner-only when missing
        QString name;      // the socket is <name>.socket, the lock <name>.lock
        std::chrono::milliseconds handOffTimeLimit = std::chrono::seconds(10);
        std::chrono::milliseconds readTimeLimit = std::chrono::seconds(5);
        // The only user whose connections are taken, and who must be listening.
        uid_t peerUid = ::geteuid();
    };

    enum class Role {
        primary,     // this is the one instance and listens now
        handedOff,   // another instance took the URLs: this one should end
        unreachable, // another instance holds the channel but did not take the URLs
        standalone,  // no channel can be had here: this instance runs on its own
    };

    // $XDG_RUNTIME_DIR/Varrow with the bundle identifier as name ("VarrowDesktop" without one);
    // absent when $XDG_RUNTIME_DIR is not set to an absolute path.
    static std::optional<Settings> settingsFor(const BuildIdentity& identity);

    // The URLs among the program's arguments (the program path first, skipped): arguments with a
    // scheme that parse as URLs. Options ("--…") and plain words are not URLs.
    static QList<QUrl> urlsInArguments(const QStringList& arguments);

    static constexpr qint64 maximumMessageSize = 65536;
    static constexpr qsizetype maximumUrlCount = 32;

    explicit SingleInstanceChannel(Settings settings, QObject* parent = nullptr);
    ~SingleInstanceChannel() override;

    // Becomes the one instance, or hands `urls` to the instance that runs. Blocks for at most
    // about handOffTimeLimit (run it before the event loop starts). Call once.
    Role start(const QList<QUrl>& urls);

    // Why the last start was not primary or handedOff, for the log.
    QString lastError() const { return m_lastError; }

    QString socketPath() const;
    QString lockPath() const;

Q_SIGNALS:
    void urlReceived(const QUrl& url);
    // Sent after the URLs of every accepted message.
    void activationRequested();

private:
    bool tryBecomePrimary();
    std::optional<Role> tryHandOff(const QList<QUrl>& urls, std::chrono::milliseconds limit);
    void acceptConnections();
    void serve(QLocalSocket* socket);

    Settings m_settings;
    std::optional<files::ExclusiveFileLock> m_lock;
    QLocalServer* m_server = nullptr;
    QString m_lastError;
};

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUidOf(int socketDescriptor);

} // namespace varrow::platform
