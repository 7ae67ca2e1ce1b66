/*
 * Reads the launch context to decide whether this is the static preview build and, if so, which
 * account state and sample content it shows. Both preview queries first check isStaticPreview and
 * return nothing outside it.
 */
#include "core/domain/VarrowRuntimeMode.h"

namespace varrow::VarrowRuntimeMode {

namespace {

// Collects the rest of every argument starting with `prefix`, in order and program path included;
// a bare "--ui-preview=" contributes an empty value, so the value count equals the
// matching-argument count.
QStringList valuesOf(const QStringList& arguments, QLatin1String prefix)
{
    QStringList values;
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix)) {
            values.append(argument.mid(prefix.size()));
        }
    }
    return values;
}

} // namespace

bool isStaticPreview(const std::optional<QString>& bundleIdentifier,
                     const QMap<QString, QString>& environment, const QStringList& arguments)
{
    // Only the bundle identifier decides; the other two parameters are accepted but not consulted.
    Q_UNUSED(environment);
    Q_UNUSED(arguments);
    return bundleIdentifier && *bundleIdentifier == staticPreviewBundleIdentifier;
}

bool supportSettingsEnabled(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--support-settings"));
}

std::optional<StaticPreviewLifecycle>
staticPreviewLifecycle(const std::optional<QString>& bundleIdentifier,
                       const QMap<QString, QString>& environment, const QStringList& arguments)
{
    if (!isStaticPreview(bundleIdentifier, environment, arguments)) {
        return std::nullopt;
    }
    const QStringList values = valuesOf(arguments, QLatin1String("--ui-preview="));
    // One "--ui-preview=paired" gives paired, while one "--ui-preview=Paired" gives signedOut
    // because the match is exact; two matching arguments give signedOut whatever they say.
    if (values.size() == 1) {
        return values.front() == QLatin1String("paired") ? StaticPreviewLifecycle::paired
                                                         : StaticPreviewLifecycle::signedOut;
    }
    if (values.size() > 1) {
        return StaticPreviewLifecycle::signedOut;
    }
    return environment.value(QStringLiteral("VARROW_UI_PREVIEW")) == QLatin1String("signed-out")
               ? StaticPreviewLifecycle::signedOut
               : StaticPreviewLifecycle::paired;
}

std::optional<StaticPreviewFixture>
staticPreviewFixture(const std::optional<QString>& bundleIdentifier,
                     const QMap<QString, QString>& environment, const QStringList& arguments)
{
    if (!isStaticPreview(bundleIdentifier, environment, arguments)) {
        return std::nullopt;
    }
    const QStringList values = valuesOf(arguments, QLatin1String("--ui-preview-fixture="));
    // Any other value, a second fixture argument, or none at all gives no fixture.
    if (values.size() == 1 && values.front() == QLatin1String("remote-approval")) {
        return StaticPreviewFixture::remoteApproval;
    }
    return std::nullopt;
}

} // namespace varrow::VarrowRuntimeMode
