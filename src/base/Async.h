#pragma once

#include "base/Error.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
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

// Runs `work` on the global thread pool and resumes the caller on its own thread afterwards.
// Exceptions thrown by `work` reach the awaiting caller.
// GCC 12: inside a coroutine, a lambda temporary passed straight to a coroutine such as this one
// is destroyed twice; name the lambda first and pass it with std::move.
template <typename Work>
auto runOnThreadPool(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    // QtConcurrent only carries QException across threads; keep any error ourselves.
    using Result = std::invoke_result_t<Work>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.value.emplace(true);
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*outcome.value);
    }
}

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
