/*
 * Tests a disk queue of emergency results, where each file in the state folder's
 * emergency-result-queue directory is named by hashing an invocation ID and holds one signer queue
 * item as JSON. A file is reported as a pending result only if its file, its size and its content
 * all pass checks against the invocations and authorities the caller supplies. The helpers build
 * an invocation, an authority and an item that agree with each other. Scenario holds the subject
 * item's JSON and the lists handed to the listing, and data rows change it before the file is
 * written. Each test gets a fresh state folder with a 0700 queue directory, and beside the subject
 * a valid neighbour file that should be unaffected by the subject's refusal.
 */
#include "core/credentials/EmergencyResultQueue.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;

namespace {

using Kind = EmergencyResultQueueError::Kind;

// Every helper stamps this device, and each listing is asked for it, so an item or record naming
// another device is the only way to exercise the device rules.
const QString deviceID = QStringLiteral("device-1");

QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// The invocation is claimed, for process.kill, created three minutes and claimed two minutes
// before the scenario's now, and expires ten minutes after it, so the item below fits inside its
// claim window.
EmergencyInvocation invocation(const QString& invocationID, const QString& authorityID)
{
    EmergencyInvocation invocation;
    invocation.invocationID = invocationID;
    invocation.authorityID = authorityID;
    invocation.deviceID = deviceID;
    invocation.capabilityID = QStringLiteral("process.kill");
    invocation.state = QStringLiteral("claimed");
    invocation.expiresAt = at("2026-01-02T12:10:00Z");
    invocation.createdAt = at("2026-01-02T11:57:00Z");
    invocation.claimedAt = at("2026-01-02T11:58:00Z");
    return invocation;
}

// The authority grants both files.read and process.kill and is active until five minutes after
// now, so the default invocation's capability is covered.
EmergencyAuthority authority(const QString& authorityID)
{
    EmergencyAuthority authority;
    authority.authorityID = authorityID;
    authority.requestID = QStringLiteral("req-1");
    authority.connectionID = QStringLiteral("conn-1");
    authority.deviceID = deviceID;
    authority.capabilities = {QStringLiteral("files.read"), QStringLiteral("process.kill")};
    authority.canonicalRoots = {QStringLiteral("/")};
    authority.maxActions = 5;
    authority.issuedAt = at("2026-01-02T11:50:00Z");
    authority.expiresAt = at("2026-01-02T12:05:00Z");
    authority.state = EmergencyAuthorityState::active;
    return authority;
}

// The item and its payload name the same invocation, authority, device and outcome, so any single
// change below breaks agreement. createdAt is 20 s and completedAt is 30 s before now, which
// passes the future limits. completedAt is also 90 s after the claim, which passes the claim rule.
EmergencySignerQueueItem item(const QString& invocationID, const QString& authorityID)
{
    EmergencySignerQueueItem item;
    item.type = emergencySignerQueueItemType;
    item.invocationID = invocationID;
    item.authorityID = authorityID;
    item.deviceID = deviceID;
    // validationRules checks that refusal details never contain "claim-token", so this text
    // doubles as a marker for leaked tokens.
    item.claimToken = QStringLiteral("claim-token-1");
    item.outcome = QStringLiteral("succeeded");
    item.createdAt = at("2026-01-02T11:59:40Z");
    EmergencyInvocationResultPayload& payload = item.receiptPayload;
    payload.type = emergencyInvocationResultType;
    payload.invocationID = invocationID;
    payload.authorityID = authorityID;
    payload.deviceID = deviceID;
    payload.capabilityID = QStringLiteral("process.kill");
    payload.outcome = QStringLiteral("succeeded");
    payload.completedAt = at("2026-01-02T11:59:30Z");
    // A nested object with an array and an integer, so round trips cover more than flat strings.
    payload.opaqueResult = JSONValue::object({
        {QStringLiteral("killed"), JSONValue::array({JSONValue::integer(412)})},
        {QStringLiteral("path"), JSONValue::string(QStringLiteral("/usr/bin/beacon"))},
    });
    return item;
}

// Pretty-printed JSON is what lands on disk, and validationRules decodes these same bytes to build
// its expected item.
QByteArray bytesOf(const QJsonObject& object)
{
    return json::write(object, json::Style::pretty);
}

// One listing: the item under test with its invocation and authority, beside a valid neighbour
// with its own.
struct Scenario {
    // A fixed now makes every time rule deterministic, and all the 60 s boundaries below are
    // measured from it.
    QDateTime now = at("2026-01-02T12:00:00Z");
    // Starts as the valid item's JSON, and rows edit this object rather than the typed item so
    // they can write keys the type could not hold.
    QJsonObject item = ::item(QStringLiteral("inv-1"), QStringLiteral("authority_1")).toJson();
    // The subject's name comes from inv-1. Rule 2 rows replace it to test name checks without
    // changing the content.
    QString fileName = EmergencyResultQueue::fileName(QStringLiteral("inv-1"));
    QList<EmergencyInvocation> invocations{
        invocation(QStringLiteral("inv-1"), QStringLiteral("authority_1"))};
    QList<EmergencyAuthority> authorities{authority(QStringLiteral("authority_1"))};

