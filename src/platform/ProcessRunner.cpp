/*
 * Runs a program with pipes on its standard input, output and error, in a new process group with
 * default signal handling. It then loops on poll over the pipes and a pidfd: it feeds standard
 * input, drains output up to a limit, and enforces the time limit with SIGTERM and later SIGKILL
 * sent to the whole group, until waitpid reports the exit. runProcessAsync runs the same call on
 * the thread pool.
 */
#include "platform/ProcessRunner.h"

#include "base/Async.h"
#include "base/UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace varrow::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Both ends close when the UniqueFd members are destroyed.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::optional<Pipe> makePipe()
{
    int fds[2];
    // Close-on-exec keeps these ends out of the child; dup2 onto 0, 1 and 2 yields descriptors
    // without that flag, which the child keeps.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// NUL-terminated strings that outlive the spawn call.
struct CStrings {
    // Owns the bytes that pointers address; nothing may be added after finish(), or the pointers
    // no longer match storage.
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    void add(const QByteArray& text) { storage.push_back(text); }
    char* const* finish()
    {
        pointers.clear();
        for (QByteArray& text : storage) {
            pointers.push_back(text.data());
        }
        // argv and envp must both end in a null pointer.
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

// Writing to a pipe whose reader is gone raises SIGPIPE in the writing thread; block it there so
// the write fails with EPIPE instead, and swallow the pending signal afterwards.
class SigpipeBlocker {
public:
    SigpipeBlocker()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SigpipeBlocker()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        const timespec zero{};
        // Consumes every SIGPIPE raised while blocked, before the old mask is restored; in the
        // opposite order a pending one would be delivered.
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlocker(const SigpipeBlocker&) = delete;
    SigpipeBlocker& operator=(const SigpipeBlocker&) = delete;

private:
    sigset_t m_previous;
};

UniqueFd openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the process exits, so poll can wait for the exit with no
    // timer; without one the loop wakes every 50 ms instead.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return UniqueFd(int(fd));
    }
#endif
    return UniqueFd();
}

// Appends what can be read now; returns false at end of file or on a hard error.
bool drain(int fd, QByteArray& sink, bool keep, qint64 limit, bool& exceeded)
{
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            if (keep) {
                const qint64 room = limit - sink.size();
                // Example: limit 100, 90 already kept, 30 read: 10 are appended and exceeded is
                // set; later reads append nothing.
                if (count > room) {
                    exceeded = true;
                    if (room > 0) {
                        sink.append(buffer, room);
                    }
                } else {
                    sink.append(buffer, count);
                }
            }
            continue;
        }
        if (count == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        // True means the pipe is still open but empty for now; any other error ends reading as if
        // at end of file.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

} // namespace

ProcessResult runProcess(const ProcessRequest& request)
{
    ProcessResult result;
    auto input = makePipe();
    auto output = makePipe();
    auto error = makePipe();
    if (!input || !output || !error) {
        // Pipes already made are closed by their destructors.
        result.startErrno = errno;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input->read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, output->write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, error->write.get(), 2);
    // Closes every other descriptor in the child, including the parent's ends of the pipes.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const QByteArray workingDirectory = QFile::encodeName(request.workingDirectory);
    // An empty working directory leaves the child in the caller's.
    if (!request.workingDirectory.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // The new group's id is the child's pid, so kill(-pid) also reaches any grandchildren it
    // starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);

    CStrings argv;
    // posix_spawn does not search PATH, so the program must be a path; it also serves as argv[0].
    argv.add(QFile::encodeName(request.program));
    for (const QString& argument : request.arguments) {
        argv.add(argument.toUtf8());
    }
    // The child gets only this environment: an empty one gives it none.
    CStrings envp;
    for (const auto& [name, value] : request.environment) {
        envp.add((name + QLatin1Char('=') + value).toUtf8());
    }
    // Called after every add, since the pointers address storage.
    char* const* argvPointers = argv.finish();
    char* const* envpPointers = envp.finish();

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, argvPointers[0], &actions, &attributes, argvPointers, envpPointers);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent closes the child's ends; otherwise output would never reach end of file.
    input->read.reset();
    output->write.reset();
    error->write.reset();
    if (spawnError != 0) {
        // posix_spawn returns its error number instead of setting errno; started stays false.
        result.startErrno = spawnError;
        return result;
    }
    result.started = true;

    {
        SigpipeBlocker blockSigpipe;
        const QByteArray stdinBytes = request.standardInput.value_or(QByteArray());
        qsizetype written = 0;
        if (!stdinBytes.isEmpty()) {
            setNonBlocking(input->write.get());
        } else {
            // Without input, standard input is closed at once so the child reads end of file.
            input->write.reset();
        }
        setNonBlocking(output->read.get());
        setNonBlocking(error->read.get());
        UniqueFd pidFd = openPidFd(pid);

        const auto start = Clock::now();
        // A plain flag, not std::optional: GCC 12 -O2 misreads the optional as maybe uninitialised.
        bool killPending = false;
        Clock::time_point killAt{};
        bool outputOpen = true;
        bool errorOpen = true;
        bool exited = false;
        int status = 0;
        while (!exited) {
            std::vector<pollfd> fds;
            if (input->write) {
                fds.push_back({input->write.get(), POLLOUT, 0});
            }
            if (outputOpen) {
                fds.push_back({output->read.get(), POLLIN, 0});
            }
            if (errorOpen) {
                fds.push_back({error->read.get(), POLLIN, 0});
            }
            if (pidFd) {
                fds.push_back({pidFd.get(), POLLIN, 0});
            }
            // -1 waits indefinitely, since the pidfd wakes poll at exit.
            int timeout = pidFd ? -1 : 50;
            const auto now = Clock::now();
            if (request.timeLimit && !result.timedOut) {
                const auto deadline = start + *request.timeLimit;
                // Example: a 5 s limit with 2 s grace sends SIGTERM at 5 s (timedOut stops a
                // repeat) and SIGKILL at 7 s.
                if (now >= deadline) {
                    result.timedOut = true;
                    ::kill(-pid, SIGTERM);
                    killAt = now + request.killGrace;
                    killPending = true;
                } else {
                    timeout =
                        int(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
                }
            }
            if (killPending) {
                if (now >= killAt) {
                    ::kill(-pid, SIGKILL);
                    killPending = false;
                } else {
                    const int left =
                        int(std::chrono::ceil<std::chrono::milliseconds>(killAt - now).count());
                    // A wait with no limit (-1) takes the remaining grace period.
                    timeout = timeout < 0 ? left : std::min(timeout, left);
                }
            }
            if (!pidFd) {
                // Without a pidfd, poll is capped at 50 ms so that waitpid notices the exit.
                timeout = timeout < 0 ? 50 : std::min(timeout, 50);
            }
            const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
            // EINTR simply loops; any other poll failure leaves the loop, and the group is then
            // killed below.
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (input->write) {
                // Writes until the pipe is full (EAGAIN) and resumes on a later pass; EPIPE means
                // the reader is gone.
                while (written < stdinBytes.size()) {
                    const ssize_t count =
                        ::write(input->write.get(), stdinBytes.constData() + written,
                                std::size_t(stdinBytes.size() - written));
                    if (count > 0) {
                        written += count;
                    } else if (count < 0 && errno == EINTR) {
                        continue;
                    } else {
                        if (count < 0 && errno != EAGAIN) {
                            result.inputFailed = true;
                            input->write.reset();
                        }
                        break;
                    }
                }
                if (input->write && written == stdinBytes.size()) {
                    // Released first so the UniqueFd does not close it a second time; closing
                    // gives the child end of file.
                    if (::close(input->write.release()) != 0) {
                        result.inputFailed = true;
                    }
                }
            }
            if (outputOpen) {
                // Drained on every pass, whatever poll reported; the non-blocking reads just
                // return EAGAIN when empty.
                outputOpen = drain(output->read.get(), result.standardOutput, true,
                                   request.outputLimit, result.outputExceeded);
            }
            if (errorOpen) {
                // Standard error is read even when not captured, so the child cannot block on it.
                errorOpen =
                    drain(error->read.get(), result.standardError, request.captureStandardError,
                          request.outputLimit, result.outputExceeded);
            }
            // WNOHANG: only an exit that has already happened ends the loop.
            const pid_t waited = ::waitpid(pid, &status, WNOHANG);
            if (waited == pid) {
                exited = true;
            }
        }
        // A grandchild may still hold the pipes open: take what is there, do not wait for it.
        if (outputOpen) {
            drain(output->read.get(), result.standardOutput, true, request.outputLimit,
                  result.outputExceeded);
        }
        if (errorOpen) {
            drain(error->read.get(), result.standardError, request.captureStandardError,
                  request.outputLimit, result.outputExceeded);
        }
        // Reached only after a poll failure: the group is killed and the child reaped, so no
        // zombie is left.
        if (!exited) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // Exactly one of exitCode and exitSignal is set, depending on how the child ended.
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.exitSignal = WTERMSIG(status);
        }
    }
    return result;
}

QCoro::Task<ProcessResult> runProcessAsync(ProcessRequest request)
{
    // The request is moved into the task so it outlives the caller's copy; runProcess blocks one
    // pool thread until the child ends.
    return async::runOnThreadPool([request = std::move(request)] { return runProcess(request); });
}

} // namespace varrow::platform
