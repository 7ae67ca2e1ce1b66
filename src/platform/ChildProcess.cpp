/*
 * Starts a child program with posix_spawn and tracks it through a pidfd. launch builds argv and
 * envp from Options, gives the child a pipe on standard input, /dev/null on standard output and
 * error, default signal actions and an empty mask, then opens a pidfd and starts a detached thread
 * that blocks in waitForExit until the child ends and calls the termination handler. The caller
 * feeds and closes standard input through the kept write end and signals or polls the child
 * through the pidfd, which cannot reach another process that reused the identifier. ProcessHandle
 * offers the same signalling and waiting for a process it did not start, without reaping it.
 */
#include "platform/ChildProcess.h"

#include "base/Error.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varrow::platform {

namespace {

// Owns the byte strings of an argv or envp array and the null-terminated pointer list to them.
class CStringList {
public:
    void append(QByteArray bytes) { m_bytes.push_back(std::move(bytes)); }
    // Rebuilds the pointer list on each call; call it after the last append and keep the object
    // alive while posix_spawn uses the array.
    char* const* pointers()
    {
        m_pointers.clear();
        for (QByteArray& bytes : m_bytes) {
            m_pointers.push_back(bytes.data());
        }
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_pointers;
};

QByteArray withoutNul(const QString& text, const char* what)
{
    QByteArray bytes = QFile::encodeName(text);
    if (bytes.contains('\0')) {
        // Would be cut short silently by the C interface.
        throw PosixError(
            EINVAL, QStringLiteral("start child: %1 holds a NUL byte").arg(QLatin1String(what)));
    }
    return bytes;
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// The posix_spawn family returns an error number instead of setting errno.
void check(int result, const char* operation)
{
    if (result != 0) {
        throw PosixError(result, QString::fromLatin1(operation));
    }
}

// glibc 2.36 declares these without C linkage; call the kernel directly.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfdSendSignal(int pidFd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

// Whether the process behind `pidFd` has ended by `bound`; a pidfd polls readable once it has,
// reaped or not.
bool pidFdEnded(int pidFd, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Each pass polls only for the time left, so an interrupted poll resumes with the rest: a
        // 100 ms bound interrupted at 40 ms polls again for about 60 ms. A negative remainder is
        // clamped to 0, and poll errors other than EINTR answer false.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{pidFd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<qint64>(0, left.count())));
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Ends a child that must not be kept (no pidfd, no waiter thread) and reaps it.
void killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    // Reaping after SIGKILL keeps the child from staying a zombie; only EINTR is retried.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const Options& options,
                                                   TerminationHandler onTermination)
{
    CStringList arguments;
    // The program path doubles as argv[0], so this check also covers the bytes used for the spawn
    // below.
    arguments.append(withoutNul(options.program, "the program path"));
    for (const QString& argument : options.arguments) {
        arguments.append(withoutNul(argument, "an argument"));
    }
    CStringList environment;
    // The child gets only these variables, not the parent's environment; each becomes name=value,
    // so PATH and /bin give PATH=/bin.
    for (const auto& [name, value] : options.environment) {
        if (name.isEmpty() || name.contains(QLatin1Char('='))) {
            throw PosixError(EINVAL,
                             QStringLiteral("start child: invalid environment variable name"));
        }
        environment.append(withoutNul(name, "an environment variable") + '=' +
                           withoutNul(value, "an environment variable"));
    }
    const QByteArray program = QFile::encodeName(options.program);
    const QByteArray workingDirectory =
        withoutNul(options.workingDirectory, "the working directory");

    int ends[2];
    // O_CLOEXEC on both ends keeps the pipe out of other children; the dup2 onto standard input in
    // the child gives that copy no close-on-exec flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw PosixError(errno, QStringLiteral("pipe2"));
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    FileActions actions;
    check(::posix_spawn_file_actions_adddup2(actions.get(), readEnd.get(), STDIN_FILENO),
          "posix_spawn_file_actions_adddup2");
    // Standard output is opened on /dev/null before standard error is duplicated from it, so both
    // discard output; the order of these actions matters.
    check(
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
        "posix_spawn_file_actions_addopen");
    check(::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO),
          "posix_spawn_file_actions_adddup2");
    // An empty working directory leaves the child in the parent's current directory.
    if (!workingDirectory.isEmpty()) {
        check(::posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.constData()),
              "posix_spawn_file_actions_addchdir_np");
    }
    // Descriptors opened elsewhere without close-on-exec must not leak into the child.
    check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    // Ignored signals and the blocked mask would otherwise carry over into the child.
    SpawnAttributes attributes;
    // Every signal except SIGKILL and SIGSTOP, which cannot be changed, is reset to its default
    // action in the child.
    sigset_t defaults;
    ::sigfillset(&defaults);
    ::sigdelset(&defaults, SIGKILL);
    ::sigdelset(&defaults, SIGSTOP);
    sigset_t mask;
    ::sigemptyset(&mask);
    check(::posix_spawnattr_setsigdefault(attributes.get(), &defaults),
          "posix_spawnattr_setsigdefault");
    check(::posix_spawnattr_setsigmask(attributes.get(), &mask), "posix_spawnattr_setsigmask");
    check(::posix_spawnattr_setflags(attributes.get(),
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
          "posix_spawnattr_setflags");

    pid_t pid = -1;
    // posix_spawn does no PATH search, so options.program must be a path to the file.
    const int spawned = ::posix_spawn(&pid, program.constData(), actions.get(), attributes.get(),
                                      arguments.pointers(), environment.pointers());
    if (spawned != 0) {
        throw PosixError(spawned, QStringLiteral("start %1").arg(options.program));
    }
    // Closing the parent's copy of the read end leaves the child as its only reader, so it sees
    // end of file once the write end is closed.
    readEnd.reset();

    // Nobody else reaps this child, so the identifier stays ours until the waiter reaps it.
    UniqueFd pidFd(pidfdOpen(pid));
    if (!pidFd) {
        const int error = errno;
        killAndReap(pid);
        throw PosixError(error, QStringLiteral("pidfd_open"));
    }

    auto child =
        std::make_shared<ChildProcess>(Private{}, pid, std::move(pidFd), std::move(writeEnd));
    try {
        // The thread holds a shared_ptr, so the ChildProcess lives at least until waitForExit
        // returns, even if the caller drops its own pointer.
        std::thread([child, handler = std::move(onTermination)]() mutable {
            child->waitForExit(std::move(handler));
        }).detach();
    } catch (const std::system_error& error) {
        killAndReap(pid);
        child->m_reaped = true;
        throw PosixError(error.code().value(), QStringLiteral("start the exit watcher"));
    }
    return child;
}

ChildProcess::ChildProcess(Private, pid_t pid, UniqueFd pidFd, UniqueFd standardInput)
    : m_pid(pid)
    , m_pidFd(std::move(pidFd))
    , m_standardInput(std::move(standardInput))
{}

ChildProcess::~ChildProcess() = default;

void ChildProcess::waitForExit(TerminationHandler onTermination)
{
    siginfo_t info{};
    int result;
    do {
        // P_PIDFD waits on this exact child through its descriptor; with WEXITED alone, stops and
        // resumes are not reported.
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidFd.get()), &info,
                          WEXITED);
    } while (result != 0 && errno == EINTR);

