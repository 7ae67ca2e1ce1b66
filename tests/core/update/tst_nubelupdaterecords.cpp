#include "core/update/NubelAutomaticUpdatePreferences.h"
#include "core/update/NubelCheckedUpdate.h"
#include "core/update/NubelExecutionReceipt.h"
#include "core/update/NubelNativeDisplayPlan.h"
#include "core/update/NubelUpdateDocuments.h"
#include "core/update/NubelUpdateError.h"
#include "core/update/NubelUpdateState.h"
#include "core/update/VarrowNubelNativeConsent.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/EnumerationRows.h"
#include "support/RecordRows.h"

#include <QJsonDocument>
#include <QSet>
#include <QtTest>

#include <functional>

using namespace varrow;

using Mutation = std::function<void(QJsonObject&)>;
Q_DECLARE_METATYPE(Mutation)
using Kind = NubelUpdateError::Kind;
Q_DECLARE_METATYPE(NubelUpdateError::Kind)

namespace {

const QString digest =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QJsonObject object(const char* text)
{
    return json::parseObject(QByteArray(text));
}

QJsonObject installed()
{
    return object(R"({"version":"1.4.0","build":14,"platform":"linux","architecture":"x64"})");
}

QJsonObject candidate()
{
    return object(R"({"version":"1.5.0","build":15,"artifactKind":"bundle-archive",
        "artifactSizeBytes":73400320,"publishedAt":"2026-02-01T10:00:00Z",
        "expiresAt":"2026-05-01T10:00:00Z","minimumSystemVersion":"12",
        "minimumUpdaterVersion":"2.1.0","releaseNotes":"Fixes."})");
}

QJsonObject compatibilityBlock()
{
    return object(R"({"reason":"minimum_updater_version_not_met",
        "installedUpdaterVersion":"2.0.3","minimumUpdaterVersion":"2.1.0",
        "nextAction":"open_product_download_page",
        "downloadPageUrl":"https://varrow.example.com/download"})");
}

// A plan with the given status; the candidate and block are left null unless asked for.
QJsonObject plan(const QString& status, bool consent, bool withCandidate, bool withBlock)
{
    return QJsonObject{
        {"type", "bf.nubel.native-display-plan.v2"},
        {"schemaVersion", 2},
        {"productId", "varrow"},
        {"planDigest", digest},
        {"status", status},
        {"requiresNativeConsent", consent},
        {"installed", installed()},
        {"candidate", withCandidate ? QJsonValue(candidate()) : QJsonValue::Null},
        {"compatibilityBlock", withBlock ? QJsonValue(compatibilityBlock()) : QJsonValue::Null},
    };
}

QJsonObject checked(const QJsonObject& display)
{
    return QJsonObject{
        {"type", "bf.nubel.checked-update.v2"},
        {"schemaVersion", 2},
        {"checkedAt", "2026-02-02T08:00:00.125Z"},
        {"planDigest", digest},
        {"display", display},
    };
}

QJsonObject availableUpdate()
{
    return checked(plan("update_available", true, true, false));
}

QJsonObject blockedUpdate()
{
    return checked(plan("update_blocked", false, true, true));
}

QJsonObject receipt()
{
    return QJsonObject{
        {"type", "bf.nubel.execution-receipt.v1"},
        {"transactionId", "nubel_7d0e5c1e-9a63-4f4b-8a57-3c2b1e0d9f88"},
        {"productId", "varrow"},
        {"planDigest", digest},
        {"state", "active"},
        {"installedBuild", 14},
        {"candidateBuild", 15},
    };
}

QJsonObject preferences()
{
    return object(R"({"type":"bf.nubel.automatic-update-preferences.v1","schemaVersion":1,
        "revision":3,"automaticUpdates":true,"restartPolicy":"when_idle",
        "criticalOverride":false,"pinnedBuild":null,"updatedAt":"2026-02-02T08:00:00.125Z"})");
}

QByteArray bytes(const QJsonObject& document)
{
    return json::canonical(document);
}

// Sets one member at a path of object keys.
Mutation set(const QStringList& path, const QJsonValue& value)
{
    return [path, value](QJsonObject& document) {
        std::function<void(QJsonObject&, qsizetype)> apply = [&](QJsonObject& at, qsizetype i) {
            if (i == path.size() - 1) {
                at.insert(path[i], value);
                return;
            }
            QJsonObject inner = at.value(path[i]).toObject();
            apply(inner, i + 1);
            at.insert(path[i], inner);
        };
        apply(document, 0);
    };
}

