/*
 * Tests lookups of which users own TCP listeners that a connection to loopback on a given port
 * could reach. loopbackListenerOwners returns uids, loopbackListeners returns uid and socket inode
 * pairs, and loopbackAcceptorOwner returns an optional list that is empty-handed (nullopt) when it
 * finds nothing. Some tests write tables in the kernel's /proc/net tcp format into a temporary
 * folder and pass that folder as the second argument. Others start real listeners and compare the
 * default lookup with a read of /proc/net. Tests that need a listener owned by another user skip
 * unless ForeignLoopbackListener can start one as root.
 */
#include "platform/LoopbackListenerOwners.h"

#include "base/Error.h"
#include "base/UniqueFd.h"
#include "support/ForeignLoopbackListener.h"
#include "support/TestFiles.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;

namespace {

// The header must come first: the "no header" row expects a table without it to throw.
const QByteArray header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// One table line in the kernel's format (little-endian host): local address, port, state, uid.
QByteArray line(int index, const char* address, const char* port, const char* state, int uid)
{
    // The remote address is zeros of the same length as the local one (8 hex digits for tcp, 32
    // for tcp6) with port 0000; in the fixed tail, 0 sits under timeout and 4242 under inode.
    return QByteArray("  ") + QByteArray::number(index) + ": " + address + ':' + port + ' ' +
           QByteArray(qstrlen(address), '0') + ":0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) +
           "        0 4242 1 0000000000000000 100 0 0 10 0\n";
}

} // namespace

class TestLoopbackListenerOwners : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsListenersThatAnswerLoopback();
    void missingIpv6TableIsEmpty();
    void unreadableTablesThrow_data();
    void unreadableTablesThrow();
    void findsOwnListener();
    void asksForTheListenerAConnectionWouldReach();
    void findsForeignListener();
    void findsListenersBoundToTheLoopbackDevice_data();
    void findsListenersBoundToTheLoopbackDevice();
};

void TestLoopbackListenerOwners::readsListenersThatAnswerLoopback()
{
    // The addresses below are hex in memory order, so they only mean what the comments say on a
    // little-endian host.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        QSKIP("the table lines below are written for a little-endian host");
    }
    QTemporaryDir dir;
    // Port 8787 is 0x2253.
    test::writeFile(dir.filePath("tcp"),
                    header + line(0, "0100007F", "2253", "0A", 1000) // 127.0.0.1 listening
                        + line(1, "00000000", "2253", "0A", 0)       // 0.0.0.0 listening
                        + line(2, "0200007F", "2253", "0A", 7)       // 127.0.0.2: elsewhere
                        + line(3, "0100007F", "2253", "01", 8)       // established, not listening
                        + line(4, "0100007F", "2254", "0A", 9)       // another port
                        + line(5, "0A00000A", "2253", "0A", 10),     // 10.0.0.10
                    0644);
    test::writeFile(dir.filePath("tcp6"),
                    header + line(0, "00000000000000000000000001000000", "2253", "0A", 1001) // ::1
                        + line(1, "00000000000000000000000000000000", "2253", "0A", 1002)    // ::
                        + line(2, "0000000000000000FFFF00000100007F", "2253", "0A", 1003) // mapped
                        + line(3, "000080FE00000000FF0000FC010000FE", "2253", "0A", 11)   // fe80::
                        + line(4, "00000000000000000000000001000000", "2254", "0A", 12),
                    0644);
    QCOMPARE(platform::loopbackListenerOwners(8787, dir.path()),
             (QList<uid_t>{1000, 0, 1001, 1002, 1003}));
    QCOMPARE(platform::loopbackListenerOwners(8788, dir.path()), (QList<uid_t>{9, 12}));
    // A port with no listener gives an empty list, not an error.
    QCOMPARE(platform::loopbackListenerOwners(80, dir.path()), QList<uid_t>{});
}

void TestLoopbackListenerOwners::missingIpv6TableIsEmpty()
{
    QTemporaryDir dir;
    test::writeFile(dir.filePath("tcp"), header + line(0, "0100007F", "0050", "0A", 5), 0644);
    // A missing tcp6 file is read as an empty table; 0x0050 is port 80.
    QCOMPARE(platform::loopbackListenerOwners(80, dir.path()), QList<uid_t>{5});
}

void TestLoopbackListenerOwners::unreadableTablesThrow_data()
{
    QTest::addColumn<QByteArray>("table");
    // A null array stands for no tcp file at all, unlike the missing tcp6 table, which is allowed.
    // The other rows break one field each: too few fields, the non-hex 'G', a two-digit port, a
    // negative uid, and a non-numeric inode.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("no header") << line(0, "0100007F", "0050", "0A", 5);
    QTest::newRow("short line") << header + "  0: 0100007F:0050 00000000:0000 0A\n";
    QTest::newRow("bad address") << header + line(0, "0100007G", "0050", "0A", 5);
    QTest::newRow("bad port") << header + line(0, "0100007F", "50", "0A", 5);
    QTest::newRow("bad uid") << header + line(0, "0100007F", "0050", "0A", -5);
    QTest::newRow("bad inode")
        << header + line(0, "0100007F", "0050", "0A", 5).replace(" 4242 ", " 42x2 ");
}

void TestLoopbackListenerOwners::unreadableTablesThrow()
{
    QFETCH(QByteArray, table);
    QTemporaryDir dir;
    if (!table.isNull()) {
        test::writeFile(dir.filePath("tcp"), table, 0644);
    }
    // Nothing would be safer than guessing: a table that cannot be read fails the check.
    QVERIFY_THROWS_EXCEPTION(Error, platform::loopbackListenerOwners(80, dir.path()));
}

