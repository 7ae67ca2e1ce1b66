/*
 * Lists and removes emergency invocation results queued as JSON files in a private folder inside
 * the runner's state folder. listing checks both folders, walks the entries in byte order and
 * reads each JSON file. It reads through a descriptor that must match the file it lstat'ed, then
 * decodes the item and checks it against the device, authorities and invocations the caller
 * reports. A bad file goes into the skipped list instead of ending the walk. Each returned result
 * carries its device and inode, which removeAfterSuccessfulPost checks again before unlinking, so
 * a file swapped in after listing is left in place.
 */
#include "core/credentials/EmergencyResultQueue.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/OwnerPrivateFile.h"
#include "base/RecordEquality.h"
#include "base/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varrow {

namespace {

using QueueError = EmergencyResultQueueError;
using Kind = EmergencyResultQueueError::Kind;

// Folders must have exactly 0700 and files exactly 0600; a looser or a stricter mode is refused.
constexpr mode_t queueDirectoryMode = 0700;
constexpr mode_t queueFileMode = 0600;

// Compares by canonical equivalence, so differently composed Unicode forms of the same text match
// in every rule below.
bool same(const QString& a, const QString& b)
{
    return text::canonicallyEquivalent(a, b);
}

// lstat(2); the errno on failure.
std::optional<struct stat> linkStatus(const QString& path, int& error)
{
    struct stat status {};
    // lstat does not follow a final symbolic link, so a link is judged as the link itself.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        error = errno;
        return std::nullopt;
    }
    return status;
}

// Turns a failed lstat into unsafeFile, keeping the POSIX error's message as the detail.
QueueError statusFailure(int error, const QString& path)
{
    return QueueError(
        Kind::unsafeFile,
        QString::fromUtf8(PosixError(error, QStringLiteral("lstat %1").arg(path)).what()));
}

QString describe(files::Violation violation, const QString& path)
{
    return QString::fromUtf8(files::UnsafeFileError(violation, path).what());
}

// A queue file: a regular file of the current user with one link and permission bits exactly
// 0600 (a stricter mode is refused as well), then no larger than `maxSize` when given.
std::optional<files::Violation> queueFileViolation(const struct stat& status,
                                                   std::optional<qint64> maxSize)
{
    files::Requirements requirements;
    // Forbidding every bit outside 0600 refuses group, other, execute, setuid and sticky bits.
    requirements.forbiddenModeBits = 07777 & ~queueFileMode;
    if (const auto violation = files::firstViolation(status, requirements)) {
        return violation;
    }
    // Catches modes that lack bits. For example, 0400 has no forbidden bit but differs from 0600,
    // so it is reported as looseMode.
    if ((status.st_mode & 07777) != queueFileMode) {
        return files::Violation::looseMode;
    }
    // With no maxSize the size is not checked here; readResult compares it to its own limit.
    if (maxSize && status.st_size > *maxSize) {
        return files::Violation::tooLarge;
    }
    return std::nullopt;
}

// The state folder must be a directory as lstat sees it, so a link in its place fails. Any lstat
// failure, ENOENT included, throws unsafeFile.
void checkStateDirectory(const QString& path)
{
    int error = 0;
    const auto status = linkStatus(path, error);
    if (!status) {
        throw statusFailure(error, path);
    }
    files::Requirements requirements;
    requirements.directory = true;
    requirements.forbiddenModeBits = 0; // the runner decides who may enter its state folder
    if (const auto violation = files::firstViolation(*status, requirements)) {
        throw QueueError(Kind::unsafeDirectory, describe(*violation, path));
    }
}

void checkQueueDirectory(const struct stat& status, const QString& path)
{
    files::Requirements requirements;
    requirements.directory = true;
    // Every bit outside 0700 is forbidden; the exact-mode test below then refuses a stricter mode
    // such as 0500.
    requirements.forbiddenModeBits = 07777 & ~queueDirectoryMode;
    if (const auto violation = files::firstViolation(status, requirements)) {
        throw QueueError(Kind::unsafeDirectory, describe(*violation, path));
    }
    if ((status.st_mode & 07777) != queueDirectoryMode) {
        throw QueueError(Kind::unsafeDirectory, QStringLiteral("%1 is not mode 0700").arg(path));
    }
}