Mutation removeKey(const QStringList& path)
{
    return [path](QJsonObject& document) {
        std::function<void(QJsonObject&, qsizetype)> apply = [&](QJsonObject& at, qsizetype i) {
            if (i == path.size() - 1) {
                at.remove(path[i]);
                return;
            }
            QJsonObject inner = at.value(path[i]).toObject();
            apply(inner, i + 1);
            at.insert(path[i], inner);
        };
        apply(document, 0);
    };
}

Mutation both(Mutation first, Mutation second)
{
    return [first, second](QJsonObject& document) {
        first(document);
        second(document);
    };
}

template <typename Work>
std::optional<Kind> updateErrorOf(Work work)
{
    try {
        work();
    } catch (const NubelUpdateError& error) {
        return error.kind();
    }
    return std::nullopt;
}

QString repeated(const QString& unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

} // namespace

class TestNubelUpdateRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordShapes_data();
    void recordShapes() { test::checkRecordRow(); }
    void displayPlanNeedsTheCompatibilityBlockKey();
    void displayPlanOptionalsAndTypes();
    void predicates_data();
    void predicates();
    void restartPolicyRawValues_data()
    {
        test::addRawValueColumns();
        test::addRawValueRows<NubelAutomaticRestartPolicy>("restartPolicy");
    }
    void restartPolicyRawValues() { test::checkRawValueRow(); }
    void restartPolicyCommandLine();
    void consentDigestPattern_data();
    void consentDigestPattern();
    void consentDocument();
    void consentDecoding();
    void checkedUpdateStatusTable_data();
    void checkedUpdateStatusTable();
    void checkedUpdateRules_data();
    void checkedUpdateRules();
    void compatibilityBlockRules_data();
    void compatibilityBlockRules();
    void downloadPageAddress();
    void preferencesRules_data();
    void preferencesRules();
    void preferencesRecord();
    void receiptRules_data();
    void receiptRules();
    void receiptThatDoesNotDecode();
    void stateEquality();
    void errorSentences();
    void changeEquality();
};

void TestNubelUpdateRecords::recordShapes_data()
{
    test::addRecordColumns();
    test::addRecordRows("installed", test::recordReader<NubelInstalledDisplay>(), installed(),
                        {"version", "build", "platform", "architecture"});
    test::addRecordRows("candidate", test::recordReader<NubelCandidateDisplay>(), candidate(),
                        {"version", "build", "artifactKind", "artifactSizeBytes", "publishedAt"});
    test::addRecordRows("block", test::recordReader<NubelUpdateCompatibilityBlock>(),
                        compatibilityBlock(),
                        {"reason", "installedUpdaterVersion", "minimumUpdaterVersion", "nextAction",
                         "downloadPageUrl"});
    // The plan's own missing "compatibilityBlock" key is covered on its own below; here a missing
    // block reads as the explicit null it must be written as.
    const test::RecordReader planReader = [](const QJsonObject& document) {
        QJsonObject withKey = document;
        if (!withKey.contains("compatibilityBlock")) {
            withKey.insert("compatibilityBlock", QJsonValue::Null);
        }
        (void)NubelNativeDisplayPlan::fromJson(withKey);
    };
    test::addRecordRows("plan", planReader, plan("update_blocked", false, true, true),
                        {"type", "schemaVersion", "productId", "planDigest", "status",
                         "requiresNativeConsent", "installed"});
    test::addRecordRows("checked", test::recordReader<NubelCheckedUpdate>(), blockedUpdate(),
                        {"type", "schemaVersion", "checkedAt", "planDigest", "display"});
    test::addRecordRows("receipt", test::recordReader<NubelExecutionReceipt>(), receipt(),
                        receipt().keys());
    QJsonObject pinned = preferences();
    pinned.insert("pinnedBuild", 12);
    test::addRecordRows("preferences", test::recordReader<NubelAutomaticUpdatePreferences>(),
                        pinned,
                        {"type", "schemaVersion", "revision", "automaticUpdates", "restartPolicy",
                         "criticalOverride", "updatedAt"});
    // The consent's tag and product are constants: whatever the input holds there is ignored.
    test::addRecordRows("consent", test::recordReader<VarrowNubelNativeConsent>(),
                        object(R"({"type":"bf.nubel.native-consent.v1","productId":"varrow",
                            "planDigest":"abc","grantedAt":"2026-02-02T08:00:00.000Z"})"),
                        {"planDigest", "grantedAt"}, {"type", "productId"});
}

