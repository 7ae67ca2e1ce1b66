/*
 * Tests SingleInstanceChannel, which lets the first start of the program listen on a local socket
 * in an owner-only folder, while later starts hand it their URLs and ask for activation. The
 * channel runs either in this process or in a helper program driven through Peer, which reports
 * its role and what it receives as lines of text. RawClient speaks the wire format directly: one
 * URL per line, a blank line to end the message, and an "ok" or "error" line before the primary
 * closes the connection. init gives each test a fresh temporary folder, so no socket or lock
 * carries over. Further tests cover file modes, sockets left by a dead instance, checks on the
 * peer's user, unusable folders, settings from XDG_RUNTIME_DIR and picking URLs out of the command
 * line.
 */
#include "platform/SingleInstanceChannel.h"

#include "platform/BuildIdentity.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace varrow;
using platform::SingleInstanceChannel;
using Role = SingleInstanceChannel::Role;

namespace {

// The path of the helper program, given by a build macro.
const QString peerProgram = QStringLiteral(VARROW_SINGLE_INSTANCE_PEER);
// Contains percent-escapes, so the tests can check that it arrives with the same encoded bytes.
const QByteArray callback = "com.brimfold.varrow://oauth/callback?code=abc%2Bdef&state=x%20y";

// Another start of the program, as a process of its own.
class Peer {
public:
    // The helper gets the folder, the channel name and the user it expects at the other end
    // ("self" by default), followed by the URLs it should hand over.
    Peer(const QString& directory, const QString& name, const QStringList& urls,
         const QString& peerUid = QStringLiteral("self"))
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(peerProgram, QStringList{directory, name, peerUid} + urls);
    }
    // Kills a helper that is still running, so a failed check does not leave it holding the
    // channel for the next test.
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    // Waits (running the event loop, so that a primary here can answer) until a line arrives.
    QString nextLine()
    {
        const auto deadline = QDeadlineTimer(30000);
        // Stops early once the helper has exited, then returns whatever line is buffered, which
        // may be empty.
        while (!m_process.canReadLine() && !deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning) {
                break;
            }
            // Runs the event loop, so an in-process primary can accept and answer, then waits
            // briefly for output so the loop does not spin.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_process.waitForReadyRead(5);
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // Waits for the end while the event loop runs; returns the exit code or -1.
    int finish()
    {
        const auto deadline = QDeadlineTimer(30000);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_process.waitForFinished(5);
        }
        // Gives -1 for a timeout or a crash, so a helper that died never matches an expected exit
        // code.
        if (m_process.state() != QProcess::NotRunning ||
            m_process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return m_process.exitCode();
    }

    void killHard()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
};

// A local-socket client of the running instance, speaking raw bytes.
struct RawClient {
    QLocalSocket socket;
    QByteArray answer;

    bool connectTo(const QString& path)
    {
        socket.connectToServer(path);
        // The connection may already be made by connectToServer; otherwise it waits for it.
        return socket.state() == QLocalSocket::ConnectedState || socket.waitForConnected(30000);
    }
    // Reads until the instance closes the connection.
    void readToEnd()
    {
        const auto deadline = QDeadlineTimer(30000);
        // Polls and keeps appending until the peer closes, since the answer and the close can
        // arrive in separate events.
        while (socket.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (socket.isOpen()) {
                answer += socket.readAll();
            }
        }
        // Picks up bytes that arrived together with the close.
        if (socket.isOpen()) {
            answer += socket.readAll();
        }
    }
};

} // namespace

class TestSingleInstanceChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void secondStartHandsItsUrlsToTheFirst();
    void startWithoutUrlsAsksForActivation();
    void firstInstanceInAnotherProcessReceives();
    void channelOfAnEndedInstanceIsTakenOver();
    void simultaneousClientsAreEachServed();
    void malformedMessagesAreRefused_data();
    void malformedMessagesAreRefused();
    void silentClientIsDropped();
    void peerOfAnotherUserIsRefused();
    void foreignUserAtEitherEndIsRefused();
    void unusableFolderMeansStandalone();
    void settingsFollowTheRuntimeFolder();
    void urlsInArguments_data();
    void urlsInArguments();

