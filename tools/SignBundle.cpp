// varrow-sign-bundle: seals an application bundle folder for the self-update's signature check.
//
//   varrow-sign-bundle [--team TEAM] --key KEY.pem BUNDLE.app
//   varrow-sign-bundle generate-key KEY.pem
//   varrow-sign-bundle public-key KEY.pem
//
// The first form writes Contents/CodeSignature/manifest.json and manifest.sig, naming the bundle
// identifier of Contents/Info.plist and the team (default: the build's team). generate-key writes
// a new Ed25519 key (PEM, mode 0600, never over an existing file) and, like public-key, prints the
// raw public key as 64 hex digits: the form VARROW_TRUSTED_RELEASE_KEYS lists.

#include "base/Ed25519.h"
#include "base/Encoding.h"
#include "base/OwnerPrivateFile.h"
#include "platform/BundleCodeSignature.h"
#include "platform/InfoPropertyList.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace varrow;

namespace {

constexpr qint64 maximumKeySize = 16384;

int usage()
{
    std::fputs("usage: varrow-sign-bundle [--team TEAM] --key KEY.pem BUNDLE.app\n"
               "       varrow-sign-bundle generate-key KEY.pem\n"
               "       varrow-sign-bundle public-key KEY.pem\n",
               stderr);
    return 2;
}

void print(FILE* stream, const QString& text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
}

crypto::Ed25519PrivateKey readKey(const QString& path)
{
    // The key is a secret of the team: it must be private to its owner.
    files::Requirements requirements;
    requirements.ownedByCurrentUser = false;
    requirements.maxSize = maximumKeySize;
    requirements.nonEmpty = true;
    return crypto::Ed25519PrivateKey::fromPem(files::readOwnerPrivateFile(path, requirements));
}

int generateKey(const QString& path)
{
    const crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
    const QByteArray pem = key.pem();
    UniqueFd fd = files::openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (::write(fd.get(), pem.constData(), std::size_t(pem.size())) != pem.size() ||
        ::fsync(fd.get()) != 0) {
        throw PosixError(errno, QStringLiteral("write %1").arg(path));
    }
    print(stdout, encoding::hex(key.publicKey()));
    return 0;
}

int sign(const QString& keyPath, const QString& team, const QString& bundlePath)
{
    const QString bundle = QDir::cleanPath(QDir::current().absoluteFilePath(bundlePath));
    const auto identifier =
        platform::InfoPropertyList::read(bundle + QStringLiteral("/Contents/Info.plist"))
            .string(QStringLiteral("CFBundleIdentifier"));
    if (!identifier || identifier->isEmpty()) {
        print(stderr, QStringLiteral("varrow-sign-bundle: %1 has no CFBundleIdentifier in "
                                     "Contents/Info.plist")
                          .arg(bundle));
        return 1;
    }
    platform::signBundle(bundle, readKey(keyPath), team, *identifier);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QFile::decodeName(argv[i]));
    }
    try {
        if (arguments.size() == 2 && arguments[0] == QLatin1String("generate-key")) {
            return generateKey(arguments[1]);
        }
        if (arguments.size() == 2 && arguments[0] == QLatin1String("public-key")) {
            print(stdout, encoding::hex(readKey(arguments[1]).publicKey()));
            return 0;
        }
        QString team = QStringLiteral(VARROW_TEAM_IDENTIFIER);
        QString key;
        QString bundle;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString& argument = arguments[i];
            if ((argument == QLatin1String("--team") || argument == QLatin1String("--key")) &&
                i + 1 < arguments.size()) {
                (argument == QLatin1String("--team") ? team : key) = arguments[++i];
            } else if (!argument.startsWith(QLatin1Char('-')) && bundle.isEmpty()) {
                bundle = argument;
            } else {
                return usage();
            }
        }
        if (key.isEmpty() || bundle.isEmpty() || team.isEmpty()) {
            return usage();
        }
        return sign(key, team, bundle);
    } catch (const std::exception& error) {
        print(stderr,
              QStringLiteral("varrow-sign-bundle: %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
}