    void set(const QString& key, const QJsonValue& value) { item.insert(key, value); }
    // QJsonObject is a value type, so the payload is copied out, edited and inserted back. Editing
    // the returned copy alone would leave item unchanged.
    void setPayload(const QString& key, const QJsonValue& value)
    {
        QJsonObject payload = item.value(QStringLiteral("receiptPayload")).toObject();
        payload.insert(key, value);
        item.insert(QStringLiteral("receiptPayload"), payload);
    }
    // Same copy-edit-reinsert pattern as setPayload, here removing a key so a row can test a
    // missing payload field.
    void removePayload(const QString& key)
    {
        QJsonObject payload = item.value(QStringLiteral("receiptPayload")).toObject();
        payload.remove(key);
        item.insert(QStringLiteral("receiptPayload"), payload);
    }
};

using ScenarioChange = std::function<void(Scenario&)>;

// Turns an optional error kind into a comparable name. An error without a kind reads as "file
// system", so tests can tell it from the queue's own kinds.
QString kindName(std::optional<Kind> kind)
{
    if (!kind) {
        return QStringLiteral("file system");
    }
    switch (*kind) {
    case Kind::unsafeDirectory: return QStringLiteral("unsafeDirectory");
    case Kind::unsafeFile: return QStringLiteral("unsafeFile");
    case Kind::invalidItem: return QStringLiteral("invalidItem");
    case Kind::itemTooLarge: return QStringLiteral("itemTooLarge");
    case Kind::removalRace: return QStringLiteral("removalRace");
    }
    // Reached only for a value outside the listed enumerators, giving an empty name that matches
    // no expectation.
    return {};
}

// Runs the operation and returns the name of the EmergencyResultQueueError kind it throws, or
// "none" if it returns. Any other exception escapes and fails the test.
template <typename Operation>
QString queueErrorOf(Operation operation)
{
    try {
        operation();
    } catch (const EmergencyResultQueueError& error) {
        return kindName(error.kind());
    }
    return QStringLiteral("none");
}

} // namespace

// Lets std::function rows be stored in QTest data columns, which addColumn and QFETCH require for
// this type.
Q_DECLARE_METATYPE(ScenarioChange)

class TestEmergencyResultQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void fileNameIsDigestOfInvocation();
    void itemRecord();

    void validationRules_data();
    void validationRules();

    void unsafeFilesAreSkipped_data();
    void unsafeFilesAreSkipped();
    void foreignOwnerIsSkipped();
    void sizeLimit();
    void otherNamesAreNeverRead();
    void resultsInOrderOfFileName();

    void missingQueueIsEmpty();
    void unsafeDirectoriesFailTheCall_data();
    void unsafeDirectoriesFailTheCall();
    void foreignDirectoriesFailTheCall();

    void removal();
    void removalRefusesAChangedFile_data();
    void removalRefusesAChangedFile();

    void errorSentences();

private:
    // missingQueueIsEmpty checks that the queue reports this same path after normalising the state
    // path.
    QString queuePath() const
    {
        return m_state->path() + QStringLiteral("/emergency-result-queue");
    }
    QString queueFile(const QString& name) const { return queuePath() + QLatin1Char('/') + name; }
    // Writes the valid neighbour and returns its file name.
    QString writeNeighbour();
    // Appends the neighbour's invocation and authority to the scenario's lists, so the neighbour
    // stays valid even when a row empties or alters the subject's records.
    EmergencyResultListing list(const Scenario& scenario) const;

    // Recreated by init for every test function and data row, so no test sees another's files.
    std::unique_ptr<QTemporaryDir> m_state;
};

// The queue directory is set to 0700 after mkdir, because mkdir's mode is reduced by the umask.
// unsafeDirectoriesFailTheCall shows that 0750, 0755 and 0600 are refused.
void TestEmergencyResultQueue::init()
{
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    QVERIFY(QDir().mkdir(queuePath()));
    QVERIFY(::chmod(QFile::encodeName(queuePath()).constData(), 0700) == 0);
}

void TestEmergencyResultQueue::cleanup()
{
    // Hand everything back so the temporary folder can be removed.
    if (m_state) {
        QDir(m_state->path()).removeRecursively();
    }
    // Destroying the QTemporaryDir also removes its folder if anything is still there.
    m_state.reset();
}

// inv-0 under authority_0 differs from the subject's inv-1 and authority_1, so a row that breaks
// the subject's records cannot touch the neighbour.
QString TestEmergencyResultQueue::writeNeighbour()
{
    const QString name = EmergencyResultQueue::fileName(QStringLiteral("inv-0"));
    test::writeFile(queueFile(name),
                    bytesOf(item(QStringLiteral("inv-0"), QStringLiteral("authority_0")).toJson()));
    return name;
}

EmergencyResultListing TestEmergencyResultQueue::list(const Scenario& scenario) const
{
    // Copies are extended so the scenario stays const and can be listed more than once with the
    // same contents.
    QList<EmergencyInvocation> invocations = scenario.invocations;
    invocations.append(invocation(QStringLiteral("inv-0"), QStringLiteral("authority_0")));
    QList<EmergencyAuthority> authorities = scenario.authorities;
    authorities.append(authority(QStringLiteral("authority_0")));
    // A new queue object per call means no state is carried between listings.
    return EmergencyResultQueue(m_state->path())
        .listing(deviceID, authorities, invocations, scenario.now);
}

