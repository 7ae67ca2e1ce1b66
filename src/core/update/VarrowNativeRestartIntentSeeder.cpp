/*
 * Writes the runner's restart intent for an update transaction once the transaction binding, the
 * runner state directory and the update drain file have been checked. seed validates the
 * arguments, requires an owner-only folder, and loads any intent already stored for the candidate
 * build; an identical intent ends the call unless the drain must be proven. The drain must be a
 * private regular file naming this transaction and a plan digest; a new intent is then stamped
 * from the clock and written through a temporary file, fsync, rename and directory sync.
 */
#include "core/update/VarrowNativeRestartIntentSeeder.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/OwnerPrivateFile.h"
#include "core/runner/VarrowNativeRestartIntent.h"
#include "core/update/VarrowNativeRestartIntentStore.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowTransactionBinding.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow {

namespace {

const QString drainType = QStringLiteral("varrow.update-drain-binding.v1");

VarrowNubelError bindingInvalid()
{
    return VarrowNubelError::installFailed(
        QStringLiteral("Varrow native restart intent binding is invalid."));
}

VarrowNubelError stateNotPrivate()
{
    return VarrowNubelError::installFailed(
        QStringLiteral("Varrow runner state is not owner-private."));
}

VarrowNubelError drainNotPrivate()
{
    return VarrowNubelError::installFailed(
        QStringLiteral("Varrow update drain is not an owner-private regular file."));
}

VarrowNubelError drainNotExact()
{
    return VarrowNubelError::installFailed(
        QStringLiteral("Varrow has no exact durable update drain for this installation."));
}

// Exactly 64 lowercase hex characters: an uppercase letter or a 63-character string fails.
bool isPlanDigest(const QString& text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return pattern.match(text).hasMatch();
}

// lstat does not follow a final symbolic link, so a link in place of the directory or the drain is
// seen as a link and fails the type checks.
struct stat linkStatus(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        throw PosixError(errno, QStringLiteral("lstat %1").arg(path));
    }
    return status;
}

bool isPrivateRegularFile(const struct stat& status)
{
    // The mode must be exactly 0600, so 0644 and 0400 both fail; a link count of 1 rejects a file
    // that has a second hard link.
    return S_ISREG(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & 07777) == 0600 && status.st_nlink == 1;
}

} // namespace

VarrowNativeRestartIntentSeeder::VarrowNativeRestartIntentSeeder(VarrowInstallationPaths paths,
                                                                 Clock now)
    : m_paths(std::move(paths))
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{}

void VarrowNativeRestartIntentSeeder::seed(const QString& transactionID, qint64 installedBuild,
                                           qint64 candidateBuild,
                                           const std::optional<QString>& expectedPlanDigest,
                                           bool requireDrainValidation) const
{
    if (!isValidTransactionBinding(transactionID, installedBuild, candidateBuild) ||
        (expectedPlanDigest && !isPlanDigest(*expectedPlanDigest))) {
        throw bindingInvalid();
    }
    const QString& directory = m_paths.runnerStateDirectoryURL;
    requirePrivateDirectory(directory);

    // An intent counts as already in place only when its transaction id and both builds match; any
    // other stored intent is replaced once the drain passes.
    const auto existing = VarrowNativeRestartIntentStore::load(directory, candidateBuild);
    const bool matches = existing && existing->transactionID == transactionID &&
                         existing->installedBuild == installedBuild &&
                         existing->candidateBuild == candidateBuild;
    if (matches && !requireDrainValidation) {
        return;
    }

    const QByteArray drain = privateRegularFileData(directory + QLatin1Char('/') + drainFileName);
    // An oversized drain is treated as not exact and is never parsed.
    if (drain.size() > maxDrainBytes) {
        throw drainNotExact();
    }
    requireExactDrain(drain, transactionID, expectedPlanDigest);
    if (matches) {
        // The drain is proven; the intent already in place stays as it is, timestamps included.
        return;
    }

    // The accepted time and the expiry, requestWindowMilliseconds later, both come from this one
    // reading, so the window is exactly that long.
    const QDateTime now = m_now();
    if (!now.isValid()) {
        throw VarrowNubelError::installFailed(
            QStringLiteral("Varrow native restart intent clock is invalid."));
    }
    VarrowNativeRestartIntent intent;
    intent.type = VarrowNativeRestartIntent::documentType;
    intent.schemaVersion = 1;
    intent.transactionID = transactionID;
    intent.installedBuild = installedBuild;
    intent.candidateBuild = candidateBuild;
    intent.acceptedAt = iso8601::formatMilliseconds(now);
    intent.requestExpiresAt = iso8601::formatMilliseconds(now.addMSecs(requestWindowMilliseconds));
    writeIntent(json::canonical(intent.toJson()) + '\n');
}

void VarrowNativeRestartIntentSeeder::requirePrivateDirectory(const QString& path) const
{
    const struct stat status = linkStatus(path);
    // The directory must be a real directory owned by this user with mode exactly 0700, so a 0750
    // folder is refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 07777) != 0700) {
        throw stateNotPrivate();
    }
}

