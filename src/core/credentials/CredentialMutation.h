#pragma once

#include "core/credentials/CredentialKey.h"

#include <QString>

namespace varrow {

// One change to one named secret. A list of them is applied in order, so a later entry for the
// same key wins. (`remove` is the store's "delete", a reserved word in C++.)
struct CredentialMutation {
    enum class Kind {
        write,  // store `value` under `key`, replacing any earlier value
        remove, // remove `key`; an absent key is not an error
    };

    static CredentialMutation write(CredentialKey key, QString value)
    {
        return {Kind::write, key, std::move(value)};
    }
    static CredentialMutation remove(CredentialKey key) { return {Kind::remove, key, {}}; }

    Kind kind;
    CredentialKey key;
    QString value; // the text to write; empty for `remove`

    // Same case, same key and, for a write, the same text.
    bool operator==(const CredentialMutation& other) const
    {
        return kind == other.kind && key == other.key &&
               (kind == Kind::remove || value == other.value);
    }
};

} // namespace varrow
