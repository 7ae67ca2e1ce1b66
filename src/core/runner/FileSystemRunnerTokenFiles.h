#pragma once

#include "core/runner/LocalRunnerTokenFiles.h"

namespace varrow {

// The token files in the runner's state directory as the file system has them: a look is one
// lstat of each, shared with the runner's loopback client (URLSessionLocalRunnerAppClient's
// SharedTokenLook); a watch is the kernel's report of changes to them (platform::FolderWatch),
// nothing when it cannot be had.
class FileSystemRunnerTokenFiles final : public LocalRunnerTokenFiles {
public:
    Look look(const QString& stateDirectory) override;
    std::unique_ptr<QObject> watch(const QString& stateDirectory,
                                   std::function<void()> changed) override;
};

} // namespace varrow
