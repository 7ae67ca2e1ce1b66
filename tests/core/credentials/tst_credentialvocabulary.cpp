/*
 * Checks the credential vocabulary the store code shares. A CredentialKey must parse from, and
 * print back to, its exact raw text. All seven keys come in a fixed order, and two key subsets are
 * built from them. Mutations, store errors and recovery states must compare equal only when every
 * part that defines them matches. The data-driven slots take their rows from their _data twin,
 * which Qt Test runs first; QFETCH then reads each row by column name.
 */
#include "core/credentials/CredentialKey.h"
#include "core/credentials/CredentialMutation.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/credentials/UnavailableLegacyRecoveryState.h"

#include <QtTest>

using namespace varrow;

// Before its first use as test data: a later declaration is too late for clang.
Q_DECLARE_METATYPE(varrow::CredentialStoreError)

class TestCredentialVocabulary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keysFromText_data();
    void keysFromText();
    void keyListsAndSets();
    void mutationsCompareByCaseKeyAndText();
    void errorSentences_data();
    void errorSentences();
    void errorsCompareByCaseAndStatus();
    void recoveryStatesCompareByIdentifier();
};

void TestCredentialVocabulary::keysFromText_data()
{
    // Each row pairs a text with the key it must parse to. Parsing is exact, so any change of case
    // or surrounding space must fail.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key"); // -1: no key
    QTest::newRow("exact") << "deviceSession" << int(CredentialKey::deviceSession);
    QTest::newRow("last") << "emergencyAuthorityPrivateKey"
                          << int(CredentialKey::emergencyAuthorityPrivateKey);
    // Matching is case-sensitive: the raw value starts lower-case, so a capital first letter gives
    // no key.
    QTest::newRow("capital first letter") << "DeviceSession" << -1;
    QTest::newRow("empty") << "" << -1;
    // There is no trimming: a space on either side makes the text unknown.
    QTest::newRow("trailing space") << "deviceSession " << -1;
    QTest::newRow("leading space") << " deviceSession" << -1;
}

void TestCredentialVocabulary::keysFromText()
{
    QFETCH(QString, text);
    QFETCH(int, key);
    const auto parsed = fromRawValue<CredentialKey>(text);
    // A row expects a key exactly when its key column is non-negative. A parse that succeeds on a
    // -1 row, or fails on a key row, fails here.
    QCOMPARE(parsed.has_value(), key >= 0);
    if (parsed) {
        QCOMPARE(int(*parsed), key);
        // This is a round trip: the parsed key's raw value must give back the very text it came
        // from, e.g. "deviceSession" both ways.
        QCOMPARE(rawValue(*parsed), text);
    }
}

void TestCredentialVocabulary::keyListsAndSets()
{
    const auto all = allCases<CredentialKey>();
    // Seven keys come in declaration order. Adding or moving a key changes this count and the
    // first and last checks below.
    QCOMPARE(all.size(), std::size_t(7));
    QCOMPARE(all.front(), CredentialKey::marquenAccessToken);
    QCOMPARE(all.back(), CredentialKey::emergencyAuthorityPrivateKey);
    QStringList raw;
    for (const auto key : all) {
        raw.append(rawValue(key));
    }
    // The raw strings are listed in the same order allCases yields the keys, so both the order and
    // the spelling are pinned.
    QCOMPARE(raw, QStringList({"marquenAccessToken", "marquenRefreshToken", "deviceCredential",
                               "deviceSession", "oauthState", "oauthVerifier",
                               "emergencyAuthorityPrivateKey"}));

    // recoveryCredentialKeys is a set, so only membership is checked, not order: four of the seven
    // keys.
    QCOMPARE(
        recoveryCredentialKeys(),
        QSet<CredentialKey>({CredentialKey::marquenAccessToken, CredentialKey::marquenRefreshToken,
                             CredentialKey::oauthState, CredentialKey::oauthVerifier}));
    const std::array<CredentialKey, 4> imported = {
        CredentialKey::marquenAccessToken, CredentialKey::marquenRefreshToken,
        CredentialKey::deviceCredential, CredentialKey::emergencyAuthorityPrivateKey};
    // legacyImportKeys is a fixed array compared element by element, so its order matters as well
    // as its contents.
    QCOMPARE(legacyImportKeys, imported);
}

