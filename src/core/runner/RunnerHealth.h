/*
 * Holds the runner's state as a variant of four alternatives, where only Running carries a process
 * identifier and only Failed a message. The named factories build each state, and kind(), the
 * accessors and the wording all read that one variant.
 */
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace varrow {

// What the supervisor knows of the runner, with the wording the status views show.
class RunnerHealth {
public:
    enum class Kind { stopped, starting, running, failed };

    // A default-constructed variant holds its first alternative, Stopped.
    RunnerHealth() = default; // stopped

    static RunnerHealth stopped() { return RunnerHealth(Stopped{}); }
    static RunnerHealth starting() { return RunnerHealth(Starting{}); }
    static RunnerHealth running(qint32 pid) { return RunnerHealth(Running{pid}); }
    static RunnerHealth failed(QString message) { return RunnerHealth(Failed{std::move(message)}); }

    // The enumerators are listed in the same order as the variant's alternatives, so the index
    // converts directly; reordering either one breaks every kind() check.
    Kind kind() const { return Kind(m_value.index()); }
    // The runner's process identifier while running.
    std::optional<qint32> pid() const;
    // The message of a failure.
    std::optional<QString> failureMessage() const;

    QString label() const;
    QString shortLabel() const { return label(); }
    QString activityMessage() const;
    bool isRunning() const { return kind() == Kind::running; }

    // Two healths are equal only when they hold the same alternative with equal payload, so two
    // running states with different identifiers differ.
    bool operator==(const RunnerHealth&) const = default;

private:
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Running {
        qint32 pid = 0;
        bool operator==(const Running&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    using Value = std::variant<Stopped, Starting, Running, Failed>;

    explicit RunnerHealth(Value value)
        : m_value(std::move(value))
    {}

    Value m_value;
};

} // namespace varrow
