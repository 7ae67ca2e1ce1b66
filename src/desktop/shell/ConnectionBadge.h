#pragma once

#include "core/domain/Lifecycle.h"
#include "desktop/ui/CapsuleBadge.h"

namespace varrow {

// The capsule at the right of the main window's header: how far this machine is set up and, once
// paired, whether its ChatGPT connection works, in one or two words and a state colour. The
// messages the states carry are not shown.
class ConnectionBadge : public ui::CapsuleBadge {
    Q_OBJECT
public:
    ConnectionBadge(const LifecycleState& lifecycle, const ControlChannelStatus& controlChannel,
                    QWidget* parent = nullptr);

    void setState(const LifecycleState& lifecycle, const ControlChannelStatus& controlChannel);

    // Decided by the lifecycle first and, only when paired, by the channel.
    static QString labelFor(const LifecycleState& lifecycle,
                            const ControlChannelStatus& controlChannel);
    static QColor colorFor(const LifecycleState& lifecycle,
                           const ControlChannelStatus& controlChannel);
};

} // namespace varrow
