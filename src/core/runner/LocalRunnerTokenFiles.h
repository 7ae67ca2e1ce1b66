#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varrow {

// What a look at one token file saw: the file (device and inode) and the time its status last
// changed, which every write, replacement, owner or mode change moves on.
struct RunnerTokenStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    bool operator==(const RunnerTokenStamp&) const = default;
};

// Both token files as one look saw them; absent where a file was not there.
struct RunnerTokenStamps {
    std::optional<RunnerTokenStamp> runnerToken;
    std::optional<RunnerTokenStamp> deviceContextToken;

    bool operator==(const RunnerTokenStamps&) const = default;
};

// The owner-private token files the runner writes into its state directory whenever it starts,
// whoever started it: the runner's general token and the device context's. No request to the
// runner can be sent without its file, so the poll pass looks at both once and asks the runner
// only as they allow; the requests of the pass share that look. While nothing can change until
// the files do, the coordinator waits for them instead of looking again.
class LocalRunnerTokenFiles {
public:
    struct Look {
        RunnerTokenStamps seen;
        // Kept while the requests the look was taken for run: each request with one of these
        // files takes the file's status from this look instead of asking the file system again.
        std::shared_ptr<const void> sharing;
    };

    virtual ~LocalRunnerTokenFiles() = default;

    // Looks at both files in `stateDirectory`, once each.
    virtual Look look(const QString& stateDirectory) = 0;
    // Calls `changed` on this thread whenever either file may have changed (made, written,
    // replaced, removed, or the folder on the way made) until the returned object is destroyed.
    // Nothing when the files cannot be watched: the caller then looks again on its own.
    virtual std::unique_ptr<QObject> watch(const QString& stateDirectory,
                                           std::function<void()> changed) = 0;
};

} // namespace varrow
