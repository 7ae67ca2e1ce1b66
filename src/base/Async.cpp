/*
 * Coroutine helpers for a Qt event loop: a cancellation token whose copies share one state and
 * signal once, a sleep timed on CLOCK_BOOTTIME, and letGo, which runs a task nobody awaits while a
 * per-thread counter tracks those still running. The sleep uses a timerfd watched by a
 * QSocketNotifier. Either the timer's expiry or the token's cancellation ends it, whichever comes
 * first. The flag carried by the finished signal tells the awaiting coroutine which one it was.
 */
#include "base/Async.h"

#include <QCoroSignal>
#include <QSocketNotifier>

#include <cerrno>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

#include "base/UniqueFd.h"

namespace varrow::async {

namespace {

// Per thread, so tasksLetGoOnThisThread reports only tasks let go on the calling thread.
thread_local int letGoUnderWay = 0;

QCoro::Task<void> counted(QCoro::Task<void> task)
{
    // Counted from the first step to the last, however the task ends.
    struct Count {
        Count() { ++letGoUnderWay; }
        ~Count() { --letGoUnderWay; }
        Count(const Count&) = delete;
        Count& operator=(const Count&) = delete;
    } const count;
    // Swallowed so that no error escapes a task nobody awaits.
    try {
        co_await task;
    } catch (...) {
        // Nobody is there to hear of it.
    }
}

// One expiry of a CLOCK_BOOTTIME timer delivered through the event loop.
class BootTimeTimer : public QObject {
    Q_OBJECT
public:
    explicit BootTimeTimer(std::chrono::milliseconds duration)
        : m_fd(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK))
    {
        if (!m_fd) {
            throw PosixError(errno, QStringLiteral("timerfd_create"));
        }
        itimerspec expiry{};
        const auto nanoseconds = std::chrono::nanoseconds(duration).count();
        // A zero interval makes the timer fire once; 1500 ms gives 1 s and 500000000 ns.
        expiry.it_value.tv_sec = time_t(nanoseconds / 1'000'000'000);
        expiry.it_value.tv_nsec = long(nanoseconds % 1'000'000'000);
        if (::timerfd_settime(m_fd.get(), 0, &expiry, nullptr) != 0) {
            throw PosixError(errno, QStringLiteral("timerfd_settime"));
        }
        // A child of the timer, so it goes with it; read readiness means the timer expired.
        m_notifier = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { finish(true); });
    }

    void finish(bool expired)
    {
        // Expiry and cancellation can both arrive; only the first is reported. The notifier is
        // turned off because the expiry is never read from the descriptor, so it would keep
        // signalling.
        if (m_done) {
            return;
        }
        m_done = true;
        m_notifier->setEnabled(false);
        Q_EMIT finished(expired);
    }

Q_SIGNALS:
    void finished(bool expired);

private:
    UniqueFd m_fd;
    QSocketNotifier* m_notifier = nullptr;
    bool m_done = false;
};

} // namespace

CancellationError::CancellationError()
    : Error(std::nullopt, QStringLiteral("cancelled"))
{}

CancellationToken::CancellationToken()
    : m_state(std::make_shared<detail::CancellationState>())
{}

void CancellationToken::cancel() const
{
    // Cancelling again emits nothing.
    if (!m_state->cancelled) {
        m_state->cancelled = true;
        Q_EMIT m_state->cancelledSignal();
    }
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled()) {
        throw CancellationError();
    }
}

QMetaObject::Connection CancellationToken::onCancelled(QObject* context,
                                                       std::function<void()> callback) const
{
    // Already cancelled: the callback runs at once and the returned connection is empty.
    if (isCancelled()) {
        callback();
        return {};
    }
    return QObject::connect(m_state.get(), &detail::CancellationState::cancelledSignal, context,
                            std::move(callback), Qt::SingleShotConnection);
}

std::chrono::nanoseconds bootTimeNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    // The token is checked first, so a cancelled token throws even for a zero duration.
    if (duration.count() <= 0) {
        co_return;
    }
    BootTimeTimer timer(duration);
    // The callback refers to the timer on this frame; the timer as context ends the connection
    // with it, and it is also dropped once the wait is over.
    const auto connection = token.onCancelled(&timer, [&timer] { timer.finish(false); });
    const auto expired = co_await qCoro(&timer, &BootTimeTimer::finished);
    QObject::disconnect(connection);
    // false comes only from the cancellation callback.
    if (!expired) {
        throw CancellationError();
    }
}

void letGo(QCoro::Task<void> task)
{
    // Freed by itself at its end: nothing keeps its handle.
    QCoro::Task<void> running = counted(std::move(task));
    Q_UNUSED(running);
}

int tasksLetGoOnThisThread()
{
    return letGoUnderWay;
}

} // namespace varrow::async

#include "Async.moc"