void TestNubelUpdateRecords::displayPlanNeedsTheCompatibilityBlockKey()
{
    QJsonObject document = plan("current", false, false, false);
    document.remove("compatibilityBlock");
    try {
        (void)NubelNativeDisplayPlan::fromJson(document);
        QFAIL("a plan without the compatibilityBlock key decoded");
    } catch (const json::DecodingError& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Display-plan v2 requires an explicit compatibilityBlock value."));
    }
    // Even a plan that is otherwise broken reports the missing block first.
    document.remove("type");
    try {
        (void)NubelNativeDisplayPlan::fromJson(document);
        QFAIL("decoded");
    } catch (const json::DecodingError& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 NubelNativeDisplayPlan::missingCompatibilityBlockMessage);
    }
    const auto decoded = NubelNativeDisplayPlan::fromJson(plan("current", false, false, false));
    QCOMPARE(decoded.compatibilityBlock.has_value(), false);
    const auto blocked =
        NubelNativeDisplayPlan::fromJson(plan("update_blocked", false, true, true));
    QVERIFY(blocked.compatibilityBlock);
    QCOMPARE(blocked.compatibilityBlock->downloadPageURLString,
             QStringLiteral("https://varrow.example.com/download"));
}

void TestNubelUpdateRecords::displayPlanOptionalsAndTypes()
{
    QJsonObject document = plan("current", false, false, false);
    document.remove("candidate");
    QCOMPARE(NubelNativeDisplayPlan::fromJson(document).candidate.has_value(), false);
    document.insert("candidate", QJsonValue::Null);
    QCOMPARE(NubelNativeDisplayPlan::fromJson(document).candidate.has_value(), false);
    document.insert("requiresNativeConsent", "true");
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, NubelNativeDisplayPlan::fromJson(document));

    const auto full = NubelNativeDisplayPlan::fromJson(plan("update_blocked", false, true, true));
    const NubelNativeDisplayPlan expected{
        "bf.nubel.native-display-plan.v2",
        2,
        "varrow",
        digest,
        "update_blocked",
        false,
        NubelInstalledDisplay{"1.4.0", 14, "linux", "x64"},
        NubelCandidateDisplay{"1.5.0", 15, "bundle-archive", 73400320, "2026-02-01T10:00:00Z",
                              "2026-05-01T10:00:00Z", "12", "2.1.0", "Fixes."},
        NubelUpdateCompatibilityBlock{"minimum_updater_version_not_met", "2.0.3", "2.1.0",
                                      "open_product_download_page",
                                      "https://varrow.example.com/download"},
    };
    QVERIFY(full == expected);
    NubelNativeDisplayPlan other = expected;
    other.candidate->releaseNotes.reset();
    QVERIFY(!(full == other));
}

void TestNubelUpdateRecords::predicates_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("consent");
    QTest::addColumn<bool>("withCandidate");
    QTest::addColumn<bool>("withBlock");
    QTest::addColumn<bool>("hasUpdate");
    QTest::addColumn<bool>("blocked");
    QTest::newRow("available") << "update_available" << true << true << false << true << false;
    QTest::newRow("available with block")
        << "update_available" << true << true << true << true << false;
    QTest::newRow("available without consent")
        << "update_available" << false << true << false << false << false;
    QTest::newRow("available without candidate")
        << "update_available" << true << false << false << false << false;
    QTest::newRow("blocked") << "update_blocked" << false << true << true << false << true;
    QTest::newRow("blocked without candidate")
        << "update_blocked" << false << false << true << false << true;
    QTest::newRow("blocked with consent")
        << "update_blocked" << true << true << true << false << false;
    QTest::newRow("blocked without block")
        << "update_blocked" << false << true << false << false << false;
    QTest::newRow("current") << "current" << true << true << true << false << false;
    QTest::newRow("manifest older") << "manifest_older" << true << true << true << false << false;
    QTest::newRow("other case") << "Update_Available" << true << true << false << false << false;
}

void TestNubelUpdateRecords::predicates()
{
    QFETCH(QString, status);
    QFETCH(bool, consent);
    QFETCH(bool, withCandidate);
    QFETCH(bool, withBlock);
    const auto update =
        NubelCheckedUpdate::fromJson(checked(plan(status, consent, withCandidate, withBlock)));
    QTEST(update.hasUpdate(), "hasUpdate");
    QTEST(update.isCompatibilityBlocked(), "blocked");
}

void TestNubelUpdateRecords::restartPolicyCommandLine()
{
    QCOMPARE(commandLineValue(NubelAutomaticRestartPolicy::whenIdle), QStringLiteral("when-idle"));
    QCOMPARE(commandLineValue(NubelAutomaticRestartPolicy::immediate), QStringLiteral("immediate"));
    const auto cases = allCases<NubelAutomaticRestartPolicy>();
    QCOMPARE(cases.size(), std::size_t(2));
    QCOMPARE(cases[0], NubelAutomaticRestartPolicy::whenIdle);
    QCOMPARE(cases[1], NubelAutomaticRestartPolicy::immediate);
}

