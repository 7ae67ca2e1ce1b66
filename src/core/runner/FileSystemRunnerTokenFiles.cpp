/*
 * Backs the token-file interface with the file system. look reads both stamps from one shared
 * token look and passes that look on as sharing; watch starts a folder watch on the same two file
 * names.
 */
#include "core/runner/FileSystemRunnerTokenFiles.h"

#include "core/runner/URLSessionLocalRunnerAppClient.h"
#include "platform/FolderWatch.h"

namespace varrow {

namespace {

const QStringList tokenFileNames{runnerTokenFileName, deviceContextTokenFileName};

} // namespace

LocalRunnerTokenFiles::Look FileSystemRunnerTokenFiles::look(const QString& stateDirectory)
{
    auto shared = std::make_shared<const URLSessionLocalRunnerAppClient::SharedTokenLook>(
        stateDirectory, tokenFileNames);
    Look look;
    look.seen.runnerToken = shared->stamp(runnerTokenFileName);
    look.seen.deviceContextToken = shared->stamp(deviceContextTokenFileName);
    look.sharing = std::move(shared);
    return look;
}

std::unique_ptr<QObject> FileSystemRunnerTokenFiles::watch(const QString& stateDirectory,
                                                           std::function<void()> changed)
{
    std::unique_ptr<platform::FolderWatch> watch =
        platform::FolderWatch::start(stateDirectory, tokenFileNames);
    if (watch) {
        // The watch is both the sender and the context of the connection, so the callback stops
        // once the returned object is destroyed.
        QObject::connect(watch.get(), &platform::FolderWatch::changed, watch.get(),
                         std::move(changed));
    }
    return watch;
}

} // namespace varrow
