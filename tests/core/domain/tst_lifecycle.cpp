/*
 * Checks DeviceLifecycle, which reduces LifecycleEvent values into a stored LifecycleState of six
 * kinds, and the title and detail wording of ControlChannelStatus. transitions_data builds one row
 * for each event and start state. deviceRevoked, failed and signOut apply in every state. Five
 * other events each apply in one kind and must leave every other state unchanged. transitions
 * checks the returned and stored state and that a much later time makes no difference. sequences
 * chains reduce calls on one lifecycle to show that state carries over between calls.
 */
#include "core/domain/Lifecycle.h"

#include <QtTest>

using namespace varrow;

Q_DECLARE_METATYPE(varrow::LifecycleState)
Q_DECLARE_METATYPE(varrow::LifecycleEvent)
Q_DECLARE_METATYPE(varrow::ControlChannelStatus)

namespace varrow {
// QCOMPARE prints states through this when a comparison fails. names is indexed by the Kind's
// integer value, so its order must match the Kind enum. A message, when present, is appended in
// quotes.
char* toString(const LifecycleState& state)
{
    static const char* const names[] = {"signedOut", "signingIn", "awaitingConnection",
                                        "paired",    "revoked",   "error"};
    QByteArray text = names[int(state.kind())];
    if (state.message()) {
        text += "(\"" + state.message()->toUtf8() + "\")";
    }
    return qstrdup(text.constData());
}
} // namespace varrow

namespace {

// A fixed instant passed to reduce. transitions also tries one thirty years later.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
// The note that restartConnection is expected to attach to awaitingConnection. The text must match
// the reducer's exactly.
const QString readyNote =
    QStringLiteral("Varrow is ready for a new connection request from ChatGPT.");

// Pairs a state with the label used in generated row names.
struct NamedState {
    const char* name;
    LifecycleState state;
};

// One entry per kind, plus awaitingConnection with a note. Every rule therefore meets both forms
// of that state as a start.
QList<NamedState> everyState()
{
    return {
        {"signedOut", LifecycleState::signedOut()},
        {"signingIn", LifecycleState::signingIn()},
        {"awaitingConnection", LifecycleState::awaitingConnection()},
        {"awaitingConnection with note",
         LifecycleState::awaitingConnection(QStringLiteral("note"))},
        {"paired", LifecycleState::paired()},
        {"revoked", LifecycleState::revoked(QStringLiteral("gone"))},
        {"error", LifecycleState::error(QStringLiteral("broke"))},
    };
}

} // namespace

class TestLifecycle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void transitions_data();
    void transitions();
    void sequences();
    void stateEquality();
    void channelWording_data();
    void channelWording();
    void channelEquality();
};