// The name is the lowercase hex SHA-256 of the invocation ID followed by .json.
void TestEmergencyResultQueue::fileNameIsDigestOfInvocation()
{
    const QString name = EmergencyResultQueue::fileName(QStringLiteral("inv-1"));
    QCOMPARE(name, encoding::hex(crypto::sha256("inv-1")) + QStringLiteral(".json"));
    // 32 digest bytes give 64 hex digits, and ".json" adds 5, for 69.
    QCOMPARE(name.size(), 69);
    // A non-ASCII ID is hashed as its UTF-8 bytes, so é contributes two bytes rather than one
    // UTF-16 unit.
    QCOMPARE(EmergencyResultQueue::fileName(QStringLiteral("caf\u00e9")),
             encoding::hex(crypto::sha256("caf\xc3\xa9")) + QStringLiteral(".json"));
}

void TestEmergencyResultQueue::itemRecord()
{
    const EmergencySignerQueueItem original =
        item(QStringLiteral("inv-1"), QStringLiteral("authority_1"));
    // Dates serialise in whole seconds with a trailing Z, matching the strings the rule rows
    // write.
    const QJsonObject json = original.toJson();
    QCOMPARE(json.value(QStringLiteral("createdAt")).toString(),
             QStringLiteral("2026-01-02T11:59:40Z"));
    QCOMPARE(json.value(QStringLiteral("receiptPayload"))
                 .toObject()
                 .value(QStringLiteral("completedAt"))
                 .toString(),
             QStringLiteral("2026-01-02T11:59:30Z"));
    QCOMPARE(EmergencySignerQueueItem::fromJson(json), original);

    QJsonObject extra = json;
    // Unknown top-level keys are ignored on decode, so the runner may add fields without breaking
    // reading.
    extra.insert(QStringLiteral("runnerNote"), QStringLiteral("ignored"));
    QCOMPARE(EmergencySignerQueueItem::fromJson(extra), original);
    // Every top-level key is required: dropping any one of them makes decoding throw. Payload keys
    // are covered by the rule rows.
    for (const QString& key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, EmergencySignerQueueItem::fromJson(missing));
    }
    // Equality includes the claim token, so two items differing only there are not equal.
    EmergencySignerQueueItem other = original;
    other.claimToken = QStringLiteral("claim-token-2");
    QVERIFY(!(other == original));
}

