#pragma once

#include "core/update/VarrowNubelAutomaticScheduler.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>

namespace varrow {

// Runs systemctl for the automatic-update agent: exact argument list, an environment of only
// PATH=/usr/bin:/bin, HOME (this user's home) and XDG_RUNTIME_DIR (so that "--user" reaches the
// user's service manager), standard error discarded, standard output capped, and a time limit
// after which the process group gets SIGTERM and, a grace period later, SIGKILL.
struct SystemctlCommandRunner {
    static constexpr qint64 outputCap = 65536;

    QString program = QStringLiteral("/usr/bin/systemctl");
    std::chrono::milliseconds timeLimit = std::chrono::seconds(5);
    std::chrono::milliseconds killGrace = std::chrono::seconds(1);

    // Never throws: a run that cannot start or floods its output gives status -1.
    VarrowNubelAutomaticScheduler::LaunchctlResult operator()(const QStringList& arguments) const;

    // $XDG_RUNTIME_DIR when set, else /run/user/<uid>.
    static QList<QPair<QString, QString>> environment();
};

} // namespace varrow
