#pragma once

#include "base/Enum.h"

#include <QList>
#include <QString>

#include <array>
#include <string_view>
#include <utility>

namespace varrow {

// The thirteen self-contained components of the main window, in declaration order. Each lives on
// one component page and may also be pinned to Home.
enum class VarrowHomeDashboardComponent {
    backgroundMonitoring,
    chatGPTConnection,
    protectionPolicy,
    protectionStatus,
    rememberedPermissions,
    defaultAccess,
    folderAccess,
    policyLibrary,
    toolLibrary,
    deviceNotes,
    recentActivity,
    localServices,
    softwareUpdates,
};

template <>
struct EnumTable<VarrowHomeDashboardComponent> {
    using C = VarrowHomeDashboardComponent;
    static constexpr std::pair<C, std::string_view> entries[] = {
        {C::backgroundMonitoring, "background-monitoring"},
        {C::chatGPTConnection, "chatgpt-connection"},
        {C::protectionPolicy, "protection-policy"},
        {C::protectionStatus, "protection-status"},
        {C::rememberedPermissions, "remembered-permissions"},
        {C::defaultAccess, "default-access"},
        {C::folderAccess, "folder-access"},
        {C::policyLibrary, "policy-library"},
        {C::toolLibrary, "tool-library"},
        {C::deviceNotes, "device-notes"},
        {C::recentActivity, "recent-activity"},
        {C::localServices, "local-services"},
        {C::softwareUpdates, "software-updates"},
    };
};

// The five component pages.
enum class VarrowHomeDashboardDestination {
    controls,
    access,
    tools,
    notes,
    activity,
};

template <>
struct EnumTable<VarrowHomeDashboardDestination> {
    using D = VarrowHomeDashboardDestination;
    static constexpr std::pair<D, std::string_view> entries[] = {
        {D::controls, "controls"}, {D::access, "access"},     {D::tools, "tools"},
        {D::notes, "notes"},       {D::activity, "activity"},
    };
};

using HomeDashboardComponents = QList<VarrowHomeDashboardComponent>;

namespace homeDashboard {

inline constexpr auto allComponents = allCases<VarrowHomeDashboardComponent>();
inline constexpr auto allDestinations = allCases<VarrowHomeDashboardDestination>();

// The page a component lives on.
VarrowHomeDashboardDestination canonicalDestination(VarrowHomeDashboardComponent component);
// The Home layout of a fresh installation and of the static preview (six components).
HomeDashboardComponents defaultOrder();
// Every component of the page, in declaration order.
HomeDashboardComponents defaultComponentOrder(VarrowHomeDashboardDestination destination);

} // namespace homeDashboard

// The pure layout logic: the stored text form of a component list (raw values joined by ",") and
// the operations on lists. Nothing here fails; damaged texts are repaired as they are read.
namespace VarrowHomeDashboardPreferences {

// The user-defaults key of the Home layout.
inline const QString storageKey = QStringLiteral("varrow.home.pinned-components.v1");
// "varrow.<destination>.component-order.v1".
QString nativeOrderStorageKey(VarrowHomeDashboardDestination destination);

// Pieces split at ",", empty and unknown pieces dropped (never trimmed), repeats dropped.
HomeDashboardComponents orderedComponents(const QString& serialized);
// The stored page order repaired to exactly the page's components: the stored ones of this page
// in stored order, then the missing ones in default order.
HomeDashboardComponents nativeComponents(const QString& serialized,
                                         VarrowHomeDashboardDestination destination);
// The first Home layout after an upgrade from the section-based Home: the defaults, then the
// components of the legacy "tools", "notes" and "activity" sections.
HomeDashboardComponents migratedHomeComponents(const QString& legacyPinnedSections);
QString serialize(const HomeDashboardComponents& components);
// Removes a pinned component, or appends an unpinned one at the end.
HomeDashboardComponents toggling(VarrowHomeDashboardComponent component,
                                 const HomeDashboardComponents& components);
// Exchanges the component with the one `offset` places away; out of range or absent: unchanged.
HomeDashboardComponents moving(VarrowHomeDashboardComponent component, qint64 offset,
                               const HomeDashboardComponents& components);

} // namespace VarrowHomeDashboardPreferences

} // namespace varrow
