#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace varrow::runnertree {

// The process identifiers in pgrep's output, in output order: one per line that is wholly a
// decimal 32-bit integer with an optional sign; every other line (padded ones included) is
// skipped.
QList<qint32> parseProcessIdentifiers(const QByteArray& output);

// The direct children of `parent` as "pgrep -P" lists them (environment PATH=/usr/bin:/bin only,
// no time-out). When pgrep cannot be started they are read from /proc instead, so that a missing
// pgrep never passes for "no children". `pgrep` is injectable for tests.
QList<qint32> directChildProcessIDs(qint32 parent,
                                    const QString& pgrep = QStringLiteral("/usr/bin/pgrep"));

// The direct children of `parent` read from /proc: the kernel's per-thread "children" lists when
// it keeps them, else every process whose parent is `parent`, in ascending order.
QList<qint32> directChildProcessIDsFromProc(qint32 parent);

using ChildLister = std::function<QList<qint32>(qint32 parent)>;

// Every descendant of `root`, depth first in discovery order (a parent always before its
// children), without `root`; identifiers below 2 and repeats are skipped, so cycles end.
QList<qint32> descendantProcessIDs(qint32 root, const ChildLister& directChildren);

// Freezes `root` with SIGSTOP, reads its descendants, then sends SIGKILL to each of them from the
// last discovered to the first (every child before its parent) and finally to `root`. Delivery
// results are ignored; nothing waits.
void freezeAndKillTree(qint32 root, const ChildLister& directChildren,
                       const std::function<void(qint32 pid, int signal)>& send);

} // namespace varrow::runnertree
