#pragma once

#include "base/UniqueFd.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSocketNotifier;

namespace varrow::platform {

// Tells, through changed(), that one of the named entries of a folder was made, written, replaced,
// renamed, removed or had its owner or mode changed, as the kernel reports it (inotify), on the
// thread that started the watch; nothing is read or polled in between. A folder that does not
// exist yet is watched through its nearest existing ancestor: the next folder on the way being
// made (or moved there) is the change then, and a new watch follows the path further. The watched
// folder itself going away, and events the kernel dropped, are changes too; the watch ends with
// them (start a new one).
class FolderWatch : public QObject {
    Q_OBJECT
public:
    // Watches `folder` for changes of the entries named `names` (every entry when empty).
    // Nothing when the kernel gives no watch (inotify's per-user limits) or no folder on the path
    // exists: the caller must then look again on its own.
    static std::unique_ptr<FolderWatch> start(const QString& folder, const QStringList& names = {});
    ~FolderWatch() override;

    // `folder` as given (cleaned), or the nearest existing ancestor watched in its place.
    const QString& watchedFolder() const { return m_watched; }

Q_SIGNALS:
    // Once for the changes the kernel reported together.
    void changed();

private:
    FolderWatch(UniqueFd fd, QString watched, QStringList names);
    void readEvents();

    UniqueFd m_fd;
    QString m_watched;
    // The entries that count: the names asked for, or the next folder on the way to the one
    // asked for while it does not exist.
    QStringList m_names;
    QSocketNotifier* m_notifier;
};

} // namespace varrow::platform
