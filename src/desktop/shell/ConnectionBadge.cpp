/*
 * Shows one short status and color for the connection, as a capsule badge. badgeState decides it
 * from two inputs: the lifecycle is checked first, and the control channel counts only once the
 * app is paired. The widget's setState and the labelFor and colorFor functions all read that
 * single mapping, so the text and color they report cannot disagree with what the badge shows.
 */
#include "desktop/shell/ConnectionBadge.h"

#include "desktop/ui/Theme.h"

#include <utility>

namespace varrow {

namespace {

std::pair<QString, QColor> badgeState(const LifecycleState& lifecycle,
                                      const ControlChannelStatus& channel)
{
    using Life = LifecycleState::Kind;
    using Channel = ControlChannelStatus::Kind;
    // For example, revoked with a ready channel still shows "Needs attention" in red.
    switch (lifecycle.kind()) {
    case Life::revoked:
    case Life::error: return {QStringLiteral("Needs attention"), ui::colors::red()};
    case Life::awaitingConnection: return {QStringLiteral("Ready locally"), ui::colors::green()};
    case Life::signedOut: return {QStringLiteral("Start here"), ui::colors::secondary()};
    case Life::signingIn: return {QStringLiteral("Signing in\u2026"), ui::colors::blue()};
    // Only the paired state goes on to the channel switch.
    case Life::paired: break;
    }
    switch (channel.kind()) {
    case Channel::disabled: return {QStringLiteral("Off"), ui::colors::secondary()};
    case Channel::signInRequired: return {QStringLiteral("Sign in required"), ui::colors::red()};
    case Channel::checking: return {QStringLiteral("Checking\u2026"), ui::colors::orange()};
    case Channel::ready: return {QStringLiteral("Ready"), ui::colors::green()};
    case Channel::approvalPending: return {QStringLiteral("Approval needed"), ui::colors::orange()};
    case Channel::degraded: return {QStringLiteral("Needs attention"), ui::colors::red()};
    }
    // Reached only for a channel kind outside the listed cases.
    return {QStringLiteral("Needs attention"), ui::colors::red()};
}

} // namespace

ConnectionBadge::ConnectionBadge(const LifecycleState& lifecycle,
                                 const ControlChannelStatus& controlChannel, QWidget* parent)
    : ui::CapsuleBadge(parent)
{
    setObjectName(QStringLiteral("connectionBadge"));
    // Applied right away, so the badge never appears without text.
    setState(lifecycle, controlChannel);
}

void ConnectionBadge::setState(const LifecycleState& lifecycle,
                               const ControlChannelStatus& controlChannel)
{
    const auto [text, color] = badgeState(lifecycle, controlChannel);
    ui::CapsuleBadge::setState(text, color);
}

QString ConnectionBadge::labelFor(const LifecycleState& lifecycle,
                                  const ControlChannelStatus& controlChannel)
{
    return badgeState(lifecycle, controlChannel).first;
}

QColor ConnectionBadge::colorFor(const LifecycleState& lifecycle,
                                 const ControlChannelStatus& controlChannel)
{
    return badgeState(lifecycle, controlChannel).second;
}

} // namespace varrow