QByteArray VarrowNativeRestartIntentSeeder::privateRegularFileData(const QString& path) const
{
    if (!isPrivateRegularFile(linkStatus(path))) {
        throw drainNotPrivate();
    }
    // The checks are repeated on the opened descriptor, so the bytes are those of the file that
    // passed them. Reading stops one byte past the limit: enough to see that it is too large.
    const UniqueFd fd = files::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // The open used O_NOFOLLOW, so a link put at the path after the lstat fails, and O_NONBLOCK,
    // so a FIFO cannot block it.
    if (!isPrivateRegularFile(files::statOf(fd.get()))) {
        throw drainNotPrivate();
    }
    return files::readUpTo(fd.get(), maxDrainBytes);
}

void VarrowNativeRestartIntentSeeder::requireExactDrain(
    const QByteArray& bytes, const QString& transactionID,
    const std::optional<QString>& expectedPlanDigest) const
{
    QJsonObject object;
    try {
        object = json::parseObject(bytes);
    } catch (const json::DecodingError&) {
        // Valid JSON of another shape is a wrong drain; anything else is the reader's own error.
        bool isArray = false;
        try {
            json::parseArray(bytes);
            isArray = true;
        } catch (const json::DecodingError&) {
        }
        if (!isArray) {
            throw;
        }
        throw drainNotExact();
    }
    const QStringList keys = object.keys();
    const QSet<QString> expectedKeys{QStringLiteral("type"), QStringLiteral("transactionId"),
                                     QStringLiteral("planDigest"), QStringLiteral("begunAt")};
    // The keys must be exactly type, transactionId, planDigest and begunAt; a fifth key fails even
    // when the other four are right.
    if (QSet<QString>(keys.cbegin(), keys.cend()) != expectedKeys) {
        throw drainNotExact();
    }
    const auto text = [&object](const char* key) -> QString {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) {
            throw drainNotExact();
        }
        return value.toString();
    };
    if (text("type") != drainType || text("transactionId") != transactionID) {
        throw drainNotExact();
    }
    const QString planDigest = text("planDigest");
    // Without an expected digest any well-formed digest is accepted; with one, the drain's digest
    // must equal it.
    if (!isPlanDigest(planDigest) || (expectedPlanDigest && planDigest != *expectedPlanDigest)) {
        throw drainNotExact();
    }
    // begunAt must parse as ISO 8601 with fractional seconds allowed; its value is not compared
    // with any time.
    if (!iso8601::parse(text("begunAt"), iso8601::Fraction::allowed)) {
        throw drainNotExact();
    }
}

void VarrowNativeRestartIntentSeeder::writeIntent(const QByteArray& bytes) const
{
    const QString& directory = m_paths.runnerStateDirectoryURL;
    const QByteArray temporary =
        QFile::encodeName(directory + QLatin1Char('/') + temporaryFileName);
    const QByteArray target =
        QFile::encodeName(directory + QLatin1Char('/') + VarrowNativeRestartIntentStore::fileName);

    // A temporary file left by a crash goes first; if it cannot, nothing else is attempted.
    struct stat leftover {};
    // lstat is used so that a leftover link is itself removed, not its target.
    if (::lstat(temporary.constData(), &leftover) == 0 && ::unlink(temporary.constData()) != 0) {
        throw PosixError(errno, QStringLiteral("unlink %1").arg(temporaryFileName));
    }

    // From here on every exit tries to remove the temporary file; after the rename there is none.
    struct RemoveTemporary {
        const QByteArray& path;
        // The unlink's result is ignored, so cleanup never replaces the error being thrown.
        ~RemoveTemporary() { ::unlink(path.constData()); }
    } removeTemporary{temporary};

    // O_EXCL fails if anything appeared at the temporary name since the removal, so no existing
    // file is written into.
    UniqueFd fd = files::openFile(QFile::decodeName(temporary),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    files::writeAll(fd.get(), bytes, temporaryFileName);
    // fchmod sets the mode to exactly 0600, whatever the umask removed at creation.
    if (::fchmod(fd.get(), 0600) != 0) {
        throw PosixError(errno, QStringLiteral("fchmod %1").arg(temporaryFileName));
    }
    // The contents reach the disk before the rename, so after a crash the target name never points
    // at unflushed bytes.
    if (files::retryingFsync(fd.get()) != 0) {
        throw PosixError(errno, QStringLiteral("fsync %1").arg(temporaryFileName));
    }
    if (::close(fd.release()) != 0) {
        throw PosixError(errno, QStringLiteral("close %1").arg(temporaryFileName));
    }
    // rename replaces the old intent atomically: readers see either the old file or the complete
    // new one.
    if (::rename(temporary.constData(), target.constData()) != 0) {
        throw VarrowNubelError::installFailed(
            QStringLiteral("Varrow could not persist the native successor intent."));
    }
    // Flushing the directory makes the rename itself durable.
    syncDirectory(directory);
}

void VarrowNativeRestartIntentSeeder::syncDirectory(const QString& path) const
{
    int descriptor;
    // The open is retried while a signal interrupts it (EINTR); any other failure becomes an
    // install error.
    do {
        descriptor =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        throw VarrowNubelError::installFailed(
            QStringLiteral("Varrow could not open the runner state directory."));
    }
    const UniqueFd fd(descriptor);
    if (files::retryingFsync(fd.get()) != 0) {
        throw VarrowNubelError::installFailed(
            QStringLiteral("Varrow could not persist the native successor boundary."));
    }
}

} // namespace varrow
