#include "core/update/NubelCommandRunning.h"

#include "core/update/NubelUpdateError.h"

namespace varrow {

namespace {

// Built outside the coroutines: GCC 12 cannot compile QStringLiteral inside a coroutine body.
NubelUpdateError unsupported()
{
    return NubelUpdateError(NubelUpdateError::Kind::commandFailed,
                            QStringLiteral("automatic updates are not supported here"));
}

} // namespace

QCoro::Task<NubelAutomaticUpdatePreferences> NubelCommandRunning::automaticPreferences()
{
    throw unsupported();
    co_return NubelAutomaticUpdatePreferences{};
}

QCoro::Task<NubelAutomaticUpdatePreferences>
NubelCommandRunning::configureAutomatic(qint64, NubelAutomaticUpdatePreferenceChange)
{
    throw unsupported();
    co_return NubelAutomaticUpdatePreferences{};
}

} // namespace varrow