void TestCredentialVocabulary::mutationsCompareByCaseKeyAndText()
{
    const auto write = CredentialMutation::write(CredentialKey::deviceSession, "a");
    QCOMPARE(write, CredentialMutation::write(CredentialKey::deviceSession, "a"));
    // Equality needs the same case, the same key and the same text. Each of the next lines changes
    // just one of the three.
    QVERIFY(!(write == CredentialMutation::write(CredentialKey::deviceSession, "b")));
    QVERIFY(!(write == CredentialMutation::write(CredentialKey::oauthState, "a")));
    QVERIFY(!(write == CredentialMutation::remove(CredentialKey::deviceSession)));
    // An empty write is still a write, not a delete.
    QVERIFY(!(CredentialMutation::write(CredentialKey::deviceSession, {}) ==
              CredentialMutation::remove(CredentialKey::deviceSession)));
    // Two removes of one key compare equal: here a remove is told apart by its key alone.
    QCOMPARE(CredentialMutation::remove(CredentialKey::oauthState),
             CredentialMutation::remove(CredentialKey::oauthState));
}

void TestCredentialVocabulary::errorSentences_data()
{
    // Each row pairs an error case with the exact sentence it must produce, so any change of
    // wording must be made in both places.
    QTest::addColumn<CredentialStoreError>("error");
    QTest::addColumn<QString>("sentence");
    // The keychain case embeds its status number as given, whether negative or positive.
    QTest::newRow("keychain") << CredentialStoreError::keychain(-25308)
                              << "Keyring operation failed (status -25308).";
    QTest::newRow("keychain positive")
        << CredentialStoreError::keychain(7) << "Keyring operation failed (status 7).";
    QTest::newRow("invalidUTF8") << CredentialStoreError::invalidUTF8()
                                 << "The stored credential is not valid UTF-8.";
    QTest::newRow("credentialTooLarge")
        << CredentialStoreError::credentialTooLarge()
        << "The credential exceeds Varrow's protected-storage limit.";
    QTest::newRow("legacyCredentialsUnavailable")
        << CredentialStoreError::legacyCredentialsUnavailable()
        << "Varrow could not migrate the prior login-keyring credentials without user "
           "interaction.";
    QTest::newRow("protectedStorageUnavailable")
        << CredentialStoreError::protectedStorageUnavailable()
        << "This computer's hardware-backed protected credential store is unavailable.";
    QTest::newRow("protectedStorageInvalid")
        << CredentialStoreError::protectedStorageInvalid()
        << "Varrow's protected credential store failed integrity validation.";
}

void TestCredentialVocabulary::errorSentences()
{
    QFETCH(CredentialStoreError, error);
    QFETCH(QString, sentence);
    // description() returns an optional that every case here fills. what() must give the same text
    // once read as UTF-8.
    QCOMPARE(error.description(), std::optional(sentence));
    QCOMPARE(QString::fromUtf8(error.what()), sentence);
}

void TestCredentialVocabulary::errorsCompareByCaseAndStatus()
{
    // keychain errors compare by status as well as case, so two different statuses differ.
    QVERIFY(CredentialStoreError::keychain(-25308) == CredentialStoreError::keychain(-25308));
    QVERIFY(!(CredentialStoreError::keychain(-25308) == CredentialStoreError::keychain(-25293)));
    QVERIFY(CredentialStoreError::invalidUTF8() == CredentialStoreError::invalidUTF8());
    QVERIFY(!(CredentialStoreError::protectedStorageInvalid() ==
              CredentialStoreError::protectedStorageUnavailable()));
    // Status 0 against another case shows that the case alone keeps them apart.
    QVERIFY(!(CredentialStoreError::keychain(0) == CredentialStoreError::invalidUTF8()));
}

void TestCredentialVocabulary::recoveryStatesCompareByIdentifier()
{
    using State = UnavailableLegacyRecoveryState;
    // An absent identifier differs from both a null and an empty QString, so presence counts, not
    // just the text.
    QCOMPARE(State::pending(std::nullopt), State::pending(std::nullopt));
    QVERIFY(!(State::pending(std::nullopt) == State::pending(QString())));
    QVERIFY(!(State::pending(std::nullopt) == State::pending(QString(""))));
    // With identifiers present, states compare by the identifier text.
    QCOMPARE(State::pending(QStringLiteral("d-1")), State::pending(QStringLiteral("d-1")));
    QVERIFY(!(State::pending(QStringLiteral("d-1")) == State::pending(QStringLiteral("d-2"))));
}

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestCredentialVocabulary)
#include "tst_credentialvocabulary.moc"
