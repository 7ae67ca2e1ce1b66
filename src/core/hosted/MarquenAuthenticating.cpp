/*
 * Gives the authentication interface its out-of-line destructor and a default refresh whose task
 * fails with BridgeError::unauthorized.
 */
#include "core/hosted/MarquenAuthenticating.h"

#include "core/hosted/BridgeError.h"

namespace varrow {

namespace {

[[noreturn]] MarquenSession refuseRefresh()
{
    throw BridgeError::unauthorized();
}

} // namespace

MarquenAuthenticating::~MarquenAuthenticating() = default;

QCoro::Task<MarquenSession> MarquenAuthenticating::refresh(QString) const
{
    co_return refuseRefresh();
}

} // namespace varrow
