/*
 * Checks two groups of free functions. VarrowLocalNamespace builds the prefix for keychain service
 * names and stored-defaults keys from an optional application identifier. VarrowRuntimeMode uses
 * the identifier, environment and arguments to decide four things: whether the app runs as a
 * static preview, which preview lifecycle and fixture it shows, and whether support settings are
 * on. Every slot is data-driven, with rows built around exact matching: letter case, trailing
 * spaces, suffixes, repeated arguments, and switches with or without a value. In the rows, only
 * the exact preview identifier turns on preview mode, and the lifecycle and fixture functions
 * return nothing outside it.
 */
#include "core/domain/VarrowLocalNamespace.h"
#include "core/domain/VarrowRuntimeMode.h"

#include <QtTest>

using namespace varrow;
namespace Mode = VarrowRuntimeMode;

using Identifier = std::optional<QString>;
using Environment = QMap<QString, QString>;
using Lifecycle = std::optional<Mode::StaticPreviewLifecycle>;
using Fixture = std::optional<Mode::StaticPreviewFixture>;
// Aliases let these types be declared as metatypes and used as data columns, because the macro
// cannot take a type whose name contains a comma.
Q_DECLARE_METATYPE(Identifier)
Q_DECLARE_METATYPE(Environment)
Q_DECLARE_METATYPE(Lifecycle)
Q_DECLARE_METATYPE(Fixture)

namespace {

// Program path used as the first argument. Some rows place it later to show that the argument
// functions ignore position.
const QString program =
    QStringLiteral("/home/u/Applications/Varrow.app/Contents/MacOS/VarrowDesktop");
const Identifier preview = QStringLiteral("com.brimfold.varrow.preview");
const Identifier production = QStringLiteral("com.brimfold.varrow");
// Environment asking for the signed-out preview. Rows pair it with arguments to show when
// arguments take precedence.
const Environment signedOutEnvironment = {
    {QStringLiteral("VARROW_UI_PREVIEW"), QStringLiteral("signed-out")}};

} // namespace

class TestNamespace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namespaceName_data();
    void namespaceName();
    void staticPreview_data();
    void staticPreview();
    void supportSettings_data();
    void supportSettings();
    void previewLifecycle_data();
    void previewLifecycle();
    void previewFixture_data();
    void previewFixture();
    void rawValues();
};

void TestNamespace::namespaceName_data()
{
    // An absent identifier and an empty one both fall back to a development prefix. Any other
    // identifier is used verbatim, with its case and spaces, and .desktop is appended.
    QTest::addColumn<Identifier>("identifier");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << Identifier()
                            << QStringLiteral("com.brimfold.varrow.development.desktop");
    QTest::newRow("empty") << Identifier(QString())
                           << QStringLiteral("com.brimfold.varrow.development.desktop");
    QTest::newRow("production") << production << QStringLiteral("com.brimfold.varrow.desktop");
    QTest::newRow("preview") << preview << QStringLiteral("com.brimfold.varrow.preview.desktop");
    QTest::newRow("production in upper case") << Identifier(QStringLiteral("COM.BRIMFOLD.VARROW"))
                                              << QStringLiteral("COM.BRIMFOLD.VARROW.desktop");
    QTest::newRow("production with a trailing space")
        << Identifier(QStringLiteral("com.brimfold.varrow "))
        << QStringLiteral("com.brimfold.varrow .desktop");
    QTest::newRow("one space") << Identifier(QStringLiteral(" ")) << QStringLiteral(" .desktop");
    QTest::newRow("other") << Identifier(QStringLiteral("org.example.fork"))
                           << QStringLiteral("org.example.fork.desktop");
}

void TestNamespace::namespaceName()
{
    QFETCH(Identifier, identifier);
    QFETCH(QString, expected);
    // keychainService and prefix give the same string, and defaultsKey joins the prefix and the
    // key with a dot.
    QCOMPARE(VarrowLocalNamespace::keychainService(identifier), expected);
    QCOMPARE(VarrowLocalNamespace::prefix(identifier), expected);
    QCOMPARE(VarrowLocalNamespace::defaultsKey(QStringLiteral("metadata.v0"), identifier),
             expected + QStringLiteral(".metadata.v0"));
    QCOMPARE(VarrowLocalNamespace::defaultsKey(QStringLiteral("configuration.v0"), identifier),
             expected + QStringLiteral(".configuration.v0"));
}

