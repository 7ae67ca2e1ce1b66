#pragma once

#include "base/Ed25519.h"

#include <QByteArray>
#include <QString>

namespace varrow::test {

// The team the test bundles are sealed for.
inline const char* const testTeamIdentifier = "TESTTEAM01";

// A small application bundle of the product as the self-update sees it.
struct TestBundle {
    qint64 build = 1;
    QString bundleIdentifier = QStringLiteral("com.brimfold.varrow");
    // Contents/MacOS/VarrowDesktop; by default it answers the health check with status 0.
    QByteArray desktopExecutable =
        "#!/bin/sh\n[ \"$1\" = --nubel-health-check ] && exit 0\nexit 1\n";
    bool withHelper = true;
    // Written as the installed identity document when set, instead of the default one.
    QByteArray identityDocument;
};

// Lays the bundle out at `path` (which must not exist): Contents/Info.plist, the two executables
// (mode 0755), a resource and
// Contents/Resources/VarrowRuntime/varrow/release/installed-identity.json for this build's platform
// and architecture. Fails the test on error.
void makeBundle(const QString& path, const TestBundle& bundle = {});

// Seals the bundle with `key` for `team`, as the signing tool does.
void sealBundle(const QString& path, const crypto::Ed25519PrivateKey& key,
                const QString& team = QString::fromLatin1(testTeamIdentifier),
                const QString& bundleIdentifier = QStringLiteral("com.brimfold.varrow"));

// makeBundle and sealBundle.
void makeSignedBundle(const QString& path, const crypto::Ed25519PrivateKey& key,
                      const TestBundle& bundle = {});

// The installed-identity document of a build for this platform.
QByteArray identityDocument(qint64 build);

} // namespace varrow::test
