/*
 * Keeps the device metadata as one JSON value under a single user-defaults key, decoding it on
 * each load and encoding it on each save; clearDeviceBinding chains the two.
 */
#include "core/domain/UserDefaultsDeviceMetadataStore.h"

#include "base/Json.h"
#include "base/JsonWriter.h"

namespace varrow {

UserDefaultsDeviceMetadataStore::UserDefaultsDeviceMetadataStore(
    std::shared_ptr<platform::UserDefaults> defaults, QString key, HostNameSource hostName)
    : m_defaults(std::move(defaults))
    , m_key(std::move(key))
    , m_hostName(std::move(hostName))
{}

DeviceMetadata UserDefaultsDeviceMetadataStore::load()
{
    // An absent entry yields defaults built with the host-name source; a parse or decode failure
    // throws before anything is written.
    const std::optional<QByteArray> stored = m_defaults->data(m_key);
    if (!stored) {
        return DeviceMetadata::defaultMetadata(m_hostName);
    }
    return DeviceMetadata::fromJson(json::parseObject(*stored), m_hostName);
}

void UserDefaultsDeviceMetadataStore::save(const DeviceMetadata& metadata)
{
    const QByteArray bytes = json::write(metadata.toJson(), json::Style::sortedEscapedSlash);
    m_defaults->setData(m_key, bytes);
}

void UserDefaultsDeviceMetadataStore::clearDeviceBinding()
{
    // Read, change and write are three unlocked steps, so callers that run this alongside other
    // saves serialise them.
    DeviceMetadata metadata = load();
    metadata.deviceID.reset();
    metadata.credentialRecoveryDeviceID.reset();
    save(metadata);
}

} // namespace varrow