// Lets unique_ptr close the DIR handle on every exit, including the throws inside the loop.
struct DirectoryClose {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The entry names of a folder in ascending byte order, "." and ".." included.
std::vector<QByteArray> entryNames(const QString& path)
{
    std::unique_ptr<DIR, DirectoryClose> directory(::opendir(QFile::encodeName(path).constData()));
    if (!directory) {
        throw PosixError(errno, QStringLiteral("opendir %1").arg(path));
    }
    std::vector<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is cleared first to tell
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0) {
                throw PosixError(errno, QStringLiteral("readdir %1").arg(path));
            }
            break;
        }
        names.emplace_back(entry->d_name);
    }
    // Sorting gives a fixed processing order, since readdir returns entries in whatever order the
    // file system keeps them.
    std::sort(names.begin(), names.end());
    return names;
}

// The file whose link status was taken: opened without following a link, checked again through
// the descriptor (same device and inode, same rules) and read within the size limit.
QByteArray securelyRead(const QString& path, const struct stat& expected, qint64 maximumBytes)
{
    UniqueFd fd;
    struct stat opened {};
    try {
        // O_NOFOLLOW makes the open fail if a link was swapped in after the lstat. O_NONBLOCK
        // keeps a FIFO put in its place from blocking the open.
        fd = files::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        opened = files::statOf(fd.get());
    } catch (const PosixError& error) {
        throw QueueError(Kind::unsafeFile, QString::fromUtf8(error.what()));
    }
    // A different device or inode means the path now names another file than the one lstat
    // checked.
    if (opened.st_dev != expected.st_dev || opened.st_ino != expected.st_ino) {
        throw QueueError(Kind::unsafeFile, QStringLiteral("%1 was replaced").arg(path));
    }
    // The rules are checked again on the opened file, because mode, owner or size could have
    // changed after the lstat.
    if (const auto violation = queueFileViolation(opened, maximumBytes)) {
        throw QueueError(Kind::unsafeFile, describe(*violation, path));
    }
    const QByteArray bytes = files::readUpTo(fd.get(), maximumBytes);
    // The descriptor's size passed the limit, so reading more bytes than the limit means the file
    // grew during the read.
    if (bytes.size() > maximumBytes) {
        throw QueueError(Kind::itemTooLarge, QStringLiteral("%1 grew while read").arg(path));
    }
    return bytes;
}

// The rule number in the message tells which check of validate refused the file.
[[noreturn]] void refuse(int rule, const QString& fileName)
{
    throw QueueError(Kind::invalidItem,
                     QStringLiteral("%1 breaks rule %2").arg(fileName).arg(rule));
}

bool isPostableOutcome(const QString& outcome)
{
    return same(outcome, QStringLiteral("succeeded")) || same(outcome, QStringLiteral("failed")) ||
           same(outcome, QStringLiteral("cancelled"));
}

// Measures the canonical JSON encoding of the opaque result; a value that cannot be encoded counts
// as over the limit.
bool fitsOpaqueResultLimit(const JSONValue& value)
{
    try {
        return json::canonical(value.toJson()).size() <=
               EmergencyResultQueue::maximumOpaqueResultBytes;
    } catch (const json::EncodingError&) {
        return false;
    }
}

