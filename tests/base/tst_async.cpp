#include "base/Async.h"

#include "support/Coroutines.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace varrow;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value,
                            async::CancellationToken token)
{
    co_await async::sleepFor(delay, token);
    co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay, async::CancellationToken token)
{
    co_await async::sleepFor(delay, token);
    throw std::runtime_error("child failed");
}

// How a task let go ends.
enum class Ending { atOnce, afterWait, afterPoolWork, byFailing };

QCoro::Task<void> endingSo(Ending ending, bool* ended)
{
    // Named tasks: g++ 12 destroys temporaries of a co_await expression twice.
    if (ending == Ending::afterWait || ending == Ending::byFailing) {
        QCoro::Task<void> wait = async::sleepFor(10ms);
        co_await wait;
    } else if (ending == Ending::afterPoolWork) {
        auto work = [] {};
        QCoro::Task<void> pooled = async::runOnThreadPool(std::move(work));
        co_await pooled;
    }
    *ended = true;
    if (ending == Ending::byFailing) {
        throw std::runtime_error("nobody hears of it");
    }
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestAsync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sleepWaitsItsDuration();
    void cancelledSleepEndsPromptly();
    void alreadyCancelledTokenThrowsAtOnce();
    void whenAllInOrderReturnsResultsInOrder();
    void whenAllInOrderCancelsTheRestOnFailure();
    void threadPoolResultAndError();
    void letGoTaskCountsUntilItsEnd_data();
    void letGoTaskCountsUntilItsEnd();
};

void TestAsync::sleepWaitsItsDuration()
{
    const auto start = async::bootTimeNow();
    test::await(async::sleepFor(50ms));
    QVERIFY(async::bootTimeNow() - start >= 50ms);
}

void TestAsync::cancelledSleepEndsPromptly()
{
    async::CancellationToken token;
    QTimer::singleShot(20ms, [token] { token.cancel(); });
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY_THROWS_EXCEPTION(async::CancellationError, test::await(async::sleepFor(1h, token)));
    // Generous bound: the point is that it does not wait the hour.
    QVERIFY(elapsed.elapsed() < 30'000);
}

void TestAsync::alreadyCancelledTokenThrowsAtOnce()
{
    async::CancellationToken token;
    token.cancel();
    QVERIFY(token.isCancelled());
    QVERIFY_THROWS_EXCEPTION(async::CancellationError, test::await(async::sleepFor(1h, token)));
}

void TestAsync::whenAllInOrderReturnsResultsInOrder()
{
    async::CancellationToken token;
    auto result = test::await(async::whenAllInOrder(
        token, valueAfter(30ms, 1, token), valueAfter(1ms, 2, token), valueAfter(10ms, 3, token)));
    QCOMPARE(result, std::make_tuple(1, 2, 3));
    QVERIFY(!token.isCancelled());
}

void TestAsync::whenAllInOrderCancelsTheRestOnFailure()
{
    async::CancellationToken token;
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        test::await(async::whenAllInOrder(token, failAfter(10ms, token), valueAfter(1h, 2, token)));
        QFAIL("the failure did not reach the caller");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("child failed"));
    }
    QVERIFY(token.isCancelled());
    QVERIFY(elapsed.elapsed() < 30'000);
}

void TestAsync::threadPoolResultAndError()
{
    QCOMPARE(test::await(async::runOnThreadPool([] { return 42; })), 42);
    QThread* const caller = QThread::currentThread();
    const auto threads = test::await([caller]() -> QCoro::Task<std::pair<bool, bool>> {
        auto work = [caller] { return QThread::currentThread() != caller; };
        const bool offTheCaller = co_await async::runOnThreadPool(std::move(work));
        co_return std::pair{offTheCaller, QThread::currentThread() == caller};
    }());
    QCOMPARE(threads, std::pair(true, true)); // runs elsewhere, resumes the caller at home
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(async::runOnThreadPool([]() -> int {
                                 throw std::runtime_error("off the main thread");
                             })));
}

void TestAsync::letGoTaskCountsUntilItsEnd_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::newRow("at once") << Ending::atOnce;
    QTest::newRow("after a wait") << Ending::afterWait;
    QTest::newRow("after work on the thread pool") << Ending::afterPoolWork;
    QTest::newRow("by failing") << Ending::byFailing;
}

void TestAsync::letGoTaskCountsUntilItsEnd()
{
    QFETCH(Ending, ending);
    QCOMPARE(async::tasksLetGoOnThisThread(), 0);
    bool ended = false;
    async::letGo(endingSo(ending, &ended));
    // Counted while it waits. An idle pool is not the end of a task that waited for it: its
    // resumption is still to come on this thread.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(async::tasksLetGoOnThisThread(), ending == Ending::atOnce ? 0 : 1);
    QTRY_VERIFY(ended);
    QCOMPARE(async::tasksLetGoOnThisThread(), 0);
}

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