private:
    // Points at a "Varrow" folder inside the test's temporary folder. The folder does not exist
    // yet, so start() has to create it.
    SingleInstanceChannel::Settings settings() const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSingleInstanceChannel::init()
{
    // Replacing the pointer deletes the previous test's folder and everything in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

SingleInstanceChannel::Settings TestSingleInstanceChannel::settings() const
{
    SingleInstanceChannel::Settings settings;
    settings.directory = m_dir->filePath(QStringLiteral("Varrow"));
    settings.name = QStringLiteral("com.brimfold.varrow");
    return settings;
}

void TestSingleInstanceChannel::secondStartHandsItsUrlsToTheFirst()
{
    SingleInstanceChannel first(settings());
    QCOMPARE(first.start({}), Role::primary);
    QSignalSpy urls(&first, &SingleInstanceChannel::urlReceived);
    QSignalSpy activations(&first, &SingleInstanceChannel::activationRequested);

    // Owner-only folder, owner-only socket of this user, and nothing else left beside them.
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(settings().directory).constData(), &status), 0);
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type, so the folder must be exactly 0700.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
    // lstat looks at the path itself, so a link in place of the socket would fail S_ISSOCK.
    QCOMPARE(::lstat(QFile::encodeName(first.socketPath()).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(status.st_uid, ::geteuid());
    // Hidden and System are included so that sockets and dotfiles are counted too: only the lock
    // and the socket may exist.
    QCOMPARE(QDir(settings().directory)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("com.brimfold.varrow.lock"),
                          QStringLiteral("com.brimfold.varrow.socket")}));

    Peer second(settings().directory, settings().name,
                {QString::fromLatin1(callback), QStringLiteral("https://example.test/a")});
    // The helper reports that it handed off and exits with 0.
    QCOMPARE(second.nextLine(), QStringLiteral("handed-off"));
    QCOMPARE(second.finish(), 0);
    // Waits for the activation; the URLs must already be there by then, one signal each, in the
    // order given.
    QTRY_COMPARE(activations.count(), 1);
    QCOMPARE(urls.count(), 2);
    // Compared in encoded form, so the escapes must arrive unchanged.
    QCOMPARE(urls[0][0].toUrl().toEncoded(), callback);
    QCOMPARE(urls[1][0].toUrl(), QUrl(QStringLiteral("https://example.test/a")));
}

void TestSingleInstanceChannel::startWithoutUrlsAsksForActivation()
{
    SingleInstanceChannel first(settings());
    QCOMPARE(first.start({}), Role::primary);
    QSignalSpy urls(&first, &SingleInstanceChannel::urlReceived);
    QSignalSpy activations(&first, &SingleInstanceChannel::activationRequested);
    Peer second(settings().directory, settings().name, {});
    QCOMPARE(second.nextLine(), QStringLiteral("handed-off"));
    QCOMPARE(second.finish(), 0);
    QTRY_COMPARE(activations.count(), 1);
    QCOMPARE(urls.count(), 0);
}

void TestSingleInstanceChannel::firstInstanceInAnotherProcessReceives()
{
    // The roles are reversed: the helper is the primary and reports each URL it gets, followed by
    // "activated".
    Peer first(settings().directory, settings().name, {});
    QCOMPARE(first.nextLine(), QStringLiteral("primary"));

    SingleInstanceChannel second(settings());
    QCOMPARE(second.start({QUrl::fromEncoded(callback)}), Role::handedOff);
    QCOMPARE(first.nextLine(), QStringLiteral("url ") + QString::fromLatin1(callback));
    QCOMPARE(first.nextLine(), QStringLiteral("activated"));

    // A third start while the first still runs goes there too.
    SingleInstanceChannel third(settings());
    QCOMPARE(third.start({}), Role::handedOff);
    // A start without URLs sends only an activation.
    QCOMPARE(first.nextLine(), QStringLiteral("activated"));
}

