/*
 * Turns the health variant into optional payloads and the fixed wording of the status views; each
 * accessor dispatches on kind() or on the alternative held.
 */
#include "core/runner/RunnerHealth.h"

namespace varrow {

std::optional<qint32> RunnerHealth::pid() const
{
    // get_if yields null unless the Running alternative is held, so every other state gives no
    // identifier.
    if (const auto* running = std::get_if<Running>(&m_value)) {
        return running->pid;
    }
    return std::nullopt;
}

std::optional<QString> RunnerHealth::failureMessage() const
{
    if (const auto* failed = std::get_if<Failed>(&m_value)) {
        return failed->message;
    }
    return std::nullopt;
}

QString RunnerHealth::label() const
{
    switch (kind()) {
    case Kind::stopped: return QStringLiteral("Stopped");
    case Kind::starting: return QStringLiteral("Starting");
    case Kind::running: return QStringLiteral("Running");
    case Kind::failed: return QStringLiteral("Needs attention");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

QString RunnerHealth::activityMessage() const
{
    switch (kind()) {
    case Kind::stopped:
        return QStringLiteral("Varrow services are stopped. Choose Restart services to restore the "
                              "CLI, monitoring, and allowed connections.");
    case Kind::starting: return QStringLiteral("Starting Varrow services\u2026");
    case Kind::running:
        return QStringLiteral("Local Varrow services are available according to your monitoring "
                              "and ChatGPT switches.");
    // A failed health always holds the Failed alternative, so failureMessage() has a value here.
    case Kind::failed: return *failureMessage();
    }
    return {};
}

} // namespace varrow