// Each row is a change to the valid scenario plus whether the subject should be listed. The
// numbered groups name the rule each row targets, and every refusal is expected as invalidItem.
void TestEmergencyResultQueue::validationRules_data()
{
    QTest::addColumn<ScenarioChange>("change");
    QTest::addColumn<bool>("accepted");
    const auto add = [](const char* name, ScenarioChange change, bool accepted) {
        QTest::newRow(name) << change << accepted;
    };

    add(
        "valid", [](Scenario&) {}, true);

    // Decoding: whole-second dates, every key present.
    add(
        "not JSON", [](Scenario& s) { s.item = {}; }, false);
    add(
        "missing claimToken", [](Scenario& s) { s.item.remove(QStringLiteral("claimToken")); },
        false);
    add(
        "missing opaqueResult",
        [](Scenario& s) { s.removePayload(QStringLiteral("opaqueResult")); }, false);
    add(
        "createdAt with fraction",
        [](Scenario& s) {
            s.set(QStringLiteral("createdAt"), QStringLiteral("2026-01-02T11:59:40.123Z"));
        },
        false);
    add(
        "completedAt with fraction",
        [](Scenario& s) {
            s.setPayload(QStringLiteral("completedAt"), QStringLiteral("2026-01-02T11:59:30.123Z"));
        },
        false);
    // A present null counts as a result, unlike the missing key two rows above, which is refused.
    add(
        "opaqueResult null",
        [](Scenario& s) { s.setPayload(QStringLiteral("opaqueResult"), QJsonValue::Null); }, true);

    // 1. the item type
    add(
        "1 item type",
        [](Scenario& s) {
            // The type must equal the expected constant exactly, so a different version suffix is
            // refused.
            s.set(QStringLiteral("type"), QStringLiteral("varrow.emergency-signer-queue-item.v2"));
        },
        false);
    // 2. the file name
    add(
        "2 name of another invocation",
        [](Scenario& s) { s.fileName = EmergencyResultQueue::fileName(QStringLiteral("inv-2")); },
        false);
    // chopped(5) drops ".json", and upper-casing the hex gives a name that is read but refused, so
    // the name check is exact and case-sensitive.
    add(
        "2 upper-case name",
        [](Scenario& s) { s.fileName = s.fileName.chopped(5).toUpper() + QStringLiteral(".json"); },
        false);
    // 3. the device
    add(
        "3 item for another device",
        [](Scenario& s) {
            // Both item and payload are moved together, so the payload agreement rule still holds
            // and only the device rule can reject the row.
            s.set(QStringLiteral("deviceId"), QStringLiteral("device-2"));
            s.setPayload(QStringLiteral("deviceId"), QStringLiteral("device-2"));
        },
        false);
    // 4. payload and item agree
    add(
        "4 payload invocation",
        [](Scenario& s) { s.setPayload(QStringLiteral("invocationId"), QStringLiteral("inv-2")); },
        false);
    // Only the payload changes, so the payload disagrees with the item while the item itself still
    // matches the invocation.
    add(
        "4 payload authority",
        [](Scenario& s) {
            s.setPayload(QStringLiteral("authorityId"), QStringLiteral("authority_2"));
        },
        false);
    add(
        "4 payload device",
        [](Scenario& s) { s.setPayload(QStringLiteral("deviceId"), QStringLiteral("device-2")); },
        false);
    add(
        "4 payload outcome",
        [](Scenario& s) { s.setPayload(QStringLiteral("outcome"), QStringLiteral("failed")); },
        false);
    // 5. the payload type
    add(
        "5 payload type",
        [](Scenario& s) {
            s.setPayload(QStringLiteral("type"),
                         QStringLiteral("varrow.emergency-invocation-result.v2"));
        },
        false);
    // 6. the outcome
    add(
        "6 outcome failed",
        [](Scenario& s) {
            s.set(QStringLiteral("outcome"), QStringLiteral("failed"));
            s.setPayload(QStringLiteral("outcome"), QStringLiteral("failed"));
        },
        true);
    add(
        "6 outcome expired",
        [](Scenario& s) {
            s.set(QStringLiteral("outcome"), QStringLiteral("expired"));
            s.setPayload(QStringLiteral("outcome"), QStringLiteral("expired"));
        },
        false);
    // 7. the claim token
    add(
        "7 token of 1024 characters",
        [](Scenario& s) { s.set(QStringLiteral("claimToken"), QString(1024, QLatin1Char('t'))); },
        true);
    add(
        "7 token of 1024 characters with combining marks",
        [](Scenario& s) {
            s.set(QStringLiteral("claimToken"), QStringLiteral("e\u0301").repeated(1024));
        },
        true);
    add(
        "7 token of 1025 characters",
        [](Scenario& s) { s.set(QStringLiteral("claimToken"), QString(1025, QLatin1Char('t'))); },
        false);
    add(
        "7 empty token", [](Scenario& s) { s.set(QStringLiteral("claimToken"), QString()); },
        false);
    add(
        "7 token with line feed",
        [](Scenario& s) { s.set(QStringLiteral("claimToken"), QStringLiteral("claim\ntoken")); },
        false);
    // U+200E is a Unicode format character, so tokens are refused for invisible characters as well
    // as for control characters like the line feed above.
    add(
        "7 token with format character",
        [](Scenario& s) {
            s.set(QStringLiteral("claimToken"), QStringLiteral("claim\u200etoken"));
        },
        false);
    // 8. createdAt at most 60 s ahead
    add(
        "8 created 60 s ahead",
        [](Scenario& s) {
            s.set(QStringLiteral("createdAt"), QStringLiteral("2026-01-02T12:01:00Z"));
        },
        true);
    add(
        "8 created 61 s ahead",
        [](Scenario& s) {
            s.set(QStringLiteral("createdAt"), QStringLiteral("2026-01-02T12:01:01Z"));
        },
        false);
    // 9. completedAt at most 60 s ahead
    add(
        "9 completed 60 s ahead",
        [](Scenario& s) {
            s.setPayload(QStringLiteral("completedAt"), QStringLiteral("2026-01-02T12:01:00Z"));
        },
        true);
    add(
        "9 completed 61 s ahead",
        [](Scenario& s) {
            s.setPayload(QStringLiteral("completedAt"), QStringLiteral("2026-01-02T12:01:01Z"));
        },
        false);
    // 10. the invocation
    add(
        "10 no invocation", [](Scenario& s) { s.invocations.clear(); }, false);
    // A finished invocation no longer accepts results. indeterminate is accepted in the next row,
    // as is the default claimed.
    add(
        "10 invocation succeeded",
        [](Scenario& s) { s.invocations[0].state = QStringLiteral("succeeded"); }, false);
    add(
        "10 invocation indeterminate",
        [](Scenario& s) { s.invocations[0].state = QStringLiteral("indeterminate"); }, true);
    add(
        "10 invocation on another device",
        [](Scenario& s) { s.invocations[0].deviceID = QStringLiteral("device-2"); }, false);
    add(
        "10 invocation under another authority",
        [](Scenario& s) { s.invocations[0].authorityID = QStringLiteral("authority_2"); }, false);
    add(
        "10 invocation of another capability",
        [](Scenario& s) { s.invocations[0].capabilityID = QStringLiteral("files.read"); }, false);
    // An expired copy with the same ID is placed first. The refusal shows the listing uses the
    // first matching entry, not any one that would pass.
    add(
        "10 first invocation of that identifier counts",
        [](Scenario& s) {
            EmergencyInvocation stale = s.invocations[0];
            stale.state = QStringLiteral("expired");
            s.invocations.prepend(stale);
        },
        false);
    // 11. the authority
    add(
        "11 no authority", [](Scenario& s) { s.authorities.clear(); }, false);
    add(
        "11 authority of another device",
        [](Scenario& s) { s.authorities[0].deviceID = QStringLiteral("device-2"); }, false);
    // The authority keeps only files.read, so it no longer grants the invocation's process.kill.
    add(
        "11 authority without the capability",
        [](Scenario& s) { s.authorities[0].capabilities = {QStringLiteral("files.read")}; }, false);
    // 12. completed no earlier than 60 s before the claim
    add(
        "12 completed 60 s before the claim",
        [](Scenario& s) {
            s.invocations[0].claimedAt = at("2026-01-02T12:00:00Z");
            s.setPayload(QStringLiteral("completedAt"), QStringLiteral("2026-01-02T11:59:00Z"));
        },
        true);
    add(
        "12 completed 61 s before the claim",
        [](Scenario& s) {
            s.invocations[0].claimedAt = at("2026-01-02T12:00:00Z");
            s.setPayload(QStringLiteral("completedAt"), QStringLiteral("2026-01-02T11:58:59Z"));
        },
        false);
    // Without a claim time this rule is not applied, so even a completion long before now is
    // accepted.
    add(
        "12 no claim time",
        [](Scenario& s) {
            s.invocations[0].claimedAt.reset();
            s.setPayload(QStringLiteral("completedAt"), QStringLiteral("2026-01-01T00:00:00Z"));
        },
        true);
    // 13. the opaque result: a string's canonical form is its text and two quotation marks.
    add(
        "13 result of 16384 bytes",
        [](Scenario& s) {
            // 16382 letters plus two quotes make 16384 canonical bytes, which is accepted. 16383
            // letters give 16385, which is refused.
            s.setPayload(QStringLiteral("opaqueResult"), QString(16382, QLatin1Char('r')));
        },
        true);
    add(
        "13 result of 16385 bytes",
        [](Scenario& s) {
            s.setPayload(QStringLiteral("opaqueResult"), QString(16383, QLatin1Char('r')));
        },
        false);
}

