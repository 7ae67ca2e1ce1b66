#pragma once

// Loopback stand-ins (the bridge, the runner, any test server) on a thread of their own, and the
// CPU clocks that leave them out. A stand-in lives and answers on that thread only: make it, script
// it, read what it recorded and destroy it through run(). What it spends (parsing requests, TLS,
// writing answers) then shows on its thread's clock alone, so programCpuSeconds(), the process's
// CPU time less that thread's, is what the program's own threads spent: the main thread, the
// thread pools and any thread Qt runs for it.

#include "CpuClocks.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace varrow::bench {

class StandInThread {
public:
    StandInThread()
        : m_context(std::make_unique<QObject>())
    {
        m_thread.setObjectName(QStringLiteral("stand-ins"));
        m_thread.start();
        m_context->moveToThread(&m_thread);
        int failed = 0;
        run([&] { failed = pthread_getcpuclockid(pthread_self(), &m_clock); });
        if (failed != 0) {
            stop();
            throw std::runtime_error("no CPU clock for the stand-ins' thread");
        }
    }

    ~StandInThread() { stop(); }

    StandInThread(const StandInThread&) = delete;
    StandInThread& operator=(const StandInThread&) = delete;

    // Runs `work` on the stand-ins' thread and returns once it has run.
    template <typename Work>
    void run(Work&& work)
    {
        QMetaObject::invokeMethod(m_context.get(), std::forward<Work>(work),
                                  Qt::BlockingQueuedConnection);
    }

    // What the stand-ins' thread has spent so far.
    double cpuSeconds() const { return cpuSecondsOf(m_clock); }

    // What every other thread of the process has spent so far.
    double programCpuSeconds() const
    {
        // The stand-ins are idle when a benchmark reads this (every answer is in), so the two
        // reads need not be one.
        const double process = processCpuSeconds();
        return process - cpuSeconds();
    }

private:
    void stop()
    {
        // Handed back before the thread ends, so that it goes where it is deleted.
        QObject* context = m_context.get();
        QThread* main = QCoreApplication::instance()->thread();
        run([context, main] { context->moveToThread(main); });
        m_thread.quit();
        m_thread.wait();
    }

    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    clockid_t m_clock{};
};

} // namespace varrow::bench
