#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace varrow {

// Where this Mac stands with the hosted service: signed in or not, paired with the user's
// assistant or not. Never stored; each launch starts from the state the coordinator restores.
class LifecycleState {
public:
    enum class Kind {
        signedOut,
        signingIn,
        awaitingConnection, // optional note for the user
        paired,
        revoked, // message
        error,   // message
    };

    static LifecycleState signedOut() { return LifecycleState(Kind::signedOut, std::nullopt); }
    static LifecycleState signingIn() { return LifecycleState(Kind::signingIn, std::nullopt); }
    static LifecycleState awaitingConnection(std::optional<QString> message = std::nullopt)
    {
        return LifecycleState(Kind::awaitingConnection, std::move(message));
    }
    static LifecycleState paired() { return LifecycleState(Kind::paired, std::nullopt); }
    static LifecycleState revoked(QString message)
    {
        return LifecycleState(Kind::revoked, std::move(message));
    }
    static LifecycleState error(QString message)
    {
        return LifecycleState(Kind::error, std::move(message));
    }

    Kind kind() const { return m_kind; }
    // Present for `revoked` and `error`; may be present for `awaitingConnection`.
    const std::optional<QString>& message() const { return m_message; }

    // Same case and equal messages (an absent message differs from an empty one).
    friend bool operator==(const LifecycleState& a, const LifecycleState& b);

private:
    LifecycleState(Kind kind, std::optional<QString> message)
        : m_kind(kind)
        , m_message(std::move(message))
    {}

    Kind m_kind;
    std::optional<QString> m_message;
};

// An input of the lifecycle state machine.
class LifecycleEvent {
public:
    enum class Kind {
        deviceRevoked, // message
        failed,        // message
        signInStarted,
        signInSucceeded,
        signOut,
        connectionApproved,
        restartConnection,
        dismissError,
    };

    static LifecycleEvent deviceRevoked(QString message)
    {
        return LifecycleEvent(Kind::deviceRevoked, std::move(message));
    }
    static LifecycleEvent failed(QString message)
    {
        return LifecycleEvent(Kind::failed, std::move(message));
    }
    static LifecycleEvent signInStarted() { return LifecycleEvent(Kind::signInStarted, {}); }
    static LifecycleEvent signInSucceeded() { return LifecycleEvent(Kind::signInSucceeded, {}); }
    static LifecycleEvent signOut() { return LifecycleEvent(Kind::signOut, {}); }
    static LifecycleEvent connectionApproved()
    {
        return LifecycleEvent(Kind::connectionApproved, {});
    }
    static LifecycleEvent restartConnection()
    {
        return LifecycleEvent(Kind::restartConnection, {});
    }
    static LifecycleEvent dismissError() { return LifecycleEvent(Kind::dismissError, {}); }

    Kind kind() const { return m_kind; }
    // The text of `deviceRevoked` and `failed`; empty for the others.
    const QString& message() const { return m_message; }

private:
    LifecycleEvent(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {}

    Kind m_kind;
    QString m_message;
};

// The lifecycle state machine. Events that do not apply in the current state leave it unchanged.
class DeviceLifecycle {
public:
    explicit DeviceLifecycle(LifecycleState state = LifecycleState::signedOut())
        : m_state(std::move(state))
    {}

    const LifecycleState& state() const { return m_state; }

    // Applies the event and returns the resulting state (the unchanged one included). No
    // transition depends on `now`; it is taken so callers need not change if one ever does.
    LifecycleState reduce(const LifecycleEvent& event, const QDateTime& now);

private:
    LifecycleState m_state;
};

// The state of the poll of the hosted control plane, as the coordinator last set it.
class ControlChannelStatus {
public:
    enum class Kind {
        degraded, // message
        disabled,
        signInRequired,
        checking,
        ready,
        approvalPending,
    };

    static ControlChannelStatus degraded(QString message)
    {
        return ControlChannelStatus(Kind::degraded, std::move(message));
    }
    static ControlChannelStatus disabled() { return ControlChannelStatus(Kind::disabled, {}); }
    static ControlChannelStatus signInRequired()
    {
        return ControlChannelStatus(Kind::signInRequired, {});
    }
    static ControlChannelStatus checking() { return ControlChannelStatus(Kind::checking, {}); }
    static ControlChannelStatus ready() { return ControlChannelStatus(Kind::ready, {}); }
    static ControlChannelStatus approvalPending()
    {
        return ControlChannelStatus(Kind::approvalPending, {});
    }

    Kind kind() const { return m_kind; }
    // The message of `degraded`; empty for the others.
    const QString& message() const { return m_message; }

    QString title() const;
    // One sentence; for `degraded` the message itself.
    QString detail() const;

    friend bool operator==(const ControlChannelStatus& a, const ControlChannelStatus& b);

private:
    ControlChannelStatus(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {}

    Kind m_kind;
    QString m_message;
};

} // namespace varrow