void TestEmergencyResultQueue::validationRules()
{
    QFETCH(ScenarioChange, change);
    QFETCH(bool, accepted);

    // The neighbour is written first, so every row also checks that a refused subject does not
    // stop other files being listed.
    const QString neighbour = writeNeighbour();
    Scenario scenario;
    change(scenario);
    // An emptied item is replaced by a truncated document, so the refusal comes from parsing.
    const QByteArray bytes =
        scenario.item.isEmpty() ? QByteArray("{\"type\":") : bytesOf(scenario.item);
    const QString subject = queueFile(scenario.fileName);
    test::writeFile(subject, bytes);

    const EmergencyResultListing listing = list(scenario);
    QList<QString> listed;
    for (const PendingEmergencyResult& result : listing.results) {
        listed.append(QFileInfo(result.filePath).fileName());
    }
    // Expected names are sorted because results come in file-name order, as
    // resultsInOrderOfFileName checks.
    QList<QString> expected{neighbour};
    if (accepted) {
        expected.append(scenario.fileName);
        std::sort(expected.begin(), expected.end());
        QVERIFY(listing.skipped.isEmpty());
        // The accepted item must equal what the bytes on disk decode to, not the scenario's item,
        // since decoding is what the queue performs.
        const auto found =
            std::find_if(listing.results.cbegin(), listing.results.cend(),
                         [&](const PendingEmergencyResult& r) { return r.filePath == subject; });
        QVERIFY(found != listing.results.cend());
        QCOMPARE(found->item, EmergencySignerQueueItem::fromJson(json::parseObject(bytes)));
    } else {
        // A refused subject yields exactly one skip entry, pointing at its path with kind
        // invalidItem.
        QCOMPARE(listing.skipped.size(), 1);
        QCOMPARE(listing.skipped[0].filePath, subject);
        QCOMPARE(kindName(listing.skipped[0].error), QStringLiteral("invalidItem"));
        // The refusal detail must not echo the claim token's text.
        QVERIFY(!listing.skipped[0].detail.contains(QStringLiteral("claim-token")));
    }
    QCOMPARE(listed, expected);
    // With no authorities or invocations supplied, neither file can match, so the pending list is
    // empty while refusals are dropped rather than thrown.
    QCOMPARE(
        EmergencyResultQueue(m_state->path()).pendingResults(deviceID, {}, {}, scenario.now).size(),
        0);

    // A refused file stays where it was, unchanged.
    QFile file(subject);
    // The listing must not rename, rewrite or delete a refused file.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

// Every row expects unsafeFile, and the neighbour, written with the helper's default mode, is
// listed in each case.
void TestEmergencyResultQueue::unsafeFilesAreSkipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("symbolic link") << "symbolic link"
                                   << "unsafeFile";
    QTest::newRow("hard link") << "hard link"
                               << "unsafeFile";
    QTest::newRow("mode 0644") << "mode 0644"
                               << "unsafeFile";
    QTest::newRow("mode 0400") << "mode 0400"
                               << "unsafeFile";
    QTest::newRow("mode 0700") << "mode 0700"
                               << "unsafeFile";
    QTest::newRow("directory") << "directory"
                               << "unsafeFile";
    QTest::newRow("fifo") << "fifo"
                          << "unsafeFile";
}

