#pragma once

#include "core/credentials/EmergencyResultQueueError.h"
#include "core/credentials/EmergencySignerQueueItem.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/domain/EmergencyInvocation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace varrow {

// A queue file that passed every check, with the identity of the file it was read from.
struct PendingEmergencyResult {
    EmergencySignerQueueItem item;
    QString filePath;
    quint64 device = 0; // st_dev when it was read
    quint64 inode = 0;  // st_ino when it was read

    friend bool operator==(const PendingEmergencyResult& a, const PendingEmergencyResult& b);
};

// A queue file a listing passed over and left in place.
struct SkippedEmergencyResult {
    QString filePath;
    // The queue's reason; nothing for a failure of the file system itself (a read error).
    std::optional<EmergencyResultQueueError::Kind> error;
    QString detail; // for developers; never the file's content

    friend bool operator==(const SkippedEmergencyResult& a, const SkippedEmergencyResult& b);
};

struct EmergencyResultListing {
    QList<PendingEmergencyResult> results; // ascending by file name
    QList<SkippedEmergencyResult> skipped; // ascending by file name
};

// This Mac's side of the folder in which the runner leaves the results of emergency invocations,
// one owner-private JSON file per invocation, named by the SHA-256 of its identifier. Lists,
// reads and checks them strictly against what the bridge reported, and removes one after its
// receipt was posted. Keeps no state; a file replaced while it is read or removed is refused by
// its device and inode.
class EmergencyResultQueue {
public:
    static constexpr qint64 defaultMaximumFileBytes = 65536;
    static constexpr qint64 maximumClaimTokenCharacters = 1024;
    static constexpr qint64 maximumOpaqueResultBytes = 16384;
    static constexpr qint64 allowedClockSkewSeconds = 60;

    // `stateDirectoryPath` is the runner's state folder, made absolute with "." and ".." folded.
    explicit EmergencyResultQueue(const QString& stateDirectoryPath);

    const QString& stateDirectoryPath() const { return m_stateDirectoryPath; }
    qint64 maximumFileBytes() const { return m_maximumFileBytes; }
    // The state folder's "emergency-result-queue".
    QString queueDirectoryPath() const;

    // The lowercase hex SHA-256 of the UTF-8 invocation identifier and ".json".
    static QString fileName(const QString& invocationID);

    // The valid results in ascending order of file name. A missing queue folder is an empty
    // list. A state or queue folder that is not owner-private throws EmergencyResultQueueError
    // (unsafeDirectory, or unsafeFile when its status cannot be taken); a listing error passes on
    // as PosixError. A file that fails its checks is passed over and left in place, so one stale
    // or damaged file never holds back the others.
    QList<PendingEmergencyResult> pendingResults(const QString& deviceID,
                                                 const QList<EmergencyAuthority>& authorities,
                                                 const QList<EmergencyInvocation>& invocations,
                                                 const QDateTime& now) const;
    // The same listing with the files passed over and why.
    EmergencyResultListing listing(const QString& deviceID,
                                   const QList<EmergencyAuthority>& authorities,
                                   const QList<EmergencyInvocation>& invocations,
                                   const QDateTime& now) const;

    // Deletes the result's file if it is still the file that was read. Throws
    // EmergencyResultQueueError: unsafeFile when it is gone, removalRace when it was replaced or
    // changed (nothing is deleted then).
    void removeAfterSuccessfulPost(const PendingEmergencyResult& result) const;

private:
    PendingEmergencyResult readResult(const QString& name, const QString& deviceID,
                                      const QList<EmergencyAuthority>& authorities,
                                      const QList<EmergencyInvocation>& invocations,
                                      const QDateTime& now) const;

    QString m_stateDirectoryPath;
    qint64 m_maximumFileBytes = defaultMaximumFileBytes;
};

} // namespace varrow