void TestSingleInstanceChannel::channelOfAnEndedInstanceIsTakenOver()
{
    {
        Peer crashed(settings().directory, settings().name, {});
        QCOMPARE(crashed.nextLine(), QStringLiteral("primary"));
        crashed.killHard();
    }
    // Its socket file is still there, but nobody listens.
    QVERIFY(
        QFileInfo::exists(settings().directory + QStringLiteral("/com.brimfold.varrow.socket")));

    QString socket;
    {
        SingleInstanceChannel next(settings());
        // The leftover socket has no listener, so this start replaces it and becomes primary.
        QCOMPARE(next.start({}), Role::primary);
        socket = next.socketPath();
        QSignalSpy activations(&next, &SingleInstanceChannel::activationRequested);
        Peer later(settings().directory, settings().name, {});
        QCOMPARE(later.nextLine(), QStringLiteral("handed-off"));
        QTRY_COMPARE(activations.count(), 1);
    }
    // An instance that ends cleanly leaves no socket behind, and the next start is the first.
    QVERIFY(!QFileInfo::exists(socket));
    SingleInstanceChannel again(settings());
    QCOMPARE(again.start({}), Role::primary);
}

// Each connection keeps its own buffer. a's message is split around b's complete one: b finishes
// first, so b's URL is emitted first and a's only after its final blank line.
void TestSingleInstanceChannel::simultaneousClientsAreEachServed()
{
    SingleInstanceChannel first(settings());
    QCOMPARE(first.start({}), Role::primary);
    QSignalSpy urls(&first, &SingleInstanceChannel::urlReceived);
    RawClient a;
    RawClient b;
    QVERIFY(a.connectTo(first.socketPath()));
    QVERIFY(b.connectTo(first.socketPath()));
    // Each message arrives in pieces, interleaved with the other.
    a.socket.write("https://a.test/");
    a.socket.flush();
    b.socket.write("https://b.test/\n");
    b.socket.flush();
    QTest::qWait(50);
    a.socket.write("\n");
    a.socket.flush();
    QTest::qWait(50);
    b.socket.write("\n");
    b.socket.flush();
    // b's blank line ends its message, while a still has not sent its terminating blank line.
    QTRY_COMPARE(urls.count(), 1);
    a.socket.write("\n");
    a.readToEnd();
    b.readToEnd();
    QCOMPARE(a.answer, QByteArray("ok\n"));
    QCOMPARE(b.answer, QByteArray("ok\n"));
    QCOMPARE(urls.count(), 2);
    QCOMPARE(urls[0][0].toUrl(), QUrl(QStringLiteral("https://b.test/")));
    QCOMPARE(urls[1][0].toUrl(), QUrl(QStringLiteral("https://a.test/")));
}

void TestSingleInstanceChannel::malformedMessagesAreRefused_data()
{
    QTest::addColumn<QByteArray>("message");
    // Each row must give "error" with no signals: a line of words, a path without a scheme, a
    // control byte, non-ASCII bytes, a second message after the ending blank line, 33 URLs, and a
    // URL padded past maximumMessageSize with no line end at all.
    QTest::newRow("not a URL") << QByteArray("just words\n\n");
    QTest::newRow("no scheme") << QByteArray("/home/user/file\n\n");
    QTest::newRow("control character") << QByteArray("https://a.test/\x01x\n\n");
    QTest::newRow("not ASCII") << QByteArray("https://b\xc3\xbcro.test/\n\n");
    QTest::newRow("more after the end") << QByteArray("https://a.test/\n\nhttps://b.test/\n\n");
    QByteArray many;
    // Builds 33 URL lines, numbered from 0, before the final blank line.
    for (int i = 0; i < 33; ++i) {
        many += "https://a.test/" + QByteArray::number(i) + "\n";
    }
    QTest::newRow("too many URLs") << many + "\n";
    QTest::newRow("too large") << QByteArray("https://a.test/") +
                                      QByteArray(SingleInstanceChannel::maximumMessageSize, 'a');
}

void TestSingleInstanceChannel::malformedMessagesAreRefused()
{
    QFETCH(QByteArray, message);
    SingleInstanceChannel first(settings());
    QCOMPARE(first.start({}), Role::primary);
    QSignalSpy urls(&first, &SingleInstanceChannel::urlReceived);
    QSignalSpy activations(&first, &SingleInstanceChannel::activationRequested);
    RawClient client;
    QVERIFY(client.connectTo(first.socketPath()));
    client.socket.write(message);
    client.readToEnd();
    QCOMPARE(client.answer, QByteArray("error\n"));
    QCOMPARE(urls.count(), 0);
    QCOMPARE(activations.count(), 0);

    // The channel still serves the next start.
    Peer peer(settings().directory, settings().name, {QStringLiteral("https://a.test/")});
    QCOMPARE(peer.nextLine(), QStringLiteral("handed-off"));
    QTRY_COMPARE(urls.count(), 1);
}

