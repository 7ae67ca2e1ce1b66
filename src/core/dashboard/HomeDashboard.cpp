/*
 * Assigns each dashboard component to a page and keeps each page's ordering preference as
 * comma-separated raw values. canonicalDestination gives every component one page, and
 * defaultComponentOrder collects a page's components in allComponents order. nativeComponents
 * parses a stored order, keeps the entries that belong to the page and appends the page's missing
 * components at the end. The editing helpers first drop duplicates through orderedUnique, which
 * keeps each first occurrence, and only then toggle, move or serialize.
 */
#include "core/dashboard/HomeDashboard.h"

#include <QSet>

#include <limits>

namespace varrow {

namespace homeDashboard {

VarrowHomeDashboardDestination canonicalDestination(VarrowHomeDashboardComponent component)
{
    using C = VarrowHomeDashboardComponent;
    using D = VarrowHomeDashboardDestination;
    // Every enumerator returns inside the switch; the final return only covers values outside the
    // enum.
    switch (component) {
    case C::backgroundMonitoring:
    case C::chatGPTConnection:
    case C::protectionPolicy: return D::controls;
    case C::rememberedPermissions:
    case C::defaultAccess:
    case C::folderAccess:
    case C::policyLibrary: return D::access;
    case C::toolLibrary: return D::tools;
    case C::deviceNotes: return D::notes;
    case C::protectionStatus:
    case C::recentActivity:
    case C::localServices:
    case C::softwareUpdates: return D::activity;
    }
    return D::activity;
}

HomeDashboardComponents defaultOrder()
{
    using C = VarrowHomeDashboardComponent;
    return {C::backgroundMonitoring, C::chatGPTConnection, C::protectionPolicy,
            C::protectionStatus,     C::defaultAccess,     C::recentActivity};
}

HomeDashboardComponents defaultComponentOrder(VarrowHomeDashboardDestination destination)
{
    HomeDashboardComponents result;
    // For example, the access page yields rememberedPermissions, defaultAccess, folderAccess and
    // policyLibrary, in whatever order allComponents lists them.
    for (const auto component : allComponents) {
        if (canonicalDestination(component) == destination) {
            result.append(component);
        }
    }
    return result;
}

} // namespace homeDashboard

namespace VarrowHomeDashboardPreferences {

namespace {

// Keeps the first occurrence of each component: [a, b, a, c] becomes [a, b, c].
HomeDashboardComponents orderedUnique(const HomeDashboardComponents& components)
{
    HomeDashboardComponents result;
    for (const auto component : components) {
        if (!result.contains(component)) {
            result.append(component);
        }
    }
    return result;
}

QStringList pieces(const QString& text)
{
    // SkipEmptyParts makes "" and ",," give no pieces; spaces are not trimmed, so each piece keeps
    // any space around it.
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

QString nativeOrderStorageKey(VarrowHomeDashboardDestination destination)
{
    return QStringLiteral("varrow.") + rawValue(destination) +
           QStringLiteral(".component-order.v1");
}

HomeDashboardComponents orderedComponents(const QString& serialized)
{
    HomeDashboardComponents result;
    for (const auto& piece : pieces(serialized)) {
        // A piece that names no component is dropped, so one unknown value does not discard the
        // rest of the order.
        if (const auto component = fromRawValue<VarrowHomeDashboardComponent>(piece)) {
            result.append(*component);
        }
    }
    return orderedUnique(result);
}

HomeDashboardComponents nativeComponents(const QString& serialized,
                                         VarrowHomeDashboardDestination destination)
{
    const auto page = homeDashboard::defaultComponentOrder(destination);
    HomeDashboardComponents result;
    for (const auto component : orderedComponents(serialized)) {
        if (page.contains(component)) {
            result.append(component);
        }
    }
    // For example, page [a, b, c] and stored "c,x,a" give [c, a, b]: the stored order first, then
    // the page's remaining components.
    for (const auto component : page) {
        if (!result.contains(component)) {
            result.append(component);
        }
    }
    return result;
}

HomeDashboardComponents migratedHomeComponents(const QString& legacyPinnedSections)
{
    using C = VarrowHomeDashboardComponent;
    const auto list = pieces(legacyPinnedSections);
    const QSet<QString> sections(list.cbegin(), list.cend());
    auto result = homeDashboard::defaultOrder();
    // Legacy sections are matched whole, and "activity" adds two components, localServices then
    // softwareUpdates, after the defaults.
    if (sections.contains(QStringLiteral("tools"))) {
        result.append(C::toolLibrary);
    }
    if (sections.contains(QStringLiteral("notes"))) {
        result.append(C::deviceNotes);
    }
    if (sections.contains(QStringLiteral("activity"))) {
        result.append(C::localServices);
        result.append(C::softwareUpdates);
    }
    return orderedUnique(result);
}

QString serialize(const HomeDashboardComponents& components)
{
    QStringList values;
    // Duplicates are dropped before joining, so orderedComponents reads back the same list.
    for (const auto component : orderedUnique(components)) {
        values.append(rawValue(component));
    }
    return values.join(QLatin1Char(','));
}

HomeDashboardComponents toggling(VarrowHomeDashboardComponent component,
                                 const HomeDashboardComponents& components)
{
    auto result = orderedUnique(components);
    // After deduplication at most one occurrence is left to remove; an absent component is
    // appended at the end.
    if (result.contains(component)) {
        result.removeOne(component);
    } else {
        result.append(component);
    }
    return result;
}

HomeDashboardComponents moving(VarrowHomeDashboardComponent component, qint64 offset,
                               const HomeDashboardComponents& components)
{
    auto result = orderedUnique(components);
    const qint64 index = result.indexOf(component);
    if (index < 0) {
        return result;
    }
    // An offset whose sum cannot be represented is out of range like any other.
    if ((offset > 0 && index > std::numeric_limits<qint64>::max() - offset) ||
        (offset < 0 && index < std::numeric_limits<qint64>::min() - offset)) {
        return result;
    }
    // The checks above rule out overflow, so the sum is exact: in [a, b, c], moving c by -1 gives
    // target 1, while -5 gives -3 and leaves the list unchanged.
    const qint64 target = index + offset;
    if (target < 0 || target >= result.size()) {
        return result;
    }
    // The component swaps places with the one at the target rather than being inserted there:
    // moving a by +2 in [a, b, c] gives [c, b, a].
    result.swapItemsAt(index, target);
    return result;
}

} // namespace VarrowHomeDashboardPreferences

} // namespace varrow
