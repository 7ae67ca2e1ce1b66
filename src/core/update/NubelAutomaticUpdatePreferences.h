#pragma once

#include "base/Enum.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>

namespace varrow {

// When an installed update may restart the application.
enum class NubelAutomaticRestartPolicy {
    whenIdle,
    immediate,
};

template <>
struct EnumTable<NubelAutomaticRestartPolicy> {
    static constexpr std::pair<NubelAutomaticRestartPolicy, std::string_view> entries[] = {
        {NubelAutomaticRestartPolicy::whenIdle, "when_idle"},
        {NubelAutomaticRestartPolicy::immediate, "immediate"},
    };
};

// The policy as the updater tool's command line spells it ("when-idle", not "when_idle").
QString commandLineValue(NubelAutomaticRestartPolicy policy);

// The automatic-update settings as the updater tool last reported them. The tool keeps them; the
// application holds only this copy, in memory.
struct NubelAutomaticUpdatePreferences {
    QString type;
    qint64 schemaVersion = 0;
    qint64 revision = 0; // a change names the revision it was made from
    bool automaticUpdates = false;
    NubelAutomaticRestartPolicy restartPolicy = NubelAutomaticRestartPolicy::whenIdle;
    bool criticalOverride = false;
    std::optional<qint64> pinnedBuild;
    QString updatedAt;

    static NubelAutomaticUpdatePreferences fromJson(const QJsonObject& object);

    friend bool operator==(const NubelAutomaticUpdatePreferences& a,
                           const NubelAutomaticUpdatePreferences& b);
};

// What a change does to the build pin.
struct NubelPinnedBuildChange {
    enum class Kind {
        pin,
        unchanged,
        unpin,
    };

    Kind kind = Kind::unchanged;
    qint64 build = 0; // for `pin` only

    static NubelPinnedBuildChange pin(qint64 build) { return {Kind::pin, build}; }
    static NubelPinnedBuildChange unchanged() { return {Kind::unchanged, 0}; }
    static NubelPinnedBuildChange unpin() { return {Kind::unpin, 0}; }

    friend bool operator==(const NubelPinnedBuildChange& a, const NubelPinnedBuildChange& b)
    {
        return a.kind == b.kind && (a.kind != Kind::pin || a.build == b.build);
    }
};

// A partial change of the automatic-update settings: an absent field, and an unchanged pin, leave
// that setting as it is. It has no JSON form; the command runner turns it into flags.
struct NubelAutomaticUpdatePreferenceChange {
    std::optional<bool> automaticUpdates;
    std::optional<NubelAutomaticRestartPolicy> restartPolicy;
    std::optional<bool> criticalOverride;
    NubelPinnedBuildChange pinnedBuild = NubelPinnedBuildChange::unchanged();

    friend bool operator==(const NubelAutomaticUpdatePreferenceChange&,
                           const NubelAutomaticUpdatePreferenceChange&) = default;
};

} // namespace varrow