void TestSingleInstanceChannel::silentClientIsDropped()
{
    auto channelSettings = settings();
    // Shortens the read limit so the test stays fast. The client sends a URL line but never the
    // blank line, so the primary closes without an answer.
    channelSettings.readTimeLimit = std::chrono::milliseconds(200);
    SingleInstanceChannel first(channelSettings);
    QCOMPARE(first.start({}), Role::primary);
    QSignalSpy activations(&first, &SingleInstanceChannel::activationRequested);
    RawClient client;
    QVERIFY(client.connectTo(first.socketPath()));
    client.socket.write("https://a.test/\n");
    client.readToEnd();
    QCOMPARE(client.answer, QByteArray());
    QCOMPARE(activations.count(), 0);
}

void TestSingleInstanceChannel::peerOfAnotherUserIsRefused()
{
    // Changing to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) {
        QSKIP("needs root to connect as another user");
    }
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    // A folder the other user can reach; the channel's own folder and socket are opened up for
    // the test only, so that the connection gets as far as the peer check.
    QTemporaryDir open;
    QVERIFY(open.isValid());
    // 0711 lets other users pass through the folder without listing it.
    QCOMPARE(::chmod(QFile::encodeName(open.path()).constData(), 0711), 0);
    auto channelSettings = settings();
    channelSettings.directory = open.filePath(QStringLiteral("Varrow"));
    SingleInstanceChannel first(channelSettings);
    QCOMPARE(first.start({}), Role::primary);
    QSignalSpy activations(&first, &SingleInstanceChannel::activationRequested);
    // The channel makes its folder and socket owner-only; opening them up after start leaves the
    // channel's own peer check as the only thing refusing the connection.
    QCOMPARE(::chmod(QFile::encodeName(channelSettings.directory).constData(), 0711), 0);
    QCOMPARE(::chmod(QFile::encodeName(first.socketPath()).constData(), 0777), 0);

    const QByteArray path = QFile::encodeName(first.socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the zero-initialised address already
    // holds.
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    // The child only makes system calls: 0 = connected and refused, 1 = answered, 2 = could not
    // connect, 3 = could not change user.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Drops supplementary groups and sets the group before the user, because once the user has
        // changed the group can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(2);
        }
        const char message[] = "https://a.test/\n\n";
        (void)!::send(fd, message, sizeof(message) - 1, MSG_NOSIGNAL);
        char answer[16];
        // read gives 0 when the primary closes without writing and -1 on error; both count as
        // refused, so the child exits with 0.
        const ssize_t got = ::read(fd, answer, sizeof(answer));
        ::_exit(got > 0 ? 1 : 0);
    }
    int status = 0;
    bool reaped = false;
    // Polls waitpid without blocking inside QTRY, so the event loop keeps running and the primary
    // can handle the child's connection. reaped latches, so the child is not waited for a second
    // time.
    QTRY_VERIFY_WITH_TIMEOUT(reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child),
                             30000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(activations.count(), 0);
}

void TestSingleInstanceChannel::foreignUserAtEitherEndIsRefused()
{
    // The same checks for any user: the channel is told to expect another user than the one
    // actually at the other end.
    const QString otherUid = QString::number(::geteuid() + 1);
    auto strict = settings();
    // The primary expects that other uid, so a client running as this user is dropped without an
    // answer.
    strict.peerUid = ::geteuid() + 1;
    {
        SingleInstanceChannel first(strict);
        QCOMPARE(first.start({}), Role::primary);
        QSignalSpy activations(&first, &SingleInstanceChannel::activationRequested);
        RawClient client;
        QVERIFY(client.connectTo(first.socketPath()));
        client.socket.write("https://a.test/\n\n");
        client.readToEnd();
        QCOMPARE(client.answer, QByteArray());
        QCOMPARE(activations.count(), 0);
    }
    {
        // A second start that finds someone else listening gives nothing away.
        SingleInstanceChannel first(settings());
        QCOMPARE(first.start({}), Role::primary);
        QSignalSpy activations(&first, &SingleInstanceChannel::activationRequested);
        // The helper is told to expect the other uid as the listener. It finds this process
        // instead, prints "unreachable ..." and exits with 3, sending nothing.
        Peer wary(settings().directory, settings().name, {QStringLiteral("https://a.test/")},
                  otherUid);
        QVERIFY(wary.nextLine().startsWith(QStringLiteral("unreachable ")));
        QCOMPARE(wary.finish(), 3);
        QCOMPARE(activations.count(), 0);
    }
}

