#pragma once

#include "core/hosted/BridgeConfigurationStoring.h"
#include "platform/UserDefaults.h"

#include <QString>

#include <functional>
#include <memory>

namespace varrow {

using BridgeConfigurationSource = std::function<BridgeConfiguration()>;

// The hosted configuration as one JSON data value under one user-defaults key (the namespaced
// "configuration.v0"). No cache: every load reads the domain, every save writes it.
class UserDefaultsBridgeConfigurationStore final : public BridgeConfigurationStoring {
public:
    // Touches nothing. `makeDefault` gives the configuration load() returns when nothing is stored
    // (the composition root passes BridgeConfiguration::defaultConfiguration for its build).
    UserDefaultsBridgeConfigurationStore(std::shared_ptr<platform::UserDefaults> defaults,
                                         QString key, BridgeConfigurationSource makeDefault);

    const QString& key() const { return m_key; }

    // No entry, or an entry that is not a data value: the default. Otherwise the decoded value;
    // json::DecodingError is passed on and the entry is left as it is.
    BridgeConfiguration load() override;
    // JSON with sorted keys and the standard escaping; replaces the entry.
    void save(const BridgeConfiguration& configuration) override;

private:
    const std::shared_ptr<platform::UserDefaults> m_defaults;
    const QString m_key;
    const BridgeConfigurationSource m_makeDefault;
};

} // namespace varrow
