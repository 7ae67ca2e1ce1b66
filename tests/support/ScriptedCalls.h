#pragma once

#include "base/Async.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace varrow::test {

// A door a fake call waits behind until the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    void open()
    {
        m_open = true;
        Q_EMIT opened();
    }
    QCoro::Task<void> wait()
    {
        while (!m_open) {
            co_await qCoro(this, &Gate::opened);
        }
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

// One recorded call of a fake: its operation and its arguments as text.
struct RecordedCall {
    QString operation;
    QStringList arguments;
    bool operator==(const RecordedCall&) const = default;
};

// The outcomes of one operation of a fake: queued ones first (each used once), then the standing
// one. An outcome returns the value or throws. A gate, when set, holds every call until opened.
template <typename T>
class Script {
public:
    using Outcome = std::function<T()>;

    void setStanding(Outcome outcome) { m_standing = std::move(outcome); }
    void enqueue(Outcome outcome) { m_queued.enqueue(std::move(outcome)); }
    template <typename E>
    void setFailure(E error)
    {
        m_standing = [error]() -> T { throw error; };
    }
    template <typename E>
    void enqueueFailure(E error)
    {
        m_queued.enqueue([error]() -> T { throw error; });
    }
    void holdCalls(std::shared_ptr<Gate> gate) { m_gate = std::move(gate); }

    int calls() const { return m_calls; }

    // The next outcome, run after the gate (if any) opened.
    QCoro::Task<T> run()
    {
        ++m_calls;
        Outcome outcome = m_queued.isEmpty() ? m_standing : m_queued.dequeue();
        const std::shared_ptr<Gate> gate = m_gate;
        if (gate) {
            co_await gate->wait();
        }
        if (!outcome) {
            throw std::logic_error("no scripted outcome");
        }
        if constexpr (std::is_void_v<T>) {
            outcome();
        } else {
            co_return outcome();
        }
    }

private:
    QQueue<Outcome> m_queued;
    Outcome m_standing;
    std::shared_ptr<Gate> m_gate;
    int m_calls = 0;
};

// Stands in for the boot-time sleeps: records every requested duration and completes a sleep
// only when the test releases it (or at once in automatic mode), throwing CancellationError once
// its token is cancelled. In automatic mode the monotonic clock advances by each duration.
class ManualSleeper : public QObject {
    Q_OBJECT
public:
    struct Request {
        quint64 id = 0;
        std::chrono::milliseconds duration{0};
        async::CancellationToken token;
    };

    // Every sleep so far, oldest first, released or not.
    const QList<std::chrono::milliseconds>& durations() const { return m_durations; }
    // Sleeps still waiting (not released, not cancelled).
    QList<Request> pending() const;
    int pendingCount() const { return int(pending().size()); }

    void setAutomatic(bool automatic) { m_automatic = automatic; }
    // Releases the oldest waiting sleep of `duration` (any duration when absent); false when none.
    bool release(std::optional<std::chrono::milliseconds> duration = std::nullopt);
    // Cancels every waiting sleep and lets each return (test teardown: no coroutine is left
    // suspended).
    void cancelAll();
    // Sleeps that have not returned yet.
    int activeCount() const { return m_active; }

    std::chrono::nanoseconds monotonicNow() const { return m_monotonic; }
    void advance(std::chrono::nanoseconds by) { m_monotonic += by; }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration, async::CancellationToken token);

private:
    // Resumes the sleep `id` on a later turn of the event loop, once.
    void wake(quint64 id);

    struct Suspend {
        ManualSleeper* sleeper;
        quint64 id;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept
        {
            sleeper->m_handles.insert(id, handle);
            if (sleeper->m_released.contains(id) || sleeper->m_cancelled.contains(id)) {
                sleeper->wake(id);
            }
        }
        void await_resume() const noexcept {}
    };

    QList<Request> m_waiting;
    QHash<quint64, std::coroutine_handle<>> m_handles;
    QList<quint64> m_cancelled;
    QList<quint64> m_released;
    QList<std::chrono::milliseconds> m_durations;
    quint64 m_nextID = 1;
    bool m_automatic = false;
    int m_active = 0;
    std::chrono::nanoseconds m_monotonic{1'000'000'000'000};
};

} // namespace varrow::test
