#pragma once

#include "core/runner/VarrowNativeRestartIntent.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varrow {

// The running application instance as the runner is to see it, with the successor restart intent
// addressed to this build; part of the bootstrap handoff. Encoded only.
struct RunnerNativeAppInstance {
    static inline const QString documentType = QStringLiteral("varrow.native-app-instance.v1");

    qint64 build = 0;
    QString instanceID; // "native_instance_" followed by a lower-case UUID
    QString launchedAt; // ISO-8601 with fractional seconds, UTC
    QString bundlePath; // absolute and standardised
    std::optional<VarrowNativeRestartIntent> successorHandoff;

    QString type() const { return documentType; }
    // "successorHandoff" is left out when absent.
    QJsonObject toJson() const;

    bool operator==(const RunnerNativeAppInstance&) const = default;
};

} // namespace varrow