void TestEmergencyResultQueue::unsafeFilesAreSkipped()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    const QString neighbour = writeNeighbour();
    const QString name = EmergencyResultQueue::fileName(QStringLiteral("inv-1"));
    const QString path = queueFile(name);
    const QByteArray bytes =
        bytesOf(item(QStringLiteral("inv-1"), QStringLiteral("authority_1")).toJson());
    const QString outside = m_state->path() + QStringLiteral("/outside.json");
    const QByteArray nativePath = QFile::encodeName(path);

    // The link sits under the subject's name but points at a valid file outside the queue.
    if (kind == QLatin1String("symbolic link")) {
        test::writeFile(outside, bytes);
        QVERIFY(QFile::link(outside, path));
    } else if (kind == QLatin1String("hard link")) {
        test::writeFile(path, bytes);
        // The second name is created outside the queue, so only the link count of 2 reveals the
        // extra link.
        QVERIFY(::link(nativePath.constData(), QFile::encodeName(outside).constData()) == 0);
    } else if (kind.startsWith(QLatin1String("mode "))) {
        // The mode comes from the row name read as octal: "mode 0644" gives "0644", which is 420.
        test::writeFile(path, bytes, mode_t(kind.mid(5).toUInt(nullptr, 8)));
    } else if (kind == QLatin1String("directory")) {
        // A directory under a valid result name must be skipped, not descended into or read.
        QVERIFY(::mkdir(nativePath.constData(), 0600) == 0);
    } else {
        QVERIFY(::mkfifo(nativePath.constData(), 0600) == 0);
    }

    Scenario scenario;
    const EmergencyResultListing listing = list(scenario);
    QCOMPARE(listing.results.size(), 1);
    QCOMPARE(QFileInfo(listing.results[0].filePath).fileName(), neighbour);
    QCOMPARE(listing.skipped.size(), 1);
    QCOMPARE(listing.skipped[0].filePath, path);
    QCOMPARE(kindName(listing.skipped[0].error), expected);
    // exists() follows the link, and isSymLink covers the link row, so every row checks the entry
    // was left where it was.
    QVERIFY(QFileInfo(path).exists() || QFileInfo(path).isSymLink());
}

void TestEmergencyResultQueue::foreignOwnerIsSkipped()
{
    const QString neighbour = writeNeighbour();
    const QString path = queueFile(EmergencyResultQueue::fileName(QStringLiteral("inv-1")));
    test::writeFile(path,
                    bytesOf(item(QStringLiteral("inv-1"), QStringLiteral("authority_1")).toJson()));
    // Changing ownership needs privileges the runner may lack, so the test is skipped instead of
    // failing.
    if (!test::chownToNobody(path)) {
        QSKIP("cannot hand a file to another user here");
    }
    const EmergencyResultListing listing = list(Scenario());
    QCOMPARE(listing.results.size(), 1);
    QCOMPARE(QFileInfo(listing.results[0].filePath).fileName(), neighbour);
    QCOMPARE(listing.skipped.size(), 1);
    QCOMPARE(kindName(listing.skipped[0].error), QStringLiteral("unsafeFile"));
}

void TestEmergencyResultQueue::sizeLimit()
{
    const QString neighbour = writeNeighbour();
    const QString path = queueFile(EmergencyResultQueue::fileName(QStringLiteral("inv-1")));
    const QByteArray bytes =
        bytesOf(item(QStringLiteral("inv-1"), QStringLiteral("authority_1")).toJson());
    // The pretty item must fit below the limit so it can be padded up to it.
    QVERIFY(bytes.size() < 65536);

    // Trailing whitespace keeps the document valid at any size.
    test::writeFile(path, bytes + QByteArray(65536 - bytes.size(), ' '));
    QCOMPARE(list(Scenario()).results.size(), 2);

    // One byte more gives 65537, which is reported as itemTooLarge while the neighbour is still
    // listed.
    test::writeFile(path, bytes + QByteArray(65537 - bytes.size(), ' '));
    const EmergencyResultListing listing = list(Scenario());
    QCOMPARE(listing.results.size(), 1);
    QCOMPARE(QFileInfo(listing.results[0].filePath).fileName(), neighbour);
    QCOMPARE(listing.skipped.size(), 1);
    QCOMPARE(kindName(listing.skipped[0].error), QStringLiteral("itemTooLarge"));
    // The oversized file is left on disk at its full size.
    QCOMPARE(QFileInfo(path).size(), qint64(65537));
}

// Files with these names would fail on mode or content, so an empty skip list proves they were
// never opened. A hashed name with wrong content, by contrast, is read and refused.
void TestEmergencyResultQueue::otherNamesAreNeverRead()
{
    writeNeighbour();
    // Files that would be refused if they were looked at.
    test::writeFile(queueFile(QStringLiteral("README")), "not a result", 0644);
    test::writeFile(queueFile(QStringLiteral(".abc.json")), "not a result", 0644);
    test::writeFile(queueFile(QStringLiteral(".json")), "not a result", 0644);
    test::writeFile(queueFile(QStringLiteral("result.json.tmp")), "not a result", 0644);
    // A dot-prefixed .json link pointing at README is ignored too, so hidden names are filtered
    // before any file check.
    QVERIFY(
        QFile::link(queueFile(QStringLiteral("README")), queueFile(QStringLiteral(".link.json"))));

    const EmergencyResultListing listing = list(Scenario());
    QCOMPARE(listing.results.size(), 1);
    QVERIFY(listing.skipped.isEmpty());
}

