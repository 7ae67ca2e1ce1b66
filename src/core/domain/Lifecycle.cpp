/*
 * Implements the device lifecycle state machine and the control-channel status texts.
 * DeviceLifecycle::reduce applies one event to the stored state. Revocation, failure and sign-out
 * take effect from any state. Each other event advances the state only from one expected
 * predecessor and is otherwise ignored. Equality of LifecycleState and ControlChannelStatus
 * compares the kind and any message by canonical Unicode equivalence.
 */
#include "core/domain/Lifecycle.h"

#include "base/Text.h"

namespace varrow {

namespace {

// Two absent messages are equal; a present message never equals an absent one.
bool sameMessage(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || text::canonicallyEquivalent(*a, *b);
}

} // namespace

bool operator==(const LifecycleState& a, const LifecycleState& b)
{
    return a.m_kind == b.m_kind && sameMessage(a.m_message, b.m_message);
}

LifecycleState DeviceLifecycle::reduce(const LifecycleEvent& event, const QDateTime& now)
{
    // The timestamp is accepted but no transition below uses it.
    Q_UNUSED(now);
    using State = LifecycleState::Kind;
    using Event = LifecycleEvent::Kind;
    // Captured before the switch so each guarded case tests the state as it was when the event
    // arrived.
    const State current = m_state.kind();
    switch (event.kind()) {
    case Event::deviceRevoked: m_state = LifecycleState::revoked(event.message()); break;
    case Event::failed: m_state = LifecycleState::error(event.message()); break;
    case Event::signOut: m_state = LifecycleState::signedOut(); break;
    case Event::signInStarted:
        // An out-of-order event, such as signInSucceeded while signedOut, leaves the state
        // unchanged, and that same state is returned.
        if (current == State::signedOut) {
            m_state = LifecycleState::signingIn();
        }
        break;
    case Event::signInSucceeded:
        if (current == State::signingIn) {
            m_state = LifecycleState::awaitingConnection();
        }
        break;
    case Event::connectionApproved:
        if (current == State::awaitingConnection) {
            m_state = LifecycleState::paired();
        }
        break;
    case Event::restartConnection:
        // Only a revoked device restarts, and it goes straight to awaitingConnection with a
        // message, skipping sign-in.
        if (current == State::revoked) {
            m_state = LifecycleState::awaitingConnection(
                QStringLiteral("Varrow is ready for a new connection request from ChatGPT."));
        }
        break;
    case Event::dismissError:
        if (current == State::error) {
            m_state = LifecycleState::signedOut();
        }
        break;
    }
    return m_state;
}

QString ControlChannelStatus::title() const
{
    switch (m_kind) {
    case Kind::degraded: return QStringLiteral("Needs attention");
    case Kind::disabled: return QStringLiteral("Off");
    case Kind::signInRequired: return QStringLiteral("Sign in required");
    case Kind::checking: return QStringLiteral("Checking\u2026");
    case Kind::ready: return QStringLiteral("Ready");
    case Kind::approvalPending: return QStringLiteral("Approval needed");
    }
    // The return after Q_UNREACHABLE only gives the function a value to return for a kind outside
    // the enum.
    Q_UNREACHABLE();
    return {};
}

QString ControlChannelStatus::detail() const
{
    switch (m_kind) {
    // Only degraded shows a caller-supplied message; every other kind has fixed text.
    case Kind::degraded: return m_message;
    case Kind::disabled:
        return QStringLiteral("ChatGPT connections are turned off on this computer.");
    case Kind::signInRequired:
        return QStringLiteral(
            "Sign in again before this computer can receive ChatGPT connection requests.");
    case Kind::checking:
        return QStringLiteral(
            "Checking whether this computer can receive ChatGPT connection requests.");
    case Kind::ready:
        return QStringLiteral("This computer is registered and checking for ChatGPT requests.");
    case Kind::approvalPending:
        return QStringLiteral("A ChatGPT request is waiting for approval on this computer.");
    }
    Q_UNREACHABLE();
    return {};
}

bool operator==(const ControlChannelStatus& a, const ControlChannelStatus& b)
{
    // The message matters only for degraded, so two ready statuses with different stored messages
    // still compare equal.
    return a.m_kind == b.m_kind && (a.m_kind != ControlChannelStatus::Kind::degraded ||
                                    text::canonicallyEquivalent(a.m_message, b.m_message));
}

} // namespace varrow
