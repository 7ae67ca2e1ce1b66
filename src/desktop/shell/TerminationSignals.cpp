/*
 * Turns termination signals into a Qt signal on the main thread through a pipe. The handler writes
 * one byte to the pipe, and a notifier on the read end drains it and emits terminationRequested.
 * The write end at file scope links the constructor, the handler and the destructor, so only one
 * object at a time installs the handlers.
 */
#include "desktop/shell/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace varrow {

namespace {

// The pipe's write end for the handler; -1 while none is installed.
volatile sig_atomic_t signalPipe = -1;

extern "C" void onTerminationSignal(int)
{
    // Restored afterwards, as write may change errno while the interrupted code is reading it.
    const int saved = errno;
    const int fd = signalPipe;
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a pending request.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    // A second object, or a pipe that fails, leaves this one uninstalled. Non-blocking ends keep
    // the handler's write and the drain loop below from ever blocking.
    if (signalPipe >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_read.reset(fds[0]);
    m_write.reset(fds[1]);
    signalPipe = m_write.get();
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handledSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    m_notifier = new QSocketNotifier(m_read.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[64];
        // Reads until the pipe is empty, so several signals that arrive before the notifier fires
        // give one emission.
        while (::read(m_read.get(), buffer, sizeof buffer) > 0) {
        }
        Q_EMIT terminationRequested();
    });
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : handledSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    signalPipe = -1;
}

} // namespace varrow