// The rules that bind a queued result to the exact invocation and authority the bridge reports.
void validate(const EmergencySignerQueueItem& item, const QString& fileName,
              const QString& deviceID, const QList<EmergencyAuthority>& authorities,
              const QList<EmergencyInvocation>& invocations, const QDateTime& now)
{
    const EmergencyInvocationResultPayload& payload = item.receiptPayload;
    // Times up to allowedClockSkewSeconds after now are still accepted, to allow for clock
    // differences.
    const QDateTime latest = now.addSecs(EmergencyResultQueue::allowedClockSkewSeconds);

    if (!same(item.type, emergencySignerQueueItemType)) {
        refuse(1, fileName);
    }
    // The file name must equal the hash-derived name of the item's own invocation ID, so a file
    // cannot be renamed to stand for another invocation. This test is exact, not canonical.
    if (fileName != EmergencyResultQueue::fileName(item.invocationID)) {
        refuse(2, fileName);
    }
    if (!same(item.deviceID, deviceID)) {
        refuse(3, fileName);
    }
    if (!same(payload.invocationID, item.invocationID) ||
        !same(payload.authorityID, item.authorityID) || !same(payload.deviceID, item.deviceID) ||
        !same(payload.outcome, item.outcome)) {
        refuse(4, fileName);
    }
    if (!same(payload.type, emergencyInvocationResultType)) {
        refuse(5, fileName);
    }
    if (!isPostableOutcome(item.outcome)) {
        refuse(6, fileName);
    }
    // The claim token must be non-empty, have no more than the limit in graphemes, and hold no
    // control or format characters.
    if (item.claimToken.isEmpty() ||
        text::graphemeCount(item.claimToken) > EmergencyResultQueue::maximumClaimTokenCharacters ||
        text::containsControlOrFormat(item.claimToken)) {
        refuse(7, fileName);
    }
    if (item.createdAt > latest) {
        refuse(8, fileName);
    }
    if (payload.completedAt > latest) {
        refuse(9, fileName);
    }
    const auto invocation =
        std::find_if(invocations.cbegin(), invocations.cend(), [&](const EmergencyInvocation& i) {
            return same(i.invocationID, item.invocationID);
        });
    // The invocation must be known, claimed or indeterminate, and belong to this device, the
    // item's authority and the payload's capability.
    if (invocation == invocations.cend() ||
        !(same(invocation->state, QStringLiteral("claimed")) ||
          same(invocation->state, QStringLiteral("indeterminate"))) ||
        !same(invocation->deviceID, deviceID) || !same(invocation->authorityID, item.authorityID) ||
        !same(invocation->capabilityID, payload.capabilityID)) {
        refuse(10, fileName);
    }
    const auto authority =
        std::find_if(authorities.cbegin(), authorities.cend(), [&](const EmergencyAuthority& a) {
            return same(a.authorityID, item.authorityID);
        });
    // The authority must exist, belong to this device and list the payload's capability.
    if (authority == authorities.cend() || !same(authority->deviceID, deviceID) ||
        std::none_of(authority->capabilities.cbegin(), authority->capabilities.cend(),
                     [&](const QString& c) { return same(c, payload.capabilityID); })) {
        refuse(11, fileName);
    }
    // A result may not complete before its claim, less the skew. For example, with a skew of 300
    // seconds and a claim at 12:00:00, a completion before 11:55:00 is refused. An invocation with
    // no claimedAt skips this rule.
    if (invocation->claimedAt &&
        payload.completedAt <
            invocation->claimedAt->addSecs(-EmergencyResultQueue::allowedClockSkewSeconds)) {
        refuse(12, fileName);
    }
    if (!fitsOpaqueResultLimit(payload.opaqueResult)) {
        refuse(13, fileName);
    }
}

} // namespace

// Device and inode take part in equality, so the same item read from a replaced file compares
// unequal.
bool operator==(const PendingEmergencyResult& a, const PendingEmergencyResult& b)
{
    return a.item == b.item && a.filePath == b.filePath && a.device == b.device &&
           a.inode == b.inode;
}

bool operator==(const SkippedEmergencyResult& a, const SkippedEmergencyResult& b)
{
    return a.filePath == b.filePath && a.error == b.error && a.detail == b.detail;
}

// Keeps an absolute, cleaned path, so later path joins and messages do not depend on the working
// directory after construction.
EmergencyResultQueue::EmergencyResultQueue(const QString& stateDirectoryPath)
    : m_stateDirectoryPath(QDir::cleanPath(QFileInfo(stateDirectoryPath).absoluteFilePath()))
{}

QString EmergencyResultQueue::queueDirectoryPath() const
{
    return QDir(m_stateDirectoryPath).filePath(QStringLiteral("emergency-result-queue"));
}

// The name is the hex SHA-256 of the UTF-8 invocation ID plus ".json", so one invocation always
// maps to the same file.
QString EmergencyResultQueue::fileName(const QString& invocationID)
{
    return encoding::hex(crypto::sha256(invocationID.toUtf8())) + QStringLiteral(".json");
}

QList<PendingEmergencyResult> EmergencyResultQueue::pendingResults(
    const QString& deviceID, const QList<EmergencyAuthority>& authorities,
    const QList<EmergencyInvocation>& invocations, const QDateTime& now) const
{
    // Returns only the accepted results; the skipped files are dropped.
    return listing(deviceID, authorities, invocations, now).results;
}