void TestLoopbackListenerOwners::findsOwnListener()
{
    QTcpServer server;
    // listen without a port lets the system choose a free one, which serverPort reads back.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    QCOMPARE(platform::loopbackListenerOwners(port), QList<uid_t>{::geteuid()});
    // The kernel's socket diagnostics and its tables tell the same.
    QCOMPARE(platform::loopbackListenerOwners(port, QStringLiteral("/proc/net")),
             QList<uid_t>{::geteuid()});
    // Each names the socket itself, as its descriptor does.
    struct stat socket {};
    // The st_ino of the listening descriptor is the inode the tables list for the socket.
    QCOMPARE(::fstat(int(server.socketDescriptor()), &socket), 0);
    const QList<platform::LoopbackListener> own{{::geteuid(), quint64(socket.st_ino)}};
    QCOMPARE(platform::loopbackListeners(port), own);
    QCOMPARE(platform::loopbackListeners(port, QStringLiteral("/proc/net")), own);

    QTcpServer ipv6;
    // Binding ::1 to the same port may fail, for example without IPv6; when it succeeds, the same
    // uid appears twice, so duplicate owners are not merged.
    if (ipv6.listen(QHostAddress::LocalHostIPv6, port)) {
        QCOMPARE(platform::loopbackListenerOwners(port), (QList<uid_t>{::geteuid(), ::geteuid()}));
    }
    server.close();
    ipv6.close();
    // Once both servers are closed, the port has no owners.
    QCOMPARE(platform::loopbackListenerOwners(port), QList<uid_t>{});
}

void TestLoopbackListenerOwners::asksForTheListenerAConnectionWouldReach()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    QCOMPARE(platform::loopbackAcceptorOwner(port), std::optional(QList<uid_t>{::geteuid()}));
    server.close();
    // Finding none, the lookup leaves the answer to the full scan.
    QCOMPARE(platform::loopbackAcceptorOwner(port), std::nullopt);

    // A listener on ::1 alone takes no connection to 127.0.0.1; a dual-stack one does.
    QTcpServer ipv6;
    if (ipv6.listen(QHostAddress::LocalHostIPv6, port)) {
        // A listener on ::1 only, with the IPv4 one closed, is expected to give nullopt.
        QCOMPARE(platform::loopbackAcceptorOwner(port), std::nullopt);
        ipv6.close();
    }
    QTcpServer any;
    if (any.listen(QHostAddress::Any, port)) {
        QCOMPARE(platform::loopbackAcceptorOwner(port), std::optional(QList<uid_t>{::geteuid()}));
    }

    // start returns null when it cannot start the listener as another user, and the rest of the
    // test is then skipped.
    const auto foreign = test::ForeignLoopbackListener::start();
    if (!foreign) {
        QSKIP("needs root to start a listener owned by nobody");
    }
    QCOMPARE(platform::loopbackAcceptorOwner(foreign->port()),
             std::optional(QList<uid_t>{foreign->owner()}));
}

void TestLoopbackListenerOwners::findsForeignListener()
{
    const auto foreign = test::ForeignLoopbackListener::start();
    if (!foreign) {
        QSKIP("needs root to start a listener owned by nobody");
    }
    QCOMPARE(platform::loopbackListenerOwners(foreign->port()), QList<uid_t>{foreign->owner()});
    QCOMPARE(platform::loopbackListenerOwners(foreign->port(), QStringLiteral("/proc/net")),
             QList<uid_t>{foreign->owner()});

    // The helper tells a connection from none (the transport tests rely on it).
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, foreign->port());
    // Waits up to 10000 ms for the connection.
    QVERIFY(socket.waitForConnected(10000));
    QVERIFY(foreign->connectionArrived());
}

void TestLoopbackListenerOwners::findsListenersBoundToTheLoopbackDevice_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::newRow("ours") << false;
    QTest::newRow("another user's") << true;
}

void TestLoopbackListenerOwners::findsListenersBoundToTheLoopbackDevice()
{
    QFETCH(bool, foreign);
    std::unique_ptr<test::ForeignLoopbackListener> theirs;
    UniqueFd ours;
    quint16 port = 0;
    uid_t owner = ::geteuid();
    if (foreign) {
        theirs =
            test::ForeignLoopbackListener::start(test::ForeignLoopbackListener::Device::loopback);
        if (!theirs) {
            QSKIP("needs root to start a listener owned by nobody, bound to lo");
        }
        port = theirs->port();
        owner = theirs->owner();
    } else {
        // The socket is made with raw calls so that SO_BINDTODEVICE can be set on it before bind.
        ours = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        QVERIFY(ours);
        static constexpr char device[] = "lo";
        // sizeof device counts the terminating NUL, so "lo" is passed as three bytes.
        if (::setsockopt(ours.get(), SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device) != 0) {
            QSKIP(qPrintable(QStringLiteral("binding a socket to lo was refused: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port 0 in the zeroed address lets the system choose, and getsockname below reads the
        // chosen port back in network order.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(ours.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(ours.get(), 4), 0);
        QCOMPARE(::getsockname(ours.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
    }
    // A listener bound to lo must be found by both lookups, whoever owns it.
    QCOMPARE(platform::loopbackAcceptorOwner(port), std::optional(QList<uid_t>{owner}));
    QCOMPARE(platform::loopbackListenerOwners(port), QList<uid_t>{owner});

    // It is no bystander: a connection to 127.0.0.1 reaches it.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(10000));
    if (theirs) {
        QVERIFY(theirs->connectionArrived());
    } else {
        // accept4 returns a descriptor only if the connection reached this socket; the temporary
        // UniqueFd holds it only for the check.
        QVERIFY(UniqueFd(::accept4(ours.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    }
}

QTEST_GUILESS_MAIN(TestLoopbackListenerOwners)
#include "tst_loopbacklistenerowners.moc"