void TestLifecycle::transitions_data()
{
    QTest::addColumn<LifecycleState>("start");
    QTest::addColumn<LifecycleEvent>("event");
    QTest::addColumn<LifecycleState>("expected");

    // Events that apply in any state, including one of the same case.
    for (const auto& [name, state] : everyState()) {
        // deviceRevoked carries its message into revoked and replaces whatever message the start
        // state held.
        QTest::addRow("deviceRevoked in %s", name)
            << state << LifecycleEvent::deviceRevoked(QStringLiteral("revoked by service"))
            << LifecycleState::revoked(QStringLiteral("revoked by service"));
        QTest::addRow("failed in %s", name) << state << LifecycleEvent::failed(QStringLiteral("m"))
                                            << LifecycleState::error(QStringLiteral("m"));
        // signOut returns to signedOut from every state, signedOut itself included.
        QTest::addRow("signOut in %s", name)
            << state << LifecycleEvent::signOut() << LifecycleState::signedOut();
    }

    // Events that apply in one state: the transition, then every other state unchanged.
    struct Rule {
        const char* event;
        LifecycleEvent value;
        // Kinds in which the event applies. A start state of any other kind must come back
        // unchanged.
        QList<LifecycleState::Kind> appliesIn;
        std::function<LifecycleState()> result;
    };
    using K = LifecycleState::Kind;
    // Each rule pairs an event with the one kind it applies in and the state it leads to there.
    const QList<Rule> rules = {
        {"signInStarted",
         LifecycleEvent::signInStarted(),
         {K::signedOut},
         [] { return LifecycleState::signingIn(); }},
        {"signInSucceeded",
         LifecycleEvent::signInSucceeded(),
         {K::signingIn},
         [] { return LifecycleState::awaitingConnection(); }},
        {"connectionApproved",
         LifecycleEvent::connectionApproved(),
         {K::awaitingConnection},
         [] { return LifecycleState::paired(); }},
        {"restartConnection",
         LifecycleEvent::restartConnection(),
         {K::revoked},
         [] { return LifecycleState::awaitingConnection(readyNote); }},
        {"dismissError",
         LifecycleEvent::dismissError(),
         {K::error},
         [] { return LifecycleState::signedOut(); }},
    };
    for (const Rule& rule : rules) {
        for (const auto& [name, state] : everyState()) {
            // Membership is tested by kind only, so awaitingConnection with and without a note
            // both count as its start state.
            const bool applies = rule.appliesIn.contains(state.kind());
            // The suffix keeps row names unique and marks the rows where the event is ignored.
            QTest::addRow("%s in %s%s", rule.event, name, applies ? "" : " (unchanged)")
                << state << rule.value << (applies ? rule.result() : state);
        }
    }
}

void TestLifecycle::transitions()
{
    QFETCH(LifecycleState, start);
    QFETCH(LifecycleEvent, event);
    QFETCH(LifecycleState, expected);
    DeviceLifecycle lifecycle(start);
    // reduce returns the new state and also stores it.
    QCOMPARE(lifecycle.reduce(event, now), expected);
    QCOMPARE(lifecycle.state(), expected);
    // No transition depends on the time.
    DeviceLifecycle later(start);
    // A fresh lifecycle, since the first has already moved. The same event at a far later time
    // must give the same result.
    QCOMPARE(later.reduce(event, now.addYears(30)), expected);
}

void TestLifecycle::sequences()
{
    // A default-constructed lifecycle starts signed out.
    DeviceLifecycle lifecycle;
    QCOMPARE(lifecycle.state(), LifecycleState::signedOut());
    QCOMPARE(lifecycle.reduce(LifecycleEvent::signInStarted(), now), LifecycleState::signingIn());
    // Repeating signInStarted while signing in changes nothing, and connectionApproved is ignored
    // until sign-in succeeds.
    QCOMPARE(lifecycle.reduce(LifecycleEvent::signInStarted(), now), LifecycleState::signingIn());
    QCOMPARE(lifecycle.reduce(LifecycleEvent::connectionApproved(), now),
             LifecycleState::signingIn());
    QCOMPARE(lifecycle.reduce(LifecycleEvent::signInSucceeded(), now),
             LifecycleState::awaitingConnection());
    QCOMPARE(lifecycle.reduce(LifecycleEvent::connectionApproved(), now), LifecycleState::paired());
    QCOMPARE(lifecycle.reduce(LifecycleEvent::deviceRevoked(QStringLiteral("m")), now),
             LifecycleState::revoked(QStringLiteral("m")));
    // In revoked, signInStarted is ignored. restartConnection leads back to awaitingConnection
    // with readyNote, from which approval pairs again.
    QCOMPARE(lifecycle.reduce(LifecycleEvent::signInStarted(), now),
             LifecycleState::revoked(QStringLiteral("m")));
    QCOMPARE(lifecycle.reduce(LifecycleEvent::restartConnection(), now),
             LifecycleState::awaitingConnection(readyNote));
    QCOMPARE(lifecycle.reduce(LifecycleEvent::connectionApproved(), now), LifecycleState::paired());

    DeviceLifecycle failing(LifecycleState::signingIn());
    QCOMPARE(failing.reduce(LifecycleEvent::failed(QStringLiteral("first")), now),
             LifecycleState::error(QStringLiteral("first")));
    // In error, signInStarted is ignored. A second failure replaces the message, and dismissError
    // returns to signedOut.
    QCOMPARE(failing.reduce(LifecycleEvent::signInStarted(), now),
             LifecycleState::error(QStringLiteral("first")));
    QCOMPARE(failing.reduce(LifecycleEvent::failed(QStringLiteral("second")), now),
             LifecycleState::error(QStringLiteral("second")));
    QCOMPARE(failing.reduce(LifecycleEvent::dismissError(), now), LifecycleState::signedOut());
}

