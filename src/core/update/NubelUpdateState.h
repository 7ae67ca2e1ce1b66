#pragma once

#include "core/update/NubelCheckedUpdate.h"
#include "core/update/NubelExecutionReceipt.h"
#include "core/update/NubelNativeDisplayPlan.h"

#include <variant>

namespace varrow {

// The state of the update channel as the coordinator publishes it.
class NubelUpdateState {
public:
    enum class Kind {
        idle,             // no check in this run yet
        checking,         // a check is running
        current,          // the last check offered nothing; its plan
        available,        // a candidate waits for the user's native consent
        updateBlocked,    // a newer release needs a newer updater
        applying,         // the consented plan is being applied
        applied,          // installed and healthy; the relaunch follows
        relaunchRequired, // installed, but relaunching into it failed
        unavailable,      // no updater runtime or no release authority in this build
        failed,           // the last check or apply failed; the message says why
    };

    using Payload = std::variant<std::monostate, NubelNativeDisplayPlan, NubelCheckedUpdate,
                                 NubelExecutionReceipt>;

    static NubelUpdateState idle() { return NubelUpdateState(Kind::idle, {}); }
    static NubelUpdateState checking() { return NubelUpdateState(Kind::checking, {}); }
    static NubelUpdateState current(NubelNativeDisplayPlan plan)
    {
        return NubelUpdateState(Kind::current, std::move(plan));
    }
    static NubelUpdateState available(NubelCheckedUpdate checked)
    {
        return NubelUpdateState(Kind::available, std::move(checked));
    }
    static NubelUpdateState updateBlocked(NubelCheckedUpdate checked)
    {
        return NubelUpdateState(Kind::updateBlocked, std::move(checked));
    }
    static NubelUpdateState applying(NubelCheckedUpdate checked)
    {
        return NubelUpdateState(Kind::applying, std::move(checked));
    }
    static NubelUpdateState applied(NubelExecutionReceipt receipt)
    {
        return NubelUpdateState(Kind::applied, std::move(receipt));
    }
    static NubelUpdateState relaunchRequired(NubelExecutionReceipt receipt)
    {
        return NubelUpdateState(Kind::relaunchRequired, std::move(receipt));
    }
    static NubelUpdateState unavailable() { return NubelUpdateState(Kind::unavailable, {}); }
    static NubelUpdateState failed() { return NubelUpdateState(Kind::failed, {}); }

    Kind kind() const { return m_kind; }

    // The payload of `current`.
    const NubelNativeDisplayPlan* plan() const
    {
        return std::get_if<NubelNativeDisplayPlan>(&m_payload);
    }
    // The payload of `available`, `updateBlocked` and `applying`.
    const NubelCheckedUpdate* checkedUpdate() const
    {
        return std::get_if<NubelCheckedUpdate>(&m_payload);
    }
    // The payload of `applied` and `relaunchRequired`.
    const NubelExecutionReceipt* receipt() const
    {
        return std::get_if<NubelExecutionReceipt>(&m_payload);
    }

    // Same case and, where there is one, an equal payload.
    friend bool operator==(const NubelUpdateState&, const NubelUpdateState&) = default;

private:
    NubelUpdateState(Kind kind, Payload payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {}

    Kind m_kind;
    Payload m_payload;
};

} // namespace varrow
