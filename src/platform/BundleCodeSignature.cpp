/*
 * Seals an application bundle and checks such a seal. signBundle walks Contents/ without following
 * links, hashes each regular file into a JSON manifest, signs the manifest's exact bytes with
 * Ed25519 and writes both into Contents/CodeSignature/. check reverses this: it reads the two seal
 * files, parses the manifest strictly, verifies the signature, matches team and trusted key, then
 * walks Contents/ again and compares every file with its entry. Failures inside check are thrown
 * as CheckFailure with a status, and checkBundleSeal turns that or any std::exception into the
 * returned status. Signing and checking share walk and isExecutable, so both agree on which files
 * are sealed.
 */
#include "platform/BundleCodeSignature.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/OwnerPrivateFile.h"
#include "base/UniqueFd.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow::platform {

namespace {

// Must match exactly when reading; a manifest of another type fails as signatureDoesNotVerify.
const QString manifestType = QStringLiteral("varrow.bundle-signature.v1");
constexpr char signatureFolder[] = "CodeSignature";
constexpr char manifestName[] = "manifest.json";
constexpr char signatureName[] = "manifest.sig";
// 16 << 20 is 16 MiB, the largest manifest readSealFile accepts.
constexpr qint64 maximumManifestSize = 16 << 20;

// One manifest entry: the raw 32-byte digest decoded from hex, and whether any execute bit was set
// when the file was sealed.
struct SealedFile {
    QByteArray sha256;
    bool executable = false;
};

// Thrown inside the check to end it with a status.
struct CheckFailure {
    // A codesigning status; checkBundleSeal returns it unchanged.
    std::int32_t status;
};

[[noreturn]] void fail(std::int32_t status)
{
    throw CheckFailure{status};
}

using files::openAt;

// A file name that survives the trip to text and back, so that the manifest names it exactly.
std::optional<QString> textName(const QByteArray& name)
{
    const QString text = QFile::decodeName(name);
    // Bytes that do not decode back to themselves under the local file-name encoding are refused,
    // because the manifest stores text paths and the check compares text paths.
    if (QFile::encodeName(text) != name || text.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return text;
}

bool isExecutable(const struct stat& status)
{
    // Any of the owner, group or other execute bits counts: mode 0744 gives true, 0644 gives
    // false.
    return (status.st_mode & 0111) != 0;
}

// Every entry below `folder` that is not the seal itself. `visit` gets the relative path, an open
// descriptor and its status for each regular file; `refuse` is called with the relative path and
// reason of anything else that is not a folder.
template <typename Visit, typename Refuse>
void walk(int folder, const QString& prefix, bool topLevel, const Visit& visit,
          const Refuse& refuse)
{
    for (const QByteArray& name : files::folderEntries(folder)) {
        // Only the top-level CodeSignature folder is skipped; a nested folder of that name is
        // sealed like any other.
        if (topLevel && name == signatureFolder) {
            continue;
        }
        const auto text = textName(name);
        // An undecodable name still gets a readable path for the refusal message.
        const QString relative = prefix + text.value_or(QFile::decodeName(name));
        if (!text) {
            refuse(relative, QStringLiteral("has a name that cannot be sealed"));
            continue;
        }
        struct stat status {};
        // AT_SYMLINK_NOFOLLOW makes a link report as a link, so it is refused below instead of
        // being followed.
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            throw PosixError(errno, QStringLiteral("fstatat %1").arg(relative));
        }
        if (S_ISDIR(status.st_mode)) {
            const UniqueFd child = openAt(folder, name, O_RDONLY | O_DIRECTORY);
            if (!child) {
                throw PosixError(errno, QStringLiteral("open %1").arg(relative));
            }
            // The prefix grows by one slash per level, so paths read like Resources/icon.png with
            // no leading slash, the form isSealablePath accepts.
            walk(child.get(), relative + QLatin1Char('/'), false, visit, refuse);
        } else if (S_ISREG(status.st_mode)) {
            // O_NONBLOCK keeps the open from hanging if a FIFO was put in place after fstatat.
            const UniqueFd file = openAt(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            if (!file) {
                throw PosixError(errno, QStringLiteral("open %1").arg(relative));
            }
            const struct stat opened = files::statOf(file.get());
            // The entry may have been replaced between fstatat and open, so only the status of the
            // opened descriptor feeds the hash length and the executable bit.
            if (!S_ISREG(opened.st_mode)) {
                refuse(relative, QStringLiteral("changed while it was read"));
                continue;
            }
            visit(relative, file.get(), opened);
        } else if (S_ISLNK(status.st_mode)) {
            refuse(relative, QStringLiteral("is a symbolic link"));
        } else {
            refuse(relative, QStringLiteral("is not a regular file or folder"));
        }
    }
}

// Accepts only paths walk could produce: relative, no NUL, no empty, . or .. component, and not
// under the top-level CodeSignature folder. For example a//b splits into a, an empty part and b,
// and is refused.
bool isSealablePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        return false;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.first() == QLatin1String(signatureFolder)) {
        return false;
    }
    return std::none_of(parts.begin(), parts.end(), [](const QString& part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// The parsed manifest; files is keyed by the same relative path form that walk passes to visit.
struct Manifest {
    QString bundleIdentifier;
    QString teamIdentifier;
    QByteArray signingKey;
    QHash<QString, SealedFile> files;
};

// Strict reading: anything unexpected means the seal itself is damaged.
Manifest readManifest(const QByteArray& bytes)
{
    try {
        // Runs before the signature is verified, so it refuses anything unexpected; every decoding
        // error ends as signatureDoesNotVerify.
        const json::ObjectReader reader(json::parseObject(bytes), QStringLiteral("manifest"));
        if (reader.string(QStringLiteral("type")) != manifestType) {
            fail(codesigning::signatureDoesNotVerify);
        }
        Manifest manifest;
        manifest.bundleIdentifier = reader.string(QStringLiteral("bundleIdentifier"));
        manifest.teamIdentifier = reader.string(QStringLiteral("teamIdentifier"));
        const auto key = encoding::fromLowercaseHex(reader.string(QStringLiteral("signingKey")));
        // An Ed25519 public key is 32 bytes; any other length cannot verify.
        if (!key || key->size() != 32) {
            fail(codesigning::signatureDoesNotVerify);
        }
        manifest.signingKey = *key;
        for (const QJsonValue& value : reader.array(QStringLiteral("files"))) {
            const json::ObjectReader entry(json::toObject(value), QStringLiteral("file"));
            const QString path = entry.string(QStringLiteral("path"));
            const auto digest = encoding::fromLowercaseHex(entry.string(QStringLiteral("sha256")));
            // A repeated path is refused instead of letting a later entry overwrite an earlier
            // one.
            if (!isSealablePath(path) || !digest || digest->size() != 32 ||
                manifest.files.contains(path)) {
                fail(codesigning::signatureDoesNotVerify);
            }
            manifest.files.insert(path, {*digest, entry.boolean(QStringLiteral("executable"))});
        }
        return manifest;
    } catch (const json::DecodingError&) {
        fail(codesigning::signatureDoesNotVerify);
    }
}

// Reads one file of the seal: missing means unsigned, anything but a small regular file means
// the seal was tampered with.
QByteArray readSealFile(int folder, const char* name, qint64 limit)
{
    const UniqueFd fd = openAt(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        // ENOENT means no seal was ever made; any other open failure counts as a changed seal.
        fail(errno == ENOENT ? codesigning::unsignedCode : codesigning::sealedResourceChanged);
    }
    const struct stat status = files::statOf(fd.get());
    if (!S_ISREG(status.st_mode)) {
        fail(codesigning::sealedResourceChanged);
    }
    QByteArray bytes = files::readUpTo(fd.get(), limit);
    // A result longer than limit fails the check; the limit of 64 used for the signature is the
    // Ed25519 signature size.
    if (bytes.size() > limit) {
        fail(codesigning::signatureDoesNotVerify);
    }
    return bytes;
}

BundleSealCheck check(const QString& bundlePath, const QString& teamIdentifier,
                      const QList<QByteArray>& trustedKeys)
{
    const UniqueFd bundle = files::openFile(bundlePath, O_RDONLY | O_DIRECTORY);
    const UniqueFd contents = openAt(bundle.get(), "Contents", O_RDONLY | O_DIRECTORY);
    // A missing Contents or seal folder means the bundle was never signed; any other failure to
    // open counts as a changed seal.
    if (!contents) {
        fail(errno == ENOENT ? codesigning::unsignedCode : codesigning::sealedResourceChanged);
    }
    const UniqueFd seal = openAt(contents.get(), signatureFolder, O_RDONLY | O_DIRECTORY);
    if (!seal) {
        fail(errno == ENOENT ? codesigning::unsignedCode : codesigning::sealedResourceChanged);
    }
    const QByteArray manifestBytes = readSealFile(seal.get(), manifestName, maximumManifestSize);
    const QByteArray signature = readSealFile(seal.get(), signatureName, 64);
    // The seal folder may hold only the two seal files; any extra name is a change.
    for (const QByteArray& name : files::folderEntries(seal.get())) {
        if (name != manifestName && name != signatureName) {
            fail(codesigning::sealedResourceChanged);
        }
    }

    const Manifest manifest = readManifest(manifestBytes);
    // The signature is checked against the key named in the manifest itself, and only afterwards
    // is that key matched against trustedKeys, so a correctly signed bundle from an unknown key or
    // team reports requirementNotMet instead of signatureDoesNotVerify.
    if (!crypto::ed25519Verify(manifest.signingKey, manifestBytes, signature)) {
        fail(codesigning::signatureDoesNotVerify);
    }
    if (manifest.teamIdentifier != teamIdentifier || !trustedKeys.contains(manifest.signingKey)) {
        fail(codesigning::requirementNotMet);
    }

    // Nothing but Contents may sit at the bundle root.
    for (const QByteArray& name : files::folderEntries(bundle.get())) {
        if (name != "Contents") {
            fail(codesigning::sealedResourceChanged);
        }
    }
    QSet<QString> seen;
    walk(
        contents.get(), QString(), true,
        [&](const QString& path, int fd, const struct stat& status) {
            // A file absent from the manifest, or one whose execute bit or digest differs from its
            // entry, fails; the digest is taken from the descriptor walk opened.
            const auto sealed = manifest.files.constFind(path);
            if (sealed == manifest.files.cend() || sealed->executable != isExecutable(status) ||
                crypto::sha256Of(fd, status.st_size) != sealed->sha256) {
                fail(codesigning::sealedResourceChanged);
            }
            seen.insert(path);
        },
        [](const QString&, const QString&) { fail(codesigning::sealedResourceChanged); });
    // Each visited path was found in the manifest, so seen is a subset of its keys and equal sizes
    // mean no listed file is missing: three listed files with two on disk give 2 != 3 and fail.
    if (seen.size() != manifest.files.size()) {
        fail(codesigning::sealedResourceChanged);
    }
    return {codesigning::valid, manifest.bundleIdentifier};
}

} // namespace

BundleSigningError::BundleSigningError(const QString& detail)
    : Error(detail, detail)
{}

void signBundle(const QString& bundlePath, const crypto::Ed25519PrivateKey& key,
                const QString& teamIdentifier, const QString& bundleIdentifier)
{
    const UniqueFd bundle = files::openFile(bundlePath, O_RDONLY | O_DIRECTORY);
    // The seal covers only Contents, so signing refuses anything else at the bundle root, the same
    // rule the check applies.
    for (const QByteArray& name : files::folderEntries(bundle.get())) {
        if (name != "Contents") {
            throw BundleSigningError(QStringLiteral("%1 lies outside Contents and cannot be sealed")
                                         .arg(QFile::decodeName(name)));
        }
    }
    const QString contentsPath = bundlePath + QStringLiteral("/Contents");
    // O_NOFOLLOW refuses a Contents that is itself a symbolic link.
    const UniqueFd contents = files::openFile(contentsPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);

    QJsonArray sealed;
    // walk skips the top-level CodeSignature folder, so an earlier seal is not listed in the new
    // manifest; any link or special file aborts signing with BundleSigningError.
    walk(
        contents.get(), QString(), true,
        [&](const QString& path, int fd, const struct stat& status) {
            sealed.append(QJsonObject{
                {QStringLiteral("path"), path},
                {QStringLiteral("sha256"), encoding::hex(crypto::sha256Of(fd, status.st_size))},
                {QStringLiteral("executable"), isExecutable(status)},
            });
        },
        [](const QString& path, const QString& reason) {
            throw BundleSigningError(QStringLiteral("%1 %2").arg(path, reason));
        });

    const QJsonObject manifest{
        {QStringLiteral("type"), manifestType},
        {QStringLiteral("bundleIdentifier"), bundleIdentifier},
        {QStringLiteral("teamIdentifier"), teamIdentifier},
        {QStringLiteral("signingKey"), encoding::hex(key.publicKey())},
        {QStringLiteral("files"), sealed},
    };
    // These exact bytes, trailing newline included, are both written and signed, so the check
    // verifies the file as stored.
    const QByteArray manifestBytes = json::write(manifest, json::Style::pretty) + '\n';

    const QString sealPath = contentsPath + QLatin1Char('/') + QLatin1String(signatureFolder);
    struct stat status {};
    // lstat keeps a link named CodeSignature from being taken for a folder.
    if (::lstat(QFile::encodeName(sealPath).constData(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw BundleSigningError(QStringLiteral("Contents/CodeSignature is not a folder"));
        }
        const UniqueFd seal = files::openFile(sealPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        // Old seal files are removed first, because the check fails on any name in the seal folder
        // besides the two it expects; unlinkat without AT_REMOVEDIR fails on a subfolder.
        for (const QByteArray& name : files::folderEntries(seal.get())) {
            if (::unlinkat(seal.get(), name.constData(), 0) != 0) {
                throw PosixError(errno, QStringLiteral("remove Contents/CodeSignature/%1")
                                            .arg(QFile::decodeName(name)));
            }
        }
    } else if (::mkdir(QFile::encodeName(sealPath).constData(), 0755) != 0) {
        throw PosixError(errno, QStringLiteral("mkdir %1").arg(sealPath));
    }
    files::replaceFileAtomically(sealPath + QLatin1Char('/') + QLatin1String(manifestName),
                                 manifestBytes, 0644);
    files::replaceFileAtomically(sealPath + QLatin1Char('/') + QLatin1String(signatureName),
                                 key.sign(manifestBytes), 0644);
}

BundleSealCheck checkBundleSeal(const QString& bundlePath, const QString& teamIdentifier,
                                const QList<QByteArray>& trustedKeys)
{
    try {
        return check(bundlePath, teamIdentifier, trustedKeys);
    } catch (const CheckFailure& failure) {
        return {failure.status, QString()};
    } catch (const std::exception&) {
        // An unreadable part of the bundle cannot be shown to match its seal.
        return {codesigning::sealedResourceChanged, QString()};
    }
}

} // namespace varrow::platform
