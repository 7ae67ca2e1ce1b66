/*
 * Watches a folder through inotify and emits changed() once per batch of events that touch the
 * folder itself or, when names are given, an entry with one of those names. When the folder does
 * not exist yet, start climbs to the nearest existing ancestor and watches only for the next path
 * step appearing or going. The descriptor is non-blocking and read through a QSocketNotifier;
 * readEvents drains it fully before emitting.
 */
#include "platform/FolderWatch.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow::platform {

namespace {

bool isFolder(const QString& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What makes the watched folder itself stop being the one asked about.
constexpr quint32 selfChanges = IN_DELETE_SELF | IN_MOVE_SELF;
// Entries appearing, going or being renamed.
constexpr quint32 entryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// An entry written in place, or given another owner, mode or link count.
constexpr quint32 contentChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

} // namespace

std::unique_ptr<FolderWatch> FolderWatch::start(const QString& folder, const QStringList& names)
{
    // Made absolute and cleaned: "a/../b/" under working directory "/home/u" becomes "/home/u/b".
    QString watched = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList counted = names;
    quint32 mask = selfChanges | entryChanges | contentChanges | IN_ONLYDIR;
    // For a missing "/home/u/data/x" with "/home/u/data" also missing: first counted = {"x"} and
    // watched = "/home/u/data", then counted = {"data"} and watched = "/home/u", the first
    // existing folder.
    while (!isFolder(watched)) {
        const qsizetype slash = watched.lastIndexOf(QLatin1Char('/'));
        // No slash left, or the root reached without finding a folder, means there is nothing to
        // watch.
        if (slash < 0 || watched == QLatin1String("/")) {
            return nullptr;
        }
        // Only the next step on the way counts, and only its coming or going.
        counted = {watched.mid(slash + 1)};
        mask = selfChanges | entryChanges | IN_ONLYDIR;
        // A slash at index 0 means the parent is the root, as for "/home".
        watched = slash == 0 ? QStringLiteral("/") : watched.left(slash);
    }
    // Non-blocking, so readEvents ends on EAGAIN instead of hanging; close-on-exec keeps it from
    // child processes.
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // On failure the descriptor, if any, is closed by UniqueFd.
    if (!fd || ::inotify_add_watch(fd.get(), QFile::encodeName(watched).constData(), mask) < 0) {
        return nullptr;
    }
    return std::unique_ptr<FolderWatch>(
        new FolderWatch(std::move(fd), std::move(watched), std::move(counted)));
}

FolderWatch::FolderWatch(UniqueFd fd, QString watched, QStringList names)
    : m_fd(std::move(fd))
    , m_watched(std::move(watched))
    , m_names(std::move(names))
    , m_notifier(new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
}

FolderWatch::~FolderWatch() = default;

void FolderWatch::readEvents()
{
    // Collected across every read, so changed() is emitted at most once per wake-up.
    bool counts = false;
    // Aligned for inotify_event; read returns only whole events, so records never straddle two
    // reads.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(m_fd.get(), buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR) {
                continue;
            }
            break; // drained (EAGAIN), or nothing more will come
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header followed by event->len bytes of name, padded with
            // NUL bytes.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // Lost events, a removed watch, an unmount or the folder itself moving or going always
            // count, whatever the names.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | selfChanges)) {
                counts = true;
            } else if (event->len > 0) {
                // An empty name list lets any entry count; QByteArray stops at the first NUL,
                // which drops the padding.
                counts = counts || m_names.isEmpty() ||
                         m_names.contains(QFile::decodeName(QByteArray(event->name)));
            }
        }
    }
    if (counts) {
        Q_EMIT changed();
    }
}

} // namespace varrow::platform