void TestNubelUpdateRecords::consentDigestPattern_data()
{
    QTest::addColumn<QString>("planDigest");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("64 lowercase hex") << digest << true;
    QTest::newRow("all f") << QString(64, 'f') << true;
    QTest::newRow("63") << digest.left(63) << false;
    QTest::newRow("65") << digest + "0" << false;
    QTest::newRow("upper case") << digest.toUpper() << false;
    QTest::newRow("letter after f") << QString(63, 'a') + "g" << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("trailing newline") << digest + "\n" << false;
    QTest::newRow("fullwidth digit") << digest.left(63) + QChar(0xFF10) << false;
}

void TestNubelUpdateRecords::consentDigestPattern()
{
    QFETCH(QString, planDigest);
    QFETCH(bool, accepted);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto error = updateErrorOf([&] { (void)VarrowNubelNativeConsent(planDigest, now); });
    QCOMPARE(error.has_value(), !accepted);
    if (error) {
        QCOMPARE(*error, Kind::invalidPlan);
    }
}

void TestNubelUpdateRecords::consentDocument()
{
    // 07:06:07.089 at UTC+02:00 is written in UTC.
    const QDateTime now(QDate(2026, 3, 4), QTime(7, 6, 7, 89), QTimeZone(2 * 3600));
    const VarrowNubelNativeConsent consent(digest, now);
    QCOMPARE(consent.grantedAt(), QStringLiteral("2026-03-04T05:06:07.089Z"));
    QCOMPARE(consent.planDigest(), digest);
    QCOMPARE(VarrowNubelNativeConsent::type, QStringLiteral("bf.nubel.native-consent.v1"));
    QCOMPARE(VarrowNubelNativeConsent::productID, QStringLiteral("varrow"));
    const QByteArray expected = QByteArray(R"({"grantedAt":"2026-03-04T05:06:07.089Z",)") +
                                R"("planDigest":")" + digest.toLatin1() +
                                R"(","productId":"varrow","type":"bf.nubel.native-consent.v1"})";
    QCOMPARE(json::canonical(consent.toJson()), expected);
    const QDateTime whole(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    QCOMPARE(VarrowNubelNativeConsent(digest, whole).grantedAt(),
             QStringLiteral("2026-03-04T05:06:07.000Z"));
}

void TestNubelUpdateRecords::consentDecoding()
{
    const auto decoded = VarrowNubelNativeConsent::fromJson(
        object(R"({"type":"something.else","planDigest":"ABC","grantedAt":"later"})"));
    QCOMPARE(decoded.planDigest(), QStringLiteral("ABC"));
    QCOMPARE(decoded.grantedAt(), QStringLiteral("later"));
    const QJsonObject written = decoded.toJson();
    QCOMPARE(written.value("type").toString(), QStringLiteral("bf.nubel.native-consent.v1"));
    QCOMPARE(written.value("productId").toString(), QStringLiteral("varrow"));
    const QStringList keys = written.keys();
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
             (QSet<QString>{"type", "productId", "planDigest", "grantedAt"}));
    const QJsonObject withoutGrantedAt{{"planDigest", digest}};
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             VarrowNubelNativeConsent::fromJson(withoutGrantedAt));

    const VarrowNubelNativeConsent made(digest, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    QVERIFY(VarrowNubelNativeConsent::fromJson(made.toJson()) == made);
    QVERIFY(
        !(VarrowNubelNativeConsent(digest, QDateTime::fromMSecsSinceEpoch(1, Qt::UTC)) == made));
}

// Every status against every combination of consent, candidate and block.
void TestNubelUpdateRecords::checkedUpdateStatusTable_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("consent");
    QTest::addColumn<bool>("withCandidate");
    QTest::addColumn<bool>("withBlock");
    QTest::addColumn<bool>("accepted");
    struct Allowed {
        QString status;
        std::optional<std::array<bool, 3>> only; // consent, candidate, block
    };
    const Allowed table[] = {
        {"current", std::array{false, false, false}},
        {"manifest_older", std::array{false, false, false}},
        {"update_available", std::array{true, true, false}},
        {"update_blocked", std::array{false, true, true}},
        {"Current", std::nullopt},
        {"update-available", std::nullopt},
        {"", std::nullopt},
    };
    for (const Allowed& row : table) {
        for (int bits = 0; bits < 8; ++bits) {
            const std::array<bool, 3> given{bool(bits & 4), bool(bits & 2), bool(bits & 1)};
            const bool accepted = row.only && *row.only == given;
            QTest::addRow("%s consent=%d candidate=%d block=%d", qPrintable(row.status), given[0],
                          given[1], given[2])
                << row.status << given[0] << given[1] << given[2] << accepted;
        }
    }
}

