/*
 * Encodes the app instance as JSON with its type, build, identifier, launch time and bundle path,
 * nesting the successor intent's own encoding only when one is present.
 */
#include "core/runner/RunnerNativeAppInstance.h"

namespace varrow {

QJsonObject RunnerNativeAppInstance::toJson() const
{
    QJsonObject object{
        {QStringLiteral("type"), documentType},     {QStringLiteral("build"), build},
        {QStringLiteral("instanceId"), instanceID}, {QStringLiteral("launchedAt"), launchedAt},
        {QStringLiteral("bundlePath"), bundlePath},
    };
    if (successorHandoff) {
        object.insert(QStringLiteral("successorHandoff"), successorHandoff->toJson());
    }
    return object;
}

} // namespace varrow
