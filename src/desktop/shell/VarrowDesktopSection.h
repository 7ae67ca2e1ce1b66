#pragma once

#include "base/Enum.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace varrow {

// The seven sections of the main window, in navigation order. The raw value is the case name.
enum class VarrowDesktopSection {
    home,
    controls,
    access,
    tools,
    notes,
    activity,
    devices,
};

template <>
struct EnumTable<VarrowDesktopSection> {
    static constexpr std::pair<VarrowDesktopSection, std::string_view> entries[] = {
        {VarrowDesktopSection::home, "home"},       {VarrowDesktopSection::controls, "controls"},
        {VarrowDesktopSection::access, "access"},   {VarrowDesktopSection::tools, "tools"},
        {VarrowDesktopSection::notes, "notes"},     {VarrowDesktopSection::activity, "activity"},
        {VarrowDesktopSection::devices, "devices"},
    };
};

namespace desktopSection {

inline constexpr std::array<VarrowDesktopSection, 7> allSections = allCases<VarrowDesktopSection>();

QString title(VarrowDesktopSection section);
// The name of the section's symbol in the program's symbol set.
QString symbolName(VarrowDesktopSection section);
// The digit of its keyboard equivalent: 1 to 7 in navigation order.
int shortcutDigit(VarrowDesktopSection section);
// None for a text that is not one of the seven raw values.
std::optional<VarrowDesktopSection> fromRawValue(QStringView rawValue);

} // namespace desktopSection

} // namespace varrow