void TestLifecycle::stateEquality()
{
    // An absent message differs from a present empty one, but a null QString and an empty literal
    // are the same message.
    QVERIFY(
        !(LifecycleState::awaitingConnection() == LifecycleState::awaitingConnection(QString())));
    QVERIFY(LifecycleState::awaitingConnection(QString()) ==
            LifecycleState::awaitingConnection(""));
    // States of different kinds are unequal even when they carry the same message.
    QVERIFY(!(LifecycleState::revoked(QStringLiteral("m")) == LifecycleState::error("m")));
    QVERIFY(!(LifecycleState::error(QStringLiteral("a")) == LifecycleState::error("b")));
    // Messages compare by canonical equivalence.
    QVERIFY(LifecycleState::error(QString::fromUtf8("caf\xc3\xa9")) ==
            LifecycleState::error(QString::fromUtf8("cafe\xcc\x81")));
}

// Each status kind has fixed wording, except degraded, whose detail is the message it was given,
// an empty one included.
void TestLifecycle::channelWording_data()
{
    QTest::addColumn<ControlChannelStatus>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::newRow("degraded") << ControlChannelStatus::degraded(QStringLiteral("The poll failed."))
                              << "Needs attention"
                              << "The poll failed.";
    QTest::newRow("degraded empty")
        << ControlChannelStatus::degraded(QString()) << "Needs attention" << QString();
    QTest::newRow("disabled") << ControlChannelStatus::disabled() << "Off"
                              << "ChatGPT connections are turned off on this computer.";
    QTest::newRow("signInRequired")
        << ControlChannelStatus::signInRequired() << "Sign in required"
        << "Sign in again before this computer can receive ChatGPT connection requests.";
    QTest::newRow("checking")
        << ControlChannelStatus::checking() << QString::fromUtf8("Checking\xe2\x80\xa6")
        << "Checking whether this computer can receive ChatGPT connection requests.";
    QTest::newRow("ready") << ControlChannelStatus::ready() << "Ready"
                           << "This computer is registered and checking for ChatGPT requests.";
    QTest::newRow("approvalPending")
        << ControlChannelStatus::approvalPending() << "Approval needed"
        << "A ChatGPT request is waiting for approval on this computer.";
}

void TestLifecycle::channelWording()
{
    QFETCH(ControlChannelStatus, status);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    // title and detail are compared as exact strings, so any change in wording must be reflected
    // in these rows.
    QCOMPARE(status.title(), title);
    QCOMPARE(status.detail(), detail);
}

void TestLifecycle::channelEquality()
{
    QVERIFY(ControlChannelStatus::ready() == ControlChannelStatus::ready());
    QVERIFY(!(ControlChannelStatus::ready() == ControlChannelStatus::checking()));
    // degraded compares its message as well as its kind.
    QVERIFY(ControlChannelStatus::degraded("a") == ControlChannelStatus::degraded("a"));
    QVERIFY(!(ControlChannelStatus::degraded("a") == ControlChannelStatus::degraded("b")));
    // An empty degraded message does not make the status equal to a kind without a message.
    QVERIFY(!(ControlChannelStatus::degraded(QString()) == ControlChannelStatus::disabled()));
}

QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