void TestSingleInstanceChannel::unusableFolderMeansStandalone()
{
    // A file where the folder should be.
    test::writeFile(settings().directory, "", 0600);
    SingleInstanceChannel blocked(settings());
    QCOMPARE(blocked.start({}), Role::standalone);
    QVERIFY(!blocked.lastError().isEmpty());
    QVERIFY(QFile::remove(settings().directory));

    // A folder of another user.
    QVERIFY(QDir().mkpath(settings().directory));
    // The helper may be unable to change the owner, for example without root; then this case is
    // skipped.
    if (test::chownToNobody(settings().directory)) {
        SingleInstanceChannel foreign(settings());
        QCOMPARE(foreign.start({}), Role::standalone);
    }
    QVERIFY(QDir(settings().directory).removeRecursively());

    // A lock file that is a link elsewhere.
    QVERIFY(QDir().mkpath(settings().directory));
    // The lock path is a link to a file that does not exist. Its target must still not exist
    // afterwards, so start() did not create a file through the link.
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere")),
                        settings().directory + QStringLiteral("/com.brimfold.varrow.lock")));
    SingleInstanceChannel linked(settings());
    QCOMPARE(linked.start({}), Role::standalone);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("elsewhere"))));
}

void TestSingleInstanceChannel::settingsFollowTheRuntimeFolder()
{
    platform::BuildIdentity identity;
    identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow.preview");
    // The trailing slash does not end up doubled in the resulting folder.
    identity.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/7/"));
    auto found = SingleInstanceChannel::settingsFor(identity);
    QVERIFY(found);
    QCOMPARE(found->directory, QStringLiteral("/run/user/7/Varrow"));
    QCOMPARE(found->name, QStringLiteral("com.brimfold.varrow.preview"));
    // Without an explicit value, the expected peer is this process's effective user.
    QCOMPARE(found->peerUid, ::geteuid());

    identity.bundleIdentifier.reset();
    // Without a bundle identifier, the name falls back to a fixed program name.
    QCOMPARE(SingleInstanceChannel::settingsFor(identity)->name, QStringLiteral("VarrowDesktop"));

    // A relative runtime folder, or none at all, gives no settings.
    identity.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("relative"));
    QVERIFY(!SingleInstanceChannel::settingsFor(identity));
    identity.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(!SingleInstanceChannel::settingsFor(identity));
}

void TestSingleInstanceChannel::urlsInArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QUrl>>("expected");
    const QString program = QStringLiteral("/x/Varrow.app/Contents/MacOS/VarrowDesktop");
    // Only arguments after the program path that parse as URLs with a scheme are kept; options,
    // bare words and plain paths are dropped, and the first argument is skipped even when it looks
    // like a URL.
    QTest::newRow("none") << QStringList{program} << QList<QUrl>{};
    QTest::newRow("callback") << QStringList{program, QString::fromLatin1(callback)}
                              << QList<QUrl>{QUrl::fromEncoded(callback)};
    QTest::newRow("options and words are not URLs")
        << QStringList{program, QStringLiteral("--support-settings"), QStringLiteral("word"),
                       QStringLiteral("/tmp/file"), QStringLiteral("https://a.test/")}
        << QList<QUrl>{QUrl(QStringLiteral("https://a.test/"))};
    QTest::newRow("the program path is not one")
        << QStringList{QStringLiteral("file:///x/VarrowDesktop")} << QList<QUrl>{};
}

void TestSingleInstanceChannel::urlsInArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QUrl>, expected);
    QCOMPARE(SingleInstanceChannel::urlsInArguments(arguments), expected);
}

QTEST_GUILESS_MAIN(TestSingleInstanceChannel)
#include "tst_singleinstancechannel.moc"
