#pragma once

#include "core/update/NubelAutomaticUpdatePreferences.h"
#include "core/update/NubelCheckedUpdate.h"
#include "core/update/NubelExecutionReceipt.h"
#include "core/update/VarrowNubelNativeConsent.h"

#include <QCoroTask>
#include <QString>

namespace varrow {

// The application's handle on the signed update channel's tool. Every operation throws
// NubelUpdateError; what it returns has passed every acceptance rule.
class NubelCommandRunning {
public:
    virtual ~NubelCommandRunning() = default;

    virtual QCoro::Task<NubelCheckedUpdate> check() = 0;

    // True when this copy knows, without running anything, that no operation can succeed (it
    // carries no update tool, or no release authority to check against).
    virtual bool isKnownUnavailable() const { return false; }

    // Applies the plan with `planDigest`, for which `consent` was given.
    virtual QCoro::Task<NubelExecutionReceipt> apply(QString planDigest,
                                                     VarrowNubelNativeConsent consent) = 0;

    // Implementations without automatic updates fail with commandFailed.
    virtual QCoro::Task<NubelAutomaticUpdatePreferences> automaticPreferences();

    // Changes the settings last read at `expectedRevision`. Implementations without automatic
    // updates fail with commandFailed.
    virtual QCoro::Task<NubelAutomaticUpdatePreferences>
    configureAutomatic(qint64 expectedRevision, NubelAutomaticUpdatePreferenceChange change);
};

} // namespace varrow
