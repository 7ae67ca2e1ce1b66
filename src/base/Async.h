#pragma once

#include "base/Error.h"

#include <QAbstractEventDispatcher>
#include <QCoroTask>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace varrow::async {

// The awaited work was cancelled through its token.
class CancellationError : public Error {
public:
    CancellationError();
};

namespace detail {
class CancellationState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void cancelledSignal();
};
} // namespace detail

// A shared cancellation flag. Copies share one state; cancel() is sticky and wakes every waiter.
// Lives on the thread that created it (the main thread for coordinator work).
class CancellationToken {
public:
    CancellationToken();

    bool isCancelled() const { return m_state->cancelled; }
    void cancel() const;
    void throwIfCancelled() const;

    // Runs `callback` in `context`'s thread once the token is cancelled; at once if it already is.
    QMetaObject::Connection onCancelled(QObject* context, std::function<void()> callback) const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

// CLOCK_BOOTTIME: monotonic and still counting while the machine sleeps.
std::chrono::nanoseconds bootTimeNow();

// Waits `duration` measured on the boot-time clock. Throws CancellationError as soon as the token
// is cancelled (before or during the wait).
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

namespace detail {
// A job of the global thread pool, which deletes it after the run.
template <typename Job>
class PoolJob : public QRunnable {
public:
    explicit PoolJob(Job job)
        : m_job(std::move(job))
    {}
    void run() override { m_job(); }

private:
    Job m_job;
};
} // namespace detail

// Runs `work` on the global thread pool and resumes the caller on its own thread afterwards,
// through one event posted to that thread's event dispatcher (a QFuture watcher would post
// several, each waking the loop). Exceptions thrown by `work` reach the awaiting caller.
// GCC 12: inside a coroutine, a lambda temporary passed straight to a coroutine such as this one
// is destroyed twice; name the lambda first and pass it with std::move.
template <typename Work>
auto runOnThreadPool(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool abandoned = false; // the awaiting coroutine is gone; touched on its thread only
    };
    struct Abandon {
        std::shared_ptr<State> state;
        ~Abandon() { state->abandoned = true; }
    };
    struct Handoff {
        std::shared_ptr<State> state;
        // The awaiting thread's event dispatcher. It outlives the work on the main thread, whose
        // application waits for the global pool before it goes; another thread must keep its
        // loop until the work ends.
        QObject* home;
        Work work;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting)
        {
            auto job = [state = state, home = home, work = std::move(work), awaiting]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work();
                        state->value.emplace(true);
                    } else {
                        state->value.emplace(work());
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
                auto resume = [state, awaiting] {
                    if (!state->abandoned) {
                        awaiting.resume();
                    }
                };
                QMetaObject::invokeMethod(home, std::move(resume), Qt::QueuedConnection);
            };
            QThreadPool::globalInstance()->start(
                new detail::PoolJob<decltype(job)>(std::move(job))); // the pool owns it
        }
        void await_resume() const noexcept {}
    };

    QObject* const home = QAbstractEventDispatcher::instance();
    if (home == nullptr) {
        throw std::logic_error("runOnThreadPool needs a thread with an event dispatcher");
    }
    const auto state = std::make_shared<State>();
    const Abandon abandon{state};
    // Named: g++ 12 destroys temporaries of a co_await expression twice.
    Handoff handoff{state, home, std::move(work)};
    co_await handoff;
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*state->value);
    }
}

// Lets a started task run on by itself: nobody awaits it, its error is dropped and its frame is
// freed when it ends. Until then it counts among the tasks let go on the calling thread, where it
// must end; the program's orderly end drives that thread's work on until none is left, since a
// task left suspended would never free its frame.
void letGo(QCoro::Task<void> task);

namespace detail {
template <typename T>
QCoro::Task<void> withoutResult(QCoro::Task<T> task)
{
    co_await task;
}
} // namespace detail

// The same for a task whose result nobody wants.
template <typename T>
void letGo(QCoro::Task<T> task)
{
    letGo(detail::withoutResult(std::move(task)));
}
// How many tasks let go on the calling thread have not ended yet.
int tasksLetGoOnThisThread();

// Awaits already-started tasks in order. When one throws, `token` is cancelled, the remaining
// tasks are still awaited (so none outlives the call; their own errors are dropped) and the first
// error is rethrown. Returns every result in the order given.
template <typename... T>
QCoro::Task<std::tuple<T...>> whenAllInOrder(CancellationToken token, QCoro::Task<T>... tasks)
{
    std::exception_ptr firstError;
    std::tuple<std::optional<T>...> results;
    auto awaitOne =
        [&]<std::size_t I>(
            std::integral_constant<std::size_t, I>,
            QCoro::Task<std::tuple_element_t<I, std::tuple<T...>>>& task) -> QCoro::Task<void> {
        try {
            std::get<I>(results).emplace(co_await task);
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
                token.cancel();
            }
        }
    };
    co_await [&]<std::size_t... I>(std::index_sequence<I...>)->QCoro::Task<void>
    {
        auto list = std::forward_as_tuple(tasks...);
        ((co_await awaitOne(std::integral_constant<std::size_t, I>{}, std::get<I>(list))), ...);
    }
    (std::index_sequence_for<T...>{});
    if (firstError) {
        std::rethrow_exception(firstError);
    }
    co_return std::apply([](auto&... value) { return std::tuple<T...>(std::move(*value)...); },
                         results);
}

} // namespace varrow::async
