#pragma once

#include "base/Error.h"

#include <QString>

namespace varrow {

// Why a tool-library envelope was refused. It carries no sentence for the user: the coordinator
// drops it and keeps the library it showed before.
class VarrowPresentationError : public Error {
public:
    enum class Kind {
        invalidProperty,      // a property of the root, a tool card or a capability; see key()
        incompatibleContract, // the envelope's tag, contracts, runtime, digests or source
        unsupportedDocument,  // the blocks do not form the tool-library shape
    };

    static VarrowPresentationError invalidProperty(const QString& key);
    // `detail` names the failed check, for developers.
    static VarrowPresentationError incompatibleContract(const QString& detail = {});
    static VarrowPresentationError unsupportedDocument(const QString& detail = {});

    Kind kind() const noexcept { return m_kind; }
    // The offending property's key for invalidProperty; empty otherwise.
    const QString& key() const noexcept { return m_key; }

    // Same kind and, for invalidProperty, the same key. The detail is not compared.
    bool operator==(const VarrowPresentationError& other) const;

private:
    VarrowPresentationError(Kind kind, QString key, const QString& detail);

    Kind m_kind;
    QString m_key;
};

} // namespace varrow
