#pragma once

#include "core/local/VarrowPresentationEnvelope.h"

#include <QString>

#include <QCoroTask>

namespace varrow {

// The runner's tool-library presentation. The envelope comes back as decoded, unchecked: the
// caller runs VarrowPresentationEnvelope::nativeToolLibrary before showing anything of it.
class LocalPresentationControlling {
public:
    virtual ~LocalPresentationControlling() = default;

    // `stateDirectory` is the runner's state directory holding its token file. What the transport
    // throws reaches the caller unchanged (see URLSessionLocalRunnerAppClient::request).
    virtual QCoro::Task<VarrowPresentationEnvelope> toolLibrary(QString stateDirectory) = 0;
};

} // namespace varrow