void TestNubelUpdateRecords::checkedUpdateStatusTable()
{
    QFETCH(QString, status);
    QFETCH(bool, consent);
    QFETCH(bool, withCandidate);
    QFETCH(bool, withBlock);
    QFETCH(bool, accepted);
    const QByteArray output = bytes(checked(plan(status, consent, withCandidate, withBlock)));
    std::optional<NubelCheckedUpdate> update;
    const auto error = updateErrorOf([&] { update = decodeCheckedUpdate(output); });
    QCOMPARE(!error.has_value(), accepted);
    if (error) {
        QCOMPARE(*error, Kind::invalidResponse);
        return;
    }
    QCOMPARE(update->hasUpdate(), status == "update_available");
    QCOMPARE(update->isCompatibilityBlocked(), status == "update_blocked");
    QCOMPARE(update->checkedAt, QStringLiteral("2026-02-02T08:00:00.125Z"));
}

void TestNubelUpdateRecords::checkedUpdateRules_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<bool>("accepted");
    const Mutation none = [](QJsonObject&) {};
    const QJsonObject available = availableUpdate();
    QTest::newRow("available") << available << none << true;
    QTest::newRow("blocked") << blockedUpdate() << none << true;
    QTest::newRow("current") << checked(plan("current", false, false, false)) << none << true;
    QTest::newRow("other type") << available << set({"type"}, "bf.nubel.checked-update.v1")
                                << false;
    QTest::newRow("schema 3") << available << set({"schemaVersion"}, 3) << false;
    QTest::newRow("schema 2.0") << available << set({"schemaVersion"}, 2.0) << true;
    QTest::newRow("schema as text") << available << set({"schemaVersion"}, "2") << false;
    QTest::newRow("plan digest differs")
        << available << set({"display", "planDigest"}, QString(64, 'a')) << false;
    QTest::newRow("display type") << available
                                  << set({"display", "type"}, "bf.nubel.native-display-plan.v1")
                                  << false;
    QTest::newRow("display schema") << available << set({"display", "schemaVersion"}, 1) << false;
    QTest::newRow("other product") << available << set({"display", "productId"}, "Varrow") << false;
    QTest::newRow("upper-case digest") << available
                                       << both(set({"planDigest"}, digest.toUpper()),
                                               set({"display", "planDigest"}, digest.toUpper()))
                                       << false;
    QTest::newRow("short digest") << available
                                  << both(set({"planDigest"}, digest.left(63)),
                                          set({"display", "planDigest"}, digest.left(63)))
                                  << false;
    QTest::newRow("block key missing")
        << available << removeKey({"display", "compatibilityBlock"}) << false;
    QTest::newRow("candidate key missing") << checked(plan("current", false, false, false))
                                           << removeKey({"display", "candidate"}) << true;
    QTest::newRow("consent as text")
        << available << set({"display", "requiresNativeConsent"}, "true") << false;
    QTest::newRow("installed build as text")
        << available << set({"display", "installed", "build"}, "14") << false;
    QTest::newRow("candidate without published time")
        << available << removeKey({"display", "candidate", "publishedAt"}) << false;
    QTest::newRow("checkedAt is any text") << available << set({"checkedAt"}, "yesterday") << true;
    QTest::newRow("unknown members ignored") << available << set({"display", "extra"}, 1) << true;
}

void TestNubelUpdateRecords::checkedUpdateRules()
{
    QFETCH(QJsonObject, document);
    QFETCH(Mutation, mutation);
    QFETCH(bool, accepted);
    mutation(document);
    const auto error = updateErrorOf([&] { (void)decodeCheckedUpdate(bytes(document)); });
    QCOMPARE(!error.has_value(), accepted);
    if (error) {
        QCOMPARE(*error, Kind::invalidResponse);
    }
}