void TestEmergencyResultQueue::resultsInOrderOfFileName()
{
    QList<QString> invocationIDs;
    QList<EmergencyInvocation> invocations;
    // Four invocations, inv-10 to inv-13, all under authority_1, give four accepted files.
    for (int i = 0; i < 4; ++i) {
        invocationIDs.append(QStringLiteral("inv-%1").arg(i + 10));
        invocations.append(invocation(invocationIDs.last(), QStringLiteral("authority_1")));
    }
    // Written in descending order of name, so creation order is the reverse of name order.
    QList<QString> names;
    for (const QString& id : invocationIDs) {
        names.append(EmergencyResultQueue::fileName(id));
    }
    QList<QString> descending = names;
    std::sort(descending.begin(), descending.end(), std::greater<>());
    for (const QString& name : descending) {
        // Each name's ID is found by its position in names, which still matches invocationIDs
        // because names has not been sorted yet.
        const QString id = invocationIDs[names.indexOf(name)];
        test::writeFile(queueFile(name), bytesOf(item(id, QStringLiteral("authority_1")).toJson()));
    }

    // pendingResults returns only accepted results, here ordered by file name regardless of the
    // order the files were created.
    const QList<PendingEmergencyResult> results =
        EmergencyResultQueue(m_state->path())
            .pendingResults(deviceID, {authority(QStringLiteral("authority_1"))}, invocations,
                            at("2026-01-02T12:00:00Z"));
    QList<QString> listed;
    for (const PendingEmergencyResult& result : results) {
        listed.append(QFileInfo(result.filePath).fileName());
        // lstat does not follow links, so each result's device and inode must identify the queue
        // entry itself. Removal later compares against these values.
        struct stat status {};
        QVERIFY(::lstat(QFile::encodeName(result.filePath).constData(), &status) == 0);
        QCOMPARE(result.device, quint64(status.st_dev));
        QCOMPARE(result.inode, quint64(status.st_ino));
    }
    std::sort(names.begin(), names.end());
    QCOMPARE(listed, names);
}

void TestEmergencyResultQueue::missingQueueIsEmpty()
{
    // A missing queue directory and a missing state folder both yield an empty list rather than an
    // error.
    QVERIFY(QDir(queuePath()).removeRecursively());
    EmergencyResultQueue queue(m_state->path());
    QVERIFY(queue.pendingResults(deviceID, {}, {}, at("2026-01-02T12:00:00Z")).isEmpty());
    QVERIFY(EmergencyResultQueue(m_state->path() + QStringLiteral("/missing"))
                .pendingResults(deviceID, {}, {}, at("2026-01-02T12:00:00Z"))
                .isEmpty());
    // The state path is standardised.
    QCOMPARE(
        EmergencyResultQueue(m_state->path() + QStringLiteral("/./x/../")).queueDirectoryPath(),
        queuePath());
    // The limit reported here is the one sizeLimit shows to be inclusive.
    QCOMPARE(queue.maximumFileBytes(), qint64(65536));
}

// Every row expects the whole call to throw unsafeDirectory, unlike file problems, which only skip
// one file.
void TestEmergencyResultQueue::unsafeDirectoriesFailTheCall_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("queue mode 0750") << "queue mode 0750";
    QTest::newRow("queue mode 0600") << "queue mode 0600";
    QTest::newRow("queue mode 0755") << "queue mode 0755";
    QTest::newRow("queue is a link to a folder") << "queue link";
    QTest::newRow("queue is a file") << "queue file";
    QTest::newRow("state is a link to a folder") << "state link";
    QTest::newRow("state is a file") << "state file";
}

void TestEmergencyResultQueue::unsafeDirectoriesFailTheCall()
{
    QFETCH(QString, kind);
    writeNeighbour();
    QString statePath = m_state->path();
    const QByteArray queue = QFile::encodeName(queuePath());
    if (kind.startsWith(QLatin1String("queue mode "))) {
        // mid(11) drops "queue mode ", and the rest is read as octal.
        QVERIFY(::chmod(queue.constData(), mode_t(kind.mid(11).toUInt(nullptr, 8))) == 0);
    } else if (kind == QLatin1String("queue link")) {
        // The real directory keeps its files and mode, so only the link itself can cause the
        // refusal.
        const QString real = m_state->path() + QStringLiteral("/real-queue");
        QVERIFY(QDir().rename(queuePath(), real));
        QVERIFY(QFile::link(real, queuePath()));
    } else if (kind == QLatin1String("queue file")) {
        QVERIFY(QDir(queuePath()).removeRecursively());
        test::writeFile(queuePath(), "{}", 0700);
    } else if (kind == QLatin1String("state link")) {
        // The state path is given through a link to a valid folder, so links are refused for the
        // state folder too.
        statePath = m_state->path() + QStringLiteral("/state-link");
        QVERIFY(QFile::link(m_state->path(), statePath));
    } else {
        statePath = m_state->path() + QStringLiteral("/state-file");
        test::writeFile(statePath, "not a folder", 0700);
    }
    const QString error = queueErrorOf([&] {
        EmergencyResultQueue(statePath).pendingResults(deviceID, {}, {},
                                                       at("2026-01-02T12:00:00Z"));
    });
    ::chmod(queue.constData(), 0700);
    QCOMPARE(error, QStringLiteral("unsafeDirectory"));
}

