#pragma once

#include "core/domain/DeviceMetadataStoring.h"
#include "platform/UserDefaults.h"

#include <QString>

#include <memory>

namespace varrow {

// The device metadata as one JSON data value under one user-defaults key. No cache and no lock:
// every load reads the domain, every save writes it; a caller running two read-modify-write
// sequences at once serialises them itself.
class UserDefaultsDeviceMetadataStore final : public DeviceMetadataStoring {
public:
    // Touches nothing. `hostName` supplies the default display name when decoding.
    UserDefaultsDeviceMetadataStore(std::shared_ptr<platform::UserDefaults> defaults, QString key,
                                    HostNameSource hostName = systemHostName);

    // No entry, or an entry that is not a data value: the default metadata. Otherwise the decoded
    // document; json::DecodingError is passed on and the entry is left as it is.
    DeviceMetadata load() override;
    // JSON with sorted keys and the standard escaping; replaces the entry.
    void save(const DeviceMetadata& metadata) override;
    // load, drop both identifiers, save. On an empty domain this stores the default metadata. A
    // failed load writes nothing.
    void clearDeviceBinding() override;

private:
    const std::shared_ptr<platform::UserDefaults> m_defaults;
    const QString m_key;
    const HostNameSource m_hostName;
};

} // namespace varrow