void TestNubelUpdateRecords::compatibilityBlockRules_data()
{
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<bool>("accepted");
    const auto block = [](const char* key, const QJsonValue& value) {
        return set({"display", "compatibilityBlock", QString::fromLatin1(key)}, value);
    };
    const auto candidateMinimum = [](const QJsonValue& value) {
        return set({"display", "candidate", "minimumUpdaterVersion"}, value);
    };
    // Both sides name the same required updater version.
    const auto minimum = [&](const QString& version) {
        return both(block("minimumUpdaterVersion", version), candidateMinimum(version));
    };
    const QString combining = QStringLiteral("e\u0301"); // one character, two code units
    const QString prefix = QStringLiteral("https://varrow.example.com/");
    QTest::newRow("valid") << Mutation([](QJsonObject&) {}) << true;
    QTest::newRow("other reason") << block("reason", "minimum_system_version_not_met") << false;
    QTest::newRow("other next action") << block("nextAction", "open_release_notes") << false;
    QTest::newRow("installed version empty") << block("installedUpdaterVersion", "") << false;
    QTest::newRow("installed version 100")
        << block("installedUpdaterVersion", repeated(combining, 100)) << true;
    QTest::newRow("installed version 101")
        << block("installedUpdaterVersion", repeated(combining, 101)) << false;
    QTest::newRow("minimum version 100") << minimum(repeated(combining, 100)) << true;
    QTest::newRow("minimum version 101") << minimum(repeated("9", 101)) << false;
    QTest::newRow("minimum version empty") << minimum("") << false;
    QTest::newRow("candidate minimum missing")
        << removeKey({"display", "candidate", "minimumUpdaterVersion"}) << false;
    QTest::newRow("candidate minimum differs") << candidateMinimum("2.1.1") << false;
    QTest::newRow("candidate minimum canonically equal")
        << both(block("minimumUpdaterVersion", QStringLiteral("2.1-\u00e9")),
                candidateMinimum(QStringLiteral("2.1-e\u0301")))
        << true;
    QTest::newRow("scheme in capitals")
        << block("downloadPageUrl", "HTTPS://varrow.example.com/download") << true;
    QTest::newRow("with port and query")
        << block("downloadPageUrl", "https://varrow.example.com:8443/d?x=1#y") << true;
    QTest::newRow("http") << block("downloadPageUrl", "http://varrow.example.com/download")
                          << false;
    QTest::newRow("other scheme") << block("downloadPageUrl", "ftp://varrow.example.com/") << false;
    QTest::newRow("user name") << block("downloadPageUrl", "https://user@varrow.example.com/")
                               << false;
    QTest::newRow("user and password")
        << block("downloadPageUrl", "https://user:secret@varrow.example.com/") << false;
    QTest::newRow("password only")
        << block("downloadPageUrl", "https://:secret@varrow.example.com/") << false;
    QTest::newRow("no host") << block("downloadPageUrl", "https:///download") << false;
    QTest::newRow("no authority") << block("downloadPageUrl", "https:download") << false;
    QTest::newRow("relative") << block("downloadPageUrl", "/download") << false;
    QTest::newRow("not an address")
        << block("downloadPageUrl", "https://varrow.example.com/a b") << false;
    QTest::newRow("empty") << block("downloadPageUrl", "") << false;
    QTest::newRow("2000 characters")
        << block("downloadPageUrl", prefix + QString(2000 - prefix.size(), 'a')) << true;
    QTest::newRow("2001 characters")
        << block("downloadPageUrl", prefix + QString(2001 - prefix.size(), 'a')) << false;
    QTest::newRow("block missing a key")
        << removeKey({"display", "compatibilityBlock", "reason"}) << false;
}

void TestNubelUpdateRecords::compatibilityBlockRules()
{
    QFETCH(Mutation, mutation);
    QFETCH(bool, accepted);
    QJsonObject document = blockedUpdate();
    mutation(document);
    const auto error = updateErrorOf([&] { (void)decodeCheckedUpdate(bytes(document)); });
    QCOMPARE(!error.has_value(), accepted);
    if (error) {
        QCOMPARE(*error, Kind::invalidResponse);
    }
}

void TestNubelUpdateRecords::downloadPageAddress()
{
    NubelUpdateCompatibilityBlock block =
        NubelUpdateCompatibilityBlock::fromJson(compatibilityBlock());
    QVERIFY(block.downloadPageURL());
    QCOMPARE(block.downloadPageURL()->host(), std::optional<QString>("varrow.example.com"));
    block.downloadPageURLString = "not an address";
    QCOMPARE(block.downloadPageURL().has_value(), false);
}