void TestEmergencyResultQueue::foreignDirectoriesFailTheCall()
{
    writeNeighbour();
    // The state folder's own mode is the runner's choice.
    QVERIFY(::chmod(QFile::encodeName(m_state->path()).constData(), 0755) == 0);
    QCOMPARE(list(Scenario()).results.size(), 1);

    if (!test::chownToNobody(queuePath())) {
        QSKIP("cannot hand a folder to another user here");
    }
    // A queue directory owned by another user fails the whole call.
    QCOMPARE(queueErrorOf([&] { list(Scenario()); }), QStringLiteral("unsafeDirectory"));
    QVERIFY(::chown(QFile::encodeName(queuePath()).constData(), ::geteuid(), ::getegid()) == 0);
    // With the queue owned again, a state folder owned by another user also fails the call, so
    // both owners are checked.
    QVERIFY(test::chownToNobody(m_state->path()));
    QCOMPARE(queueErrorOf([&] { list(Scenario()); }), QStringLiteral("unsafeDirectory"));
}

void TestEmergencyResultQueue::removal()
{
    writeNeighbour();
    const QList<PendingEmergencyResult> results = list(Scenario()).results;
    QCOMPARE(results.size(), 1);
    EmergencyResultQueue queue(m_state->path());
    // Removal takes the listed result, whose recorded device and inode identify the file to
    // delete.
    queue.removeAfterSuccessfulPost(results[0]);
    QVERIFY(!QFileInfo::exists(results[0].filePath));
    QVERIFY(list(Scenario()).results.isEmpty());
    // Gone: nothing left to remove.
    QCOMPARE(queueErrorOf([&] { queue.removeAfterSuccessfulPost(results[0]); }),
             QStringLiteral("unsafeFile"));
}

// Every row changes the listed file after listing, and removal must report removalRace and leave
// the path in place.
void TestEmergencyResultQueue::removalRefusesAChangedFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("replaced by a new file") << "replaced";
    QTest::newRow("hard-linked") << "hard link";
    QTest::newRow("mode 0644") << "mode 0644";
    QTest::newRow("replaced by a link") << "link";
}

void TestEmergencyResultQueue::removalRefusesAChangedFile()
{
    QFETCH(QString, change);
    const QString name = writeNeighbour();
    const QString path = queueFile(name);
    const QList<PendingEmergencyResult> results = list(Scenario()).results;
    QCOMPARE(results.size(), 1);

    // Renaming a new file over the old name gives the path a different inode from the one recorded
    // at listing.
    const QByteArray replacement = "{\"replacement\":true}";
    const QByteArray nativePath = QFile::encodeName(path);
    if (change == QLatin1String("replaced")) {
        // The runner writes a new file beside it and renames it over the old one.
        const QString temporary = queueFile(QStringLiteral(".new.json"));
        test::writeFile(temporary, replacement);
        QVERIFY(::rename(QFile::encodeName(temporary).constData(), nativePath.constData()) == 0);
    } else if (change == QLatin1String("hard link")) {
        // The extra name lies outside the queue and raises the link count to 2.
        QVERIFY(::link(nativePath.constData(),
                       QFile::encodeName(m_state->path() + "/other").constData()) == 0);
    } else if (change == QLatin1String("mode 0644")) {
        QVERIFY(::chmod(nativePath.constData(), 0644) == 0);
    } else {
        // The file moves away and a link takes its name, so the path no longer names a regular
        // file.
        const QString moved = m_state->path() + QStringLiteral("/moved.json");
        QVERIFY(::rename(nativePath.constData(), QFile::encodeName(moved).constData()) == 0);
        QVERIFY(QFile::link(moved, path));
    }

    EmergencyResultQueue queue(m_state->path());
    QCOMPARE(queueErrorOf([&] { queue.removeAfterSuccessfulPost(results[0]); }),
             QStringLiteral("removalRace"));
    QVERIFY(QFileInfo(path).isSymLink() || QFileInfo::exists(path));
    // A replaced file keeps its new content, showing removal did not delete the file that now
    // holds the name.
    if (change == QLatin1String("replaced")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), replacement);
    }
}

// Each kind has a fixed description that does not depend on the detail text.
void TestEmergencyResultQueue::errorSentences()
{
    QCOMPARE(EmergencyResultQueueError(Kind::unsafeDirectory).description(),
             QStringLiteral("Varrow refused an unsafe emergency-result queue directory."));
    QCOMPARE(EmergencyResultQueueError(Kind::unsafeFile).description(),
             QStringLiteral("Varrow refused an unsafe emergency-result queue file."));
    QCOMPARE(
        EmergencyResultQueueError(Kind::invalidItem).description(),
        QStringLiteral(
            "Varrow refused an emergency result that did not match the exact local invocation."));
    QCOMPARE(EmergencyResultQueueError(Kind::itemTooLarge).description(),
             QStringLiteral("Varrow refused an oversized emergency-result queue file."));
    QCOMPARE(
        EmergencyResultQueueError(Kind::removalRace).description(),
        QStringLiteral("An emergency-result queue file changed before Varrow could archive it."));
    // Equality compares the kind only, so errors with different details are equal.
    QVERIFY(EmergencyResultQueueError(Kind::unsafeFile, "a") ==
            EmergencyResultQueueError(Kind::unsafeFile, "b"));
    QVERIFY(!(EmergencyResultQueueError(Kind::unsafeFile) ==
              EmergencyResultQueueError(Kind::removalRace)));
}

// No GUI application object is created, so the tests run without a display.
QTEST_GUILESS_MAIN(TestEmergencyResultQueue)
#include "tst_emergencyresultqueue.moc"
