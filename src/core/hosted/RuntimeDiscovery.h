#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace varrow {

// A regular file (links followed) that the current user may execute.
bool isExecutableFileForCurrentUser(const QString& path);

// The nearest folder at or above `directory` that holds "src/runner.mjs"; the root folder itself is
// never tested. Without one, the process's current directory (not `directory`).
QString discoverVarrowRepository(const QString& directory);

// Where a Node.js executable is looked for, in order: each absolute entry of `searchPath` (the PATH
// text; empty and relative entries are skipped) followed by "/node", then "/usr/bin/node" and
// "/usr/local/bin/node".
QStringList nodeExecutableCandidates(const std::optional<QString>& searchPath);

// The first candidate that is an executable file, else "/usr/local/bin/node" all the same.
QString discoverNodeExecutable(const std::optional<QString>& searchPath);
// The same with this process's PATH.
QString discoverNodeExecutable();

} // namespace varrow
