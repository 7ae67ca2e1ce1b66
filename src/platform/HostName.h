#pragma once

#include <QString>

namespace varrow::platform {

// The name people call this machine: PRETTY_HOSTNAME from the machine-info file, else the host
// name; empty when neither is known. `machineInfoPath` is injectable for tests.
QString hostDisplayName(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));

} // namespace varrow::platform
