/*
 * Keeps one bridge configuration as sorted JSON bytes under a single key of a user-defaults store,
 * and falls back to a supplied default source when that key holds nothing.
 */
#include "core/hosted/UserDefaultsBridgeConfigurationStore.h"

#include "base/Json.h"
#include "base/JsonWriter.h"

namespace varrow {

UserDefaultsBridgeConfigurationStore::UserDefaultsBridgeConfigurationStore(
    std::shared_ptr<platform::UserDefaults> defaults, QString key,
    BridgeConfigurationSource makeDefault)
    : m_defaults(std::move(defaults))
    , m_key(std::move(key))
    , m_makeDefault(std::move(makeDefault))
{}

BridgeConfiguration UserDefaultsBridgeConfigurationStore::load()
{
    const std::optional<QByteArray> stored = m_defaults->data(m_key);
    // Only an absent value falls back to the default; any stored bytes are parsed, never replaced
    // by it.
    if (!stored) {
        return m_makeDefault();
    }
    return BridgeConfiguration::fromJson(json::parseObject(*stored));
}

void UserDefaultsBridgeConfigurationStore::save(const BridgeConfiguration& configuration)
{
    // Encoded whole before anything is written, so a failure leaves the stored value as it was.
    const QByteArray bytes = json::write(configuration.toJson(), json::Style::sortedEscapedSlash);
    m_defaults->setData(m_key, bytes);
}

} // namespace varrow