    ChildTermination termination;
    if (result != 0) {
        // Reaped behind our back: the status is lost, but the child has ended.
        termination = {ChildTermination::Reason::exited, -1};
    } else if (info.si_code == CLD_EXITED) {
        termination = {ChildTermination::Reason::exited, info.si_status};
    } else {
        // Any other code here, killed or dumped, means a signal ended the child, and si_status
        // holds the signal number.
        termination = {ChildTermination::Reason::signalled, info.si_status};
    }
    // Set before the handler runs, so isRunning already answers false inside it.
    m_reaped = true;
    if (onTermination) {
        onTermination(shared_from_this(), termination);
    }
}

bool ChildProcess::isRunning() const
{
    // A zero bound polls once without waiting.
    return !waitUntilEnded(std::chrono::milliseconds(0));
}

bool ChildProcess::waitUntilEnded(std::chrono::milliseconds bound) const
{
    if (m_reaped) {
        return true;
    }
    // m_reaped is read again after the poll, covering a reap by the waiter thread during the wait.
    return pidFdEnded(m_pidFd.get(), bound) || m_reaped;
}

void ChildProcess::writeStandardInput(const QByteArray& bytes)
{
    if (!m_standardInput) {
        throw PosixError(EBADF, QStringLiteral("write to child input"));
    }
    // A child that closed its input raises SIGPIPE in the writing thread. Block it for the write
    // and take back a SIGPIPE this write caused, so the error comes out as EPIPE instead.
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    // A SIGPIPE already pending before this call is left alone, so only one raised by this write
    // is taken back.
    const bool alreadyPending = ::sigismember(&pending, SIGPIPE) == 1;
    sigset_t previousMask;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);

    int error = 0;
    qsizetype written = 0;
    // write may accept only part of the buffer; the loop continues from where it stopped until
    // every byte is written or an error other than EINTR occurs.
    while (written < bytes.size()) {
        const ssize_t count = ::write(m_standardInput.get(), bytes.constData() + written,
                                      size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        written += count;
    }

    if (error == EPIPE && !alreadyPending) {
        const timespec immediately{0, 0};
        // A zero timeout takes the queued SIGPIPE without waiting, before the old mask is restored
        // and it could be delivered.
        while (::sigtimedwait(&pipeSignal, nullptr, &immediately) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (error != 0) {
        throw PosixError(error, QStringLiteral("write to child input"));
    }
}

void ChildProcess::closeStandardInput()
{
    // release empties the member first, so a failed close leaves no descriptor to close twice, and
    // a second call throws EBADF.
    const int fd = m_standardInput.release();
    if (fd < 0) {
        throw PosixError(EBADF, QStringLiteral("close child input"));
    }
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(fd) != 0 && errno != EINTR) {
        throw PosixError(errno, QStringLiteral("close child input"));
    }
}

bool ChildProcess::sendSignal(int signal) const
{
    // Signals through the pidfd, so a process that reused the identifier cannot receive it;
    // answers false when the call fails.
    return pidfdSendSignal(m_pidFd.get(), signal) == 0;
}

bool ChildProcess::terminate() const
{
    return sendSignal(SIGTERM);
}

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid)
{
    // Gives nothing when no pidfd can be opened, such as for a process that does not exist.
    UniqueFd fd(pidfdOpen(pid));
    if (!fd) {
        return std::nullopt;
    }
    return ProcessHandle(std::move(fd));
}

ProcessHandle::ProcessHandle(UniqueFd pidFd)
    : m_pidFd(std::move(pidFd))
{}

bool ProcessHandle::sendSignal(int signal) const
{
    return pidfdSendSignal(m_pidFd.get(), signal) == 0;
}

bool ProcessHandle::waitUntilEnded(std::chrono::milliseconds bound) const
{
    // Waits for the end without reaping; the process's own parent still collects it.
    return pidFdEnded(m_pidFd.get(), bound);
}

} // namespace varrow::platform