EmergencyResultListing EmergencyResultQueue::listing(const QString& deviceID,
                                                     const QList<EmergencyAuthority>& authorities,
                                                     const QList<EmergencyInvocation>& invocations,
                                                     const QDateTime& now) const
{
    const QString queuePath = queueDirectoryPath();
    int error = 0;
    const auto queueStatus = linkStatus(queuePath, error);
    // Only a queue folder that is not there means no results; ENOTDIR (a file where the state
    // folder should be) is left to the folder check below.
    if (!queueStatus && error == ENOENT) {
        return {};
    }
    // The state folder is checked before any lstat error of the queue folder is reported.
    checkStateDirectory(m_stateDirectoryPath);
    if (!queueStatus) {
        throw statusFailure(error, queuePath);
    }
    checkQueueDirectory(*queueStatus, queuePath);

    EmergencyResultListing listing;
    for (const QByteArray& nativeName : entryNames(queuePath)) {
        // Names without the .json ending and names starting with a dot, "." and ".." included, are
        // passed over without a record.
        if (!nativeName.endsWith(".json") || nativeName.startsWith('.')) {
            continue;
        }
        const QString name = QFile::decodeName(nativeName);
        const QString path = QDir(queuePath).filePath(name);
        try {
            // A refused file is recorded with its kind, and a system failure with no kind; the
            // walk then goes on. Other exceptions end the listing.
            listing.results.append(readResult(name, deviceID, authorities, invocations, now));
        } catch (const EmergencyResultQueueError& refusal) {
            listing.skipped.append({path, refusal.kind(), QString::fromUtf8(refusal.what())});
        } catch (const PosixError& failure) {
            listing.skipped.append({path, std::nullopt, QString::fromUtf8(failure.what())});
        }
    }
    return listing;
}

PendingEmergencyResult EmergencyResultQueue::readResult(
    const QString& name, const QString& deviceID, const QList<EmergencyAuthority>& authorities,
    const QList<EmergencyInvocation>& invocations, const QDateTime& now) const
{
    const QString path = QDir(queueDirectoryPath()).filePath(name);
    int error = 0;
    const auto status = linkStatus(path, error);
    if (!status) {
        throw statusFailure(error, path);
    }
    // Type, owner, link count and mode are checked here without a size limit, so an oversized file
    // that passes them gets itemTooLarge instead of unsafeFile.
    if (const auto violation = queueFileViolation(*status, std::nullopt)) {
        throw QueueError(Kind::unsafeFile, describe(*violation, path));
    }
    if (status->st_size > m_maximumFileBytes) {
        throw QueueError(Kind::itemTooLarge, QStringLiteral("%1 is too large").arg(path));
    }
    const QByteArray bytes = securelyRead(path, *status, m_maximumFileBytes);

    EmergencySignerQueueItem item;
    try {
        // Any decoding failure becomes invalidItem, naming the file and the parser's message.
        item = EmergencySignerQueueItem::fromJson(json::parseObject(bytes));
    } catch (const json::DecodingError& failure) {
        throw QueueError(
            Kind::invalidItem,
            QStringLiteral("%1 cannot be read: %2").arg(name, QString::fromUtf8(failure.what())));
    }
    validate(item, name, deviceID, authorities, invocations, now);
    // Device and inode are kept so that removal can confirm it deletes this very file.
    return PendingEmergencyResult{item, path, quint64(status->st_dev), quint64(status->st_ino)};
}

void EmergencyResultQueue::removeAfterSuccessfulPost(const PendingEmergencyResult& result) const
{
    const QString& path = result.filePath;
    int error = 0;
    // The file is checked with lstat again; a file replaced since listing, or one that no longer
    // meets the file rules, is reported as removalRace and not deleted.
    const auto status = linkStatus(path, error);
    if (!status) {
        throw statusFailure(error, path);
    }
    if (quint64(status->st_dev) != result.device || quint64(status->st_ino) != result.inode ||
        queueFileViolation(*status, std::nullopt)) {
        throw QueueError(Kind::removalRace, QStringLiteral("%1 changed").arg(path));
    }
    // A failed unlink is also reported as removalRace, with the POSIX error's message as the
    // detail.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        throw QueueError(
            Kind::removalRace,
            QString::fromUtf8(PosixError(errno, QStringLiteral("unlink %1").arg(path)).what()));
    }
}

} // namespace varrow