void TestNamespace::staticPreview_data()
{
    // In these rows the result follows the identifier only. It needs an exact, case-sensitive
    // match with no suffix, and the production identifier stays off even when the environment and
    // arguments ask for a preview.
    QTest::addColumn<Identifier>("identifier");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("expected");
    QTest::newRow("preview, nothing else") << preview << Environment() << QStringList() << true;
    QTest::newRow("production asking for a preview")
        << production << signedOutEnvironment
        << QStringList{program, QStringLiteral("--ui-preview=paired")} << false;
    QTest::newRow("unbundled") << Identifier() << Environment() << QStringList{program} << false;
    QTest::newRow("preview in upper case")
        << Identifier(QStringLiteral("com.brimfold.varrow.PREVIEW")) << Environment()
        << QStringList() << false;
    QTest::newRow("preview with a suffix")
        << Identifier(QStringLiteral("com.brimfold.varrow.preview.x")) << Environment()
        << QStringList() << false;
}

void TestNamespace::staticPreview()
{
    QFETCH(Identifier, identifier);
    QFETCH(Environment, environment);
    QFETCH(QStringList, arguments);
    QFETCH(bool, expected);
    QCOMPARE(Mode::isStaticPreview(identifier, environment, arguments), expected);
}

void TestNamespace::supportSettings_data()
{
    // The switch counts in any position, first included, but only as the exact lowercase token.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << QStringList() << false;
    QTest::newRow("program only") << QStringList{program} << false;
    QTest::newRow("switch") << QStringList{program, QStringLiteral("--support-settings")} << true;
    QTest::newRow("switch first") << QStringList{QStringLiteral("--support-settings"), program}
                                  << true;
    QTest::newRow("switch among others")
        << QStringList{program, QStringLiteral("--ui-preview=paired"),
                       QStringLiteral("--support-settings"), QStringLiteral("x")}
        << true;
    // A value after = makes it a different argument, so the switch is not found.
    QTest::newRow("switch with a value")
        << QStringList{program, QStringLiteral("--support-settings=1")} << false;
    QTest::newRow("switch in upper case")
        << QStringList{program, QStringLiteral("--SUPPORT-SETTINGS")} << false;
}

void TestNamespace::supportSettings()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, expected);
    QCOMPARE(Mode::supportSettingsEnabled(arguments), expected);
}

void TestNamespace::previewLifecycle_data()
{
    using L = Mode::StaticPreviewLifecycle;
    QTest::addColumn<Identifier>("identifier");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Lifecycle>("expected");
    const QString paired = QStringLiteral("--ui-preview=paired");
    const QString signedOut = QStringLiteral("--ui-preview=signed-out");
    // Outside preview mode no lifecycle is returned, whatever the environment or arguments ask
    // for.
    QTest::newRow("not a preview")
        << production << signedOutEnvironment << QStringList{program, signedOut} << Lifecycle();
    QTest::newRow("unbundled") << Identifier() << Environment() << QStringList{program}
                               << Lifecycle();
    // With nothing given the preview shows paired. The environment gives signedOut only for the
    // exact lowercase value, and anything else falls back to paired.
    QTest::newRow("nothing given")
        << preview << Environment() << QStringList() << Lifecycle(L::paired);
    QTest::newRow("environment signed out")
        << preview << signedOutEnvironment << QStringList{program} << Lifecycle(L::signedOut);
    QTest::newRow("environment other value")
        << preview
        << Environment{{QStringLiteral("VARROW_UI_PREVIEW"), QStringLiteral("Signed-Out")}}
        << QStringList{program} << Lifecycle(L::paired);
    QTest::newRow("environment empty value")
        << preview << Environment{{QStringLiteral("VARROW_UI_PREVIEW"), QString()}}
        << QStringList{program} << Lifecycle(L::paired);
    // A single --ui-preview= argument overrides the environment. Exactly paired gives paired, and
    // any other value, whether empty or in another case, gives signedOut.
    QTest::newRow("one argument paired beats the environment")
        << preview << signedOutEnvironment << QStringList{program, paired} << Lifecycle(L::paired);
    QTest::newRow("one argument signed out")
        << preview << Environment() << QStringList{program, signedOut} << Lifecycle(L::signedOut);
    QTest::newRow("one argument empty")
        << preview << Environment() << QStringList{program, QStringLiteral("--ui-preview=")}
        << Lifecycle(L::signedOut);
    QTest::newRow("one argument other value")
        << preview << Environment() << QStringList{program, QStringLiteral("--ui-preview=Paired")}
        << Lifecycle(L::signedOut);
    // More than one --ui-preview= argument gives signedOut even when every one says paired,
    // wherever the program path sits among them.
    QTest::newRow("two arguments both paired")
        << preview << Environment() << QStringList{program, paired, paired}
        << Lifecycle(L::signedOut);
    QTest::newRow("three arguments")
        << preview << Environment() << QStringList{paired, program, paired, paired}
        << Lifecycle(L::signedOut);
    // A bare --ui-preview followed by a separate paired does not give paired, so the following
    // argument is not taken as its value.
    QTest::newRow("switch without =")
        << preview << signedOutEnvironment
        << QStringList{program, QStringLiteral("--ui-preview"), QStringLiteral("paired")}
        << Lifecycle(L::signedOut);
    // The fixture switch starts with the same letters but is a different switch, so it does not
    // count as a lifecycle argument.
    QTest::newRow("fixture argument does not count")
        << preview << Environment()
        << QStringList{program, QStringLiteral("--ui-preview-fixture=remote-approval")}
        << Lifecycle(L::paired);
}

