#pragma once

#include "core/credentials/CredentialMutation.h"
#include "core/credentials/CredentialStoring.h"

#include <QList>

namespace varrow {

// A store that can apply several changes as one.
class AtomicCredentialMutating : public CredentialStoring {
public:
    // Performs the mutations in order as one change: all take effect or, when it throws, none.
    virtual void apply(const QList<CredentialMutation>& mutations) = 0;
};

} // namespace varrow
