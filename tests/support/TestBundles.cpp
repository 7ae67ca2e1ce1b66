/*
 * Builds fake application bundles on disk for self-update tests. makeBundle lays out the folder
 * tree and writes each file with a fixed mode; identityDocument supplies the default
 * installed-identity JSON; sealBundle signs a finished tree through the platform signing code.
 * makeSignedBundle calls makeBundle, then sealBundle, so every file exists before the signing step
 * sees the tree.
 */
#include "support/TestBundles.h"

#include "base/JsonWriter.h"
#include "core/update/VarrowNubelTrust.h"
#include "platform/BundleCodeSignature.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QJsonObject>
#include <QtTest>

namespace varrow::test {

QByteArray identityDocument(qint64 build)
{
    // Version and build move together: build 7 gives version "1.7.0" and build 7. Platform and
    // architecture come from the running build's release rules, so the document matches this
    // machine.
    return json::write(QJsonObject{
        {QStringLiteral("productId"), QStringLiteral("varrow")},
        {QStringLiteral("appId"), QStringLiteral("com.brimfold.varrow")},
        {QStringLiteral("packageId"), QStringLiteral("com.brimfold.varrow")},
        {QStringLiteral("version"), QStringLiteral("1.%1.0").arg(build)},
        {QStringLiteral("build"), build},
        {QStringLiteral("channel"), QStringLiteral("stable")},
        {QStringLiteral("platform"), VarrowNubelTrust::releasePlatform()},
        {QStringLiteral("architecture"), VarrowNubelTrust::releaseArchitecture()},
        {QStringLiteral("updaterVersion"), QStringLiteral("1.0.0")},
    });
}

void makeBundle(const QString& path, const TestBundle& bundle)
{
    // The path must not exist yet, so files of another bundle cannot end up in this one. A failed
    // check returns from makeBundle and fails the test.
    QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    const QString contents = path + QStringLiteral("/Contents");
    const QString release = contents + QStringLiteral("/Resources/VarrowRuntime/varrow/release");
    // mkpath also creates Contents and Resources on the way, so these two calls build the whole
    // tree.
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
    QVERIFY(QDir().mkpath(release));
    // The identifier and build in Info.plist come straight from the TestBundle. They are set
    // independently of the identity document written below.
    writeFile(contents + QStringLiteral("/Info.plist"),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\">\n<dict>\n"
                             "  <key>CFBundleIdentifier</key><string>%1</string>\n"
                             "  <key>CFBundleVersion</key><string>%2</string>\n"
                             "</dict>\n</plist>\n")
                  .arg(bundle.bundleIdentifier)
                  .arg(bundle.build)
                  .toUtf8(),
              0644);
    writeFile(contents + QStringLiteral("/MacOS/VarrowDesktop"), bundle.desktopExecutable, 0755);
    // The helper script is written only when withHelper is set, so a test can build a bundle
    // without it.
    if (bundle.withHelper) {
        QVERIFY(QDir().mkpath(contents + QStringLiteral("/Helpers")));
        writeFile(contents + QStringLiteral("/Helpers/VarrowNubelHelper"), "#!/bin/sh\nexit 0\n",
                  0755);
    }
    // brand.txt records the build number, so bundles of different builds differ in file contents
    // as well as in metadata.
    writeFile(contents + QStringLiteral("/Resources/brand.txt"),
              QStringLiteral("build %1\n").arg(bundle.build).toUtf8(), 0644);
    // A default-constructed identityDocument is null and selects the generated document. An empty
    // but non-null one is written as it is.
    writeFile(release + QStringLiteral("/installed-identity.json"),
              bundle.identityDocument.isNull() ? identityDocument(bundle.build)
                                               : bundle.identityDocument,
              0644);
}

void sealBundle(const QString& path, const crypto::Ed25519PrivateKey& key, const QString& team,
                const QString& bundleIdentifier)
{
    platform::signBundle(path, key, team, bundleIdentifier);
}

void makeSignedBundle(const QString& path, const crypto::Ed25519PrivateKey& key,
                      const TestBundle& bundle)
{
    makeBundle(path, bundle);
    // The bundle is sealed for the test team and for the bundle's own identifier, which may differ
    // from the default one.
    sealBundle(path, key, QString::fromLatin1(testTeamIdentifier), bundle.bundleIdentifier);
}

} // namespace varrow::test
