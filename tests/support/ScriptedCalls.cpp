/*
 * Implements the manual sleeper. Each sleep is recorded, then either finishes at once in automatic
 * mode or parks its coroutine until a release or a cancellation wakes it. Waking goes through a
 * queued call, so a parked sleep resumes on a later turn of the event loop, not inside release()
 * or the cancellation callback. A Leave guard undoes each sleep's bookkeeping however the
 * coroutine ends.
 */
#include "support/ScriptedCalls.h"

#include <QCoreApplication>

namespace varrow::test {

QList<ManualSleeper::Request> ManualSleeper::pending() const
{
    QList<Request> result;
    for (const Request& request : m_waiting) {
        if (!m_released.contains(request.id) && !request.token.isCancelled()) {
            result.append(request);
        }
    }
    return result;
}

bool ManualSleeper::release(std::optional<std::chrono::milliseconds> duration)
{
    // pending() returns waiting requests in the order they were added, so the first match is the
    // oldest. Released and cancelled requests are already left out.
    for (const Request& request : pending()) {
        if (!duration || request.duration == *duration) {
            m_released.append(request.id);
            wake(request.id);
            return true;
        }
    }
    return false;
}

void ManualSleeper::cancelAll()
{
    for (const Request& request : pending()) {
        request.token.cancel();
    }
    // The sleeps wake on later turns of the event loop.
    for (int turn = 0; turn < 1000 && m_active > 0; ++turn) {
        QCoreApplication::processEvents();
    }
}

void ManualSleeper::wake(quint64 id)
{
    if (!m_handles.contains(id)) {
        return; // not suspended yet; Suspend wakes it itself
    }
    // take() removes the handle, so a second wake for the same id finds nothing and the coroutine
    // resumes only once.
    const std::coroutine_handle<> handle = m_handles.take(id);
    QMetaObject::invokeMethod(
        this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> ManualSleeper::sleep(std::chrono::milliseconds duration,
                                       async::CancellationToken token)
{
    // The duration is recorded before the cancellation check, so a sleep that throws at once still
    // shows in durations().
    m_durations.append(duration);
    token.throwIfCancelled();
    const quint64 id = m_nextID++;
    if (m_automatic) {
        m_monotonic += duration;
        co_return;
    }
    m_waiting.append(Request{id, duration, token});
    ++m_active;
    // Leave's destructor runs when the coroutine frame unwinds, whether the sleep returns or
    // throws. It then drops the sleep from pending() and activeCount().
    struct Leave {
        ManualSleeper* sleeper;
        quint64 id;
        ~Leave()
        {
            --sleeper->m_active;
            sleeper->m_waiting.removeIf([this](const Request& r) { return r.id == id; });
            sleeper->m_released.removeAll(id);
            sleeper->m_cancelled.removeAll(id);
        }
    } leave{this, id};
    const QMetaObject::Connection connection = token.onCancelled(this, [this, id] {
        m_cancelled.append(id);
        wake(id);
    });
    // If a release or cancellation came before the handle was stored, await_suspend sees the id in
    // m_released or m_cancelled and wakes the sleep itself.
    co_await Suspend{this, id};
    disconnect(connection);
    // A cancelled sleep is woken the same way as a released one; this check turns that wake into
    // CancellationError.
    token.throwIfCancelled();
}

} // namespace varrow::test