void TestNubelUpdateRecords::preferencesRules_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("accepted");
    const auto with = [](Mutation mutation) {
        QJsonObject document = preferences();
        mutation(document);
        return bytes(document);
    };
    QTest::newRow("complete, not pinned") << bytes(preferences()) << true;
    QTest::newRow("pinned") << with(set({"pinnedBuild"}, 1)) << true;
    QTest::newRow("pinned to 0") << with(set({"pinnedBuild"}, 0)) << false;
    QTest::newRow("pinned to -3") << with(set({"pinnedBuild"}, -3)) << false;
    QTest::newRow("pin as text") << with(set({"pinnedBuild"}, "12")) << false;
    for (const QString& key : preferences().keys()) {
        QTest::addRow("without %s", qPrintable(key)) << with(removeKey({key})) << false;
    }
    QTest::newRow("extra member") << with(set({"channel"}, "alpha")) << false;
    QTest::newRow("extra null member") << with(set({"channel"}, QJsonValue::Null)) << false;
    QTest::newRow("other type") << with(set({"type"}, "bf.nubel.automatic-update-preferences.v2"))
                                << false;
    QTest::newRow("schema 2") << with(set({"schemaVersion"}, 2)) << false;
    QTest::newRow("revision 0") << with(set({"revision"}, 0)) << true;
    QTest::newRow("revision -1") << with(set({"revision"}, -1)) << false;
    QTest::newRow("revision 1.5") << with(set({"revision"}, 1.5)) << false;
    QTest::newRow("immediate") << with(set({"restartPolicy"}, "immediate")) << true;
    QTest::newRow("command-line form of policy")
        << with(set({"restartPolicy"}, "when-idle")) << false;
    QTest::newRow("without fraction") << with(set({"updatedAt"}, "2026-02-02T08:00:00Z")) << true;
    QTest::newRow("with offset") << with(set({"updatedAt"}, "2026-02-02T09:00:00.5+01:00")) << true;
    QTest::newRow("empty time") << with(set({"updatedAt"}, "")) << false;
    QTest::newRow("date only") << with(set({"updatedAt"}, "2026-02-02")) << false;
    QTest::newRow("not a time") << with(set({"updatedAt"}, "yesterday")) << false;
    QTest::newRow("month 13") << with(set({"updatedAt"}, "2026-13-02T08:00:00Z")) << false;
    QTest::newRow("array") << QByteArray("[]") << false;
    QTest::newRow("not JSON") << QByteArray("{\"type\":") << false;
    QTest::newRow("empty output") << QByteArray() << false;
}

void TestNubelUpdateRecords::preferencesRules()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, accepted);
    const auto error = updateErrorOf([&] { (void)decodeAutomaticPreferences(output); });
    QCOMPARE(!error.has_value(), accepted);
    if (error) {
        QCOMPARE(*error, Kind::invalidResponse);
    }
}

void TestNubelUpdateRecords::preferencesRecord()
{
    const auto decoded = decodeAutomaticPreferences(bytes(preferences()));
    const NubelAutomaticUpdatePreferences expected{
        "bf.nubel.automatic-update-preferences.v1",
        1,
        3,
        true,
        NubelAutomaticRestartPolicy::whenIdle,
        false,
        std::nullopt,
        "2026-02-02T08:00:00.125Z",
    };
    QVERIFY(decoded == expected);
    // The record decoder alone reads a missing pin like a null one.
    QJsonObject withoutPin = preferences();
    withoutPin.remove("pinnedBuild");
    QVERIFY(NubelAutomaticUpdatePreferences::fromJson(withoutPin) == expected);
    QJsonObject pinned = preferences();
    pinned.insert("pinnedBuild", 20);
    QCOMPARE(decodeAutomaticPreferences(bytes(pinned)).pinnedBuild, std::optional<qint64>(20));
}

void TestNubelUpdateRecords::receiptRules_data()
{
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("valid") << Mutation([](QJsonObject&) {}) << true;
    QTest::newRow("other type") << set({"type"}, "bf.nubel.execution-receipt.v2") << false;
    QTest::newRow("other product") << set({"productId"}, "marquen") << false;
    QTest::newRow("other plan") << set({"planDigest"}, QString(64, 'a')) << false;
    QTest::newRow("digest in capitals") << set({"planDigest"}, digest.toUpper()) << false;
    QTest::newRow("staged") << set({"state"}, "staged") << false;
    QTest::newRow("installed build 0")
        << both(set({"installedBuild"}, 0), set({"candidateBuild"}, 1)) << false;
    QTest::newRow("installed build 1")
        << both(set({"installedBuild"}, 1), set({"candidateBuild"}, 2)) << true;
    QTest::newRow("same build") << set({"candidateBuild"}, 14) << false;
    QTest::newRow("older candidate") << set({"candidateBuild"}, 13) << false;
    QTest::newRow("transaction not checked") << set({"transactionId"}, "anything") << true;
}

void TestNubelUpdateRecords::receiptRules()
{
    QFETCH(Mutation, mutation);
    QFETCH(bool, accepted);
    QJsonObject document = receipt();
    mutation(document);
    const auto error =
        updateErrorOf([&] { (void)decodeExecutionReceipt(bytes(document), digest); });
    QCOMPARE(!error.has_value(), accepted);
    if (error) {
        QCOMPARE(*error, Kind::invalidResponse);
    }
}

