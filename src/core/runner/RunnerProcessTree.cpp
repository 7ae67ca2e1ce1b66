/*
 * Finds and kills a runner's process tree. Child lists come from pgrep's output or, when pgrep
 * cannot start, from /proc. descendantProcessIDs walks these lists through an injected lister, and
 * freezeAndKillTree stops the root, collects the tree and sends SIGKILL leaves first through an
 * injected sender.
 */
#include "core/runner/RunnerProcessTree.h"

#include "platform/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <csignal>
#include <limits>

namespace varrow::runnertree {

namespace {

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::optional<qint32> parseIdentifier(QStringView piece)
{
    qsizetype position = 0;
    bool negative = false;
    if (!piece.isEmpty() && (piece[0] == QLatin1Char('+') || piece[0] == QLatin1Char('-'))) {
        negative = piece[0] == QLatin1Char('-');
        position = 1;
    }
    if (position == piece.size()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (; position < piece.size(); ++position) {
        const char16_t c = piece[position].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
        // Stopping at 2147483648 keeps the 64-bit accumulator from overflowing on long digit runs
        // while still admitting "-2147483648"; the range check below then rejects "+2147483648".
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        return std::nullopt;
    }
    return qint32(value);
}

QList<qint32> parseWhitespaceSeparated(const QByteArray& text)
{
    QList<qint32> identifiers;
    // simplified() trims and collapses whitespace runs, so a trailing newline splits cleanly; an
    // empty file yields one empty word, which toInt rejects.
    for (const QByteArray& word : text.simplified().split(' ')) {
        bool ok = false;
        const int pid = word.toInt(&ok);
        if (ok) {
            identifiers.append(pid);
        }
    }
    return identifiers;
}

QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return {};
    }
    return file.readAll();
}

// The parent identifier in /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold
// spaces and parentheses.
std::optional<qint32> parentFromStat(const QByteArray& stat)
{
    // The last ')' is used because comm may itself contain one: in "42 (a) b) S 7 …" the fields
    // after it are "S" and "7", and the second is the parent.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2) {
        return std::nullopt;
    }
    bool ok = false;
    const int parent = fields[1].toInt(&ok);
    return ok ? std::optional<qint32>(parent) : std::nullopt;
}

} // namespace

QList<qint32> parseProcessIdentifiers(const QByteArray& output)
{
    const QString text = QString::fromUtf8(output); // invalid sequences become U+FFFD
    QList<qint32> identifiers;
    qsizetype start = 0;
    // Running i up to text.size() treats the end of the text as a final line break, so a last line
    // without one is still parsed.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i].unicode())) {
            continue;
        }
        if (i > start) {
            if (const auto pid = parseIdentifier(QStringView(text).mid(start, i - start))) {
                identifiers.append(*pid);
            }
        }
        start = i + 1;
    }
    return identifiers;
}

QList<qint32> directChildProcessIDs(qint32 parent, const QString& pgrep)
{
    platform::ProcessRequest request;
    request.program = pgrep;
    request.arguments = {QStringLiteral("-P"), QString::number(parent)};
    request.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    const platform::ProcessResult result = platform::runProcess(request);
    // Only a failure to start falls back to /proc; a started pgrep's output is parsed whatever its
    // exit status, so empty output gives an empty list.
    if (!result.started) {
        return directChildProcessIDsFromProc(parent);
    }
    return parseProcessIdentifiers(result.standardOutput);
}

QList<qint32> directChildProcessIDsFromProc(qint32 parent)
{
    const QString folder = QStringLiteral("/proc/%1").arg(parent);
    const QStringList threads =
        QDir(folder + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool kernelListsChildren = false;
    QList<qint32> children;
    for (const QString& thread : threads) {
        const QString path = QStringLiteral("%1/task/%2/children").arg(folder, thread);
        if (!QFile::exists(path)) {
            continue;
        }
        kernelListsChildren = true;
        for (const qint32 child : parseWhitespaceSeparated(readProcFile(path))) {
            if (!children.contains(child)) {
                children.append(child);
            }
        }
    }
    // No task entries means the parent could not be read or no longer exists, so the empty list is
    // returned without scanning all of /proc.
    if (kernelListsChildren || threads.isEmpty()) {
        return children;
    }
    // Kernels built without the children lists: look at every process's parent.
    QList<qint32> processes;
    for (const QString& entry :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok) {
            processes.append(pid);
        }
    }
    // Sorted numerically, so the result is in ascending identifier order whatever order the
    // directory listing gives.
    std::sort(processes.begin(), processes.end());
    for (const qint32 pid : processes) {
        if (parentFromStat(readProcFile(QStringLiteral("/proc/%1/stat").arg(pid))) == parent) {
            children.append(pid);
        }
    }
    return children;
}

QList<qint32> descendantProcessIDs(qint32 root, const ChildLister& directChildren)
{
    QList<qint32> stack{root};
    QSet<qint32> visited{root};
    QList<qint32> result;
    while (!stack.isEmpty()) {
        // Taking from the end makes the walk depth first; a child enters result when it is found,
        // after its parent was already added.
        const qint32 parent = stack.takeLast();
        for (const qint32 child : directChildren(parent)) {
            // visited starts with root, so a root that reappears among its descendants is neither
            // listed nor expanded again; 0, 1 and negative identifiers are skipped.
            if (child < 2 || visited.contains(child)) {
                continue;
            }
            visited.insert(child);
            result.append(child);
            stack.append(child);
        }
    }
    return result;
}

void freezeAndKillTree(qint32 root, const ChildLister& directChildren,
                       const std::function<void(qint32 pid, int signal)>& send)
{
    // A stopped root cannot create further children while its descendants are being listed.
    send(root, SIGSTOP);
    const QList<qint32> descendants = descendantProcessIDs(root, directChildren);
    // Walking the discovery order backwards kills every child before its parent: for 10 with
    // children 11 and 12, and 12 with child 13, the order is 13, 12, 11, then 10.
    for (auto it = descendants.crbegin(); it != descendants.crend(); ++it) {
        if (*it >= 2) {
            send(*it, SIGKILL);
        }
    }
    send(root, SIGKILL);
}

} // namespace varrow::runnertree