void TestNamespace::previewLifecycle()
{
    QFETCH(Identifier, identifier);
    QFETCH(Environment, environment);
    QFETCH(QStringList, arguments);
    QFETCH(Lifecycle, expected);
    QCOMPARE(Mode::staticPreviewLifecycle(identifier, environment, arguments), expected);
}

void TestNamespace::previewFixture_data()
{
    // A fixture is returned only in preview mode for exactly one fixture argument with a known
    // value. A repeat, an unknown value or a non-preview identifier gives none.
    QTest::addColumn<Identifier>("identifier");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Fixture>("expected");
    const QString remote = QStringLiteral("--ui-preview-fixture=remote-approval");
    QTest::newRow("one in the preview") << preview << QStringList{program, remote}
                                        << Fixture(Mode::StaticPreviewFixture::remoteApproval);
    QTest::newRow("twice") << preview << QStringList{program, remote, remote} << Fixture();
    QTest::newRow("other value") << preview
                                 << QStringList{program,
                                                QStringLiteral("--ui-preview-fixture=remote")}
                                 << Fixture();
    QTest::newRow("none") << preview << QStringList{program} << Fixture();
    QTest::newRow("production") << production << QStringList{program, remote} << Fixture();
    QTest::newRow("unbundled") << Identifier() << QStringList{program, remote} << Fixture();
}

void TestNamespace::previewFixture()
{
    QFETCH(Identifier, identifier);
    QFETCH(QStringList, arguments);
    QFETCH(Fixture, expected);
    // The environment is never consulted.
    QCOMPARE(Mode::staticPreviewFixture(identifier, {}, arguments), expected);
    // The second call sets a fixture environment variable, and the answer must match the first
    // call.
    QCOMPARE(Mode::staticPreviewFixture(
                 identifier,
                 {{QStringLiteral("VARROW_UI_PREVIEW_FIXTURE"), QStringLiteral("remote-approval")}},
                 arguments),
             expected);
}

void TestNamespace::rawValues()
{
    // Raw values are the hyphenated lowercase spellings used in arguments. The camel-case and
    // underscore forms give an empty optional, so matching is exact.
    QCOMPARE(fromRawValue<Mode::StaticPreviewLifecycle>(u"signed-out"),
             Mode::StaticPreviewLifecycle::signedOut);
    QCOMPARE(fromRawValue<Mode::StaticPreviewLifecycle>(u"paired"),
             Mode::StaticPreviewLifecycle::paired);
    QVERIFY(!fromRawValue<Mode::StaticPreviewLifecycle>(u"signedOut"));
    QCOMPARE(fromRawValue<Mode::StaticPreviewFixture>(u"remote-approval"),
             Mode::StaticPreviewFixture::remoteApproval);
    QVERIFY(!fromRawValue<Mode::StaticPreviewFixture>(u"remote_approval"));
}

QTEST_GUILESS_MAIN(TestNamespace)
#include "tst_namespace.moc"
