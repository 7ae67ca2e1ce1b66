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
    for (const Request& request : pending()) {
        if (!duration || request.duration == *duration) {
            m_released.append(request.id);
            Q_EMIT stateChanged();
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
    // The sleeps wake through queued signals.
    for (int turn = 0; turn < 1000 && m_active > 0; ++turn) {
        QCoreApplication::processEvents();
    }
}

QCoro::Task<void> ManualSleeper::sleep(std::chrono::milliseconds duration,
                                       async::CancellationToken token)
{
    m_durations.append(duration);
    token.throwIfCancelled();
    const quint64 id = m_nextID++;
    if (m_automatic) {
        m_monotonic += duration;
        co_return;
    }
    m_waiting.append(Request{id, duration, token});
    ++m_active;
    struct Leave {
        int& active;
        ~Leave() { --active; }
    } leave{m_active};
    const QMetaObject::Connection wake = token.onCancelled(this, [this] { Q_EMIT stateChanged(); });
    Q_EMIT stateChanged();
    while (!m_released.contains(id) && !token.isCancelled()) {
        co_await qCoro(this, &ManualSleeper::stateChanged);
    }
    disconnect(wake);
    m_waiting.removeIf([id](const Request& request) { return request.id == id; });
    m_released.removeAll(id);
    token.throwIfCancelled();
}

} // namespace varrow::test