void TestNubelUpdateRecords::receiptThatDoesNotDecode()
{
    QJsonObject document = receipt();
    document.remove("transactionId");
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, decodeExecutionReceipt(bytes(document), digest));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, decodeExecutionReceipt("not json", digest));
    const auto decoded = decodeExecutionReceipt(bytes(receipt()), digest);
    QCOMPARE(decoded.transactionID, QStringLiteral("nubel_7d0e5c1e-9a63-4f4b-8a57-3c2b1e0d9f88"));
    QCOMPARE(decoded.installedBuild, 14);
    QCOMPARE(decoded.candidateBuild, 15);
}

void TestNubelUpdateRecords::stateEquality()
{
    const auto x = NubelCheckedUpdate::fromJson(availableUpdate());
    auto y = x;
    QVERIFY(NubelUpdateState::available(x) == NubelUpdateState::available(y));
    y.display.installed.architecture = "arm64";
    QVERIFY(!(NubelUpdateState::available(x) == NubelUpdateState::available(y)));
    y = x;
    y.checkedAt = "2026-02-02T08:00:00.126Z";
    QVERIFY(!(NubelUpdateState::available(x) == NubelUpdateState::available(y)));
    QVERIFY(!(NubelUpdateState::available(x) == NubelUpdateState::applying(x)));
    QVERIFY(!(NubelUpdateState::available(x) == NubelUpdateState::updateBlocked(x)));

    const auto r = NubelExecutionReceipt::fromJson(receipt());
    QVERIFY(NubelUpdateState::applied(r) == NubelUpdateState::applied(r));
    QVERIFY(!(NubelUpdateState::applied(r) == NubelUpdateState::relaunchRequired(r)));
    QVERIFY(NubelUpdateState::idle() == NubelUpdateState::idle());
    QVERIFY(!(NubelUpdateState::idle() == NubelUpdateState::checking()));
    QVERIFY(!(NubelUpdateState::unavailable() == NubelUpdateState::failed()));
    QVERIFY(NubelUpdateState::current(x.display) == NubelUpdateState::current(x.display));
    QCOMPARE(NubelUpdateState::applied(r).receipt()->candidateBuild, 15);
    QCOMPARE(NubelUpdateState::idle().checkedUpdate(), nullptr);
}

void TestNubelUpdateRecords::errorSentences()
{
    const std::pair<Kind, const char*> sentences[] = {
        {Kind::runtimeUnavailable,
         "The signed Varrow Nubel runtime is not available in this app bundle."},
        {Kind::releaseAuthorityUnavailable,
         "This alpha build has no embedded Varrow release authority, so no update check was "
         "performed."},
        {Kind::invalidPlan, "The checked update plan is not a canonical Varrow plan."},
        {Kind::invalidResponse,
         "The local Nubel runtime returned an invalid bounded update response."},
        {Kind::commandFailed, "The local Nubel update operation did not complete."},
    };
    for (const auto& [kind, sentence] : sentences) {
        const NubelUpdateError error(kind, "developer detail");
        QCOMPARE(error.description(), std::optional(QString::fromUtf8(sentence)));
        QVERIFY(error == NubelUpdateError(kind));
        QCOMPARE(qHash(error), qHash(NubelUpdateError(kind)));
    }
    QVERIFY(!(NubelUpdateError(Kind::invalidPlan) == NubelUpdateError(Kind::invalidResponse)));
    QCOMPARE(NubelUpdateError(Kind::commandFailed).what(),
             "The local Nubel update operation did not complete.");
}

void TestNubelUpdateRecords::changeEquality()
{
    QVERIFY(NubelPinnedBuildChange::pin(3) == NubelPinnedBuildChange::pin(3));
    QVERIFY(!(NubelPinnedBuildChange::pin(3) == NubelPinnedBuildChange::pin(4)));
    QVERIFY(!(NubelPinnedBuildChange::unpin() == NubelPinnedBuildChange::unchanged()));
    const NubelAutomaticUpdatePreferenceChange empty;
    QCOMPARE(empty.pinnedBuild, NubelPinnedBuildChange::unchanged());
    const NubelAutomaticUpdatePreferenceChange change{true, NubelAutomaticRestartPolicy::immediate,
                                                      std::nullopt, NubelPinnedBuildChange::pin(9)};
    QVERIFY(!(change == empty));
    QVERIFY(change == change);
}

QTEST_GUILESS_MAIN(TestNubelUpdateRecords)
#include "tst_nubelupdaterecords.moc"
