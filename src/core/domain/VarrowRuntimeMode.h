#pragma once

#include "base/Enum.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <string_view>
#include <utility>

// How the application was started: the static preview build (its own bundle identifier; shows the
// windows without doing any work) and the support settings switch. The arguments are the whole
// argument list, program path included; the environment is the process's.
namespace varrow::VarrowRuntimeMode {

inline constexpr QStringView staticPreviewBundleIdentifier = u"com.brimfold.varrow.preview";

// The account state a static preview shows.
enum class StaticPreviewLifecycle {
    paired,
    signedOut,
};

// The sample content a static preview shows.
enum class StaticPreviewFixture {
    remoteApproval,
};

bool isStaticPreview(const std::optional<QString>& bundleIdentifier,
                     const QMap<QString, QString>& environment, const QStringList& arguments);

// True when one argument is exactly "--support-settings".
bool supportSettingsEnabled(const QStringList& arguments);

// Absent outside the static preview. One "--ui-preview=" argument decides ("paired" or else
// signed out); several mean signed out; none defer to VARROW_UI_PREVIEW="signed-out", else paired.
std::optional<StaticPreviewLifecycle>
staticPreviewLifecycle(const std::optional<QString>& bundleIdentifier,
                       const QMap<QString, QString>& environment, const QStringList& arguments);

// Exactly one "--ui-preview-fixture=remote-approval" argument in the static preview.
std::optional<StaticPreviewFixture>
staticPreviewFixture(const std::optional<QString>& bundleIdentifier,
                     const QMap<QString, QString>& environment, const QStringList& arguments);

} // namespace varrow::VarrowRuntimeMode

namespace varrow {

template <>
struct EnumTable<VarrowRuntimeMode::StaticPreviewLifecycle> {
    static constexpr std::pair<VarrowRuntimeMode::StaticPreviewLifecycle, std::string_view>
        entries[] = {
            {VarrowRuntimeMode::StaticPreviewLifecycle::paired, "paired"},
            {VarrowRuntimeMode::StaticPreviewLifecycle::signedOut, "signed-out"},
        };
};

template <>
struct EnumTable<VarrowRuntimeMode::StaticPreviewFixture> {
    static constexpr std::pair<VarrowRuntimeMode::StaticPreviewFixture, std::string_view>
        entries[] = {
            {VarrowRuntimeMode::StaticPreviewFixture::remoteApproval, "remote-approval"},
        };
};

} // namespace varrow
