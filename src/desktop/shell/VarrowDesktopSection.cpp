/*
 * Gives each main-window section its display title, its symbol name and its shortcut digit, and
 * turns a stored raw text back into a section through the shared enum table.
 */
#include "desktop/shell/VarrowDesktopSection.h"

namespace varrow::desktopSection {

QString title(VarrowDesktopSection section)
{
    switch (section) {
    case VarrowDesktopSection::home: return QStringLiteral("Home");
    case VarrowDesktopSection::controls: return QStringLiteral("Controls");
    case VarrowDesktopSection::access: return QStringLiteral("Access");
    case VarrowDesktopSection::tools: return QStringLiteral("Tools");
    case VarrowDesktopSection::notes: return QStringLiteral("Notes");
    case VarrowDesktopSection::activity: return QStringLiteral("Activity");
    case VarrowDesktopSection::devices: return QStringLiteral("Devices");
    }
    // Reached only for a value outside the seven enumerators, such as an integer cast; the caller
    // then gets an empty string.
    return {};
}

QString symbolName(VarrowDesktopSection section)
{
    switch (section) {
    case VarrowDesktopSection::home: return QStringLiteral("house");
    case VarrowDesktopSection::controls: return QStringLiteral("slider.horizontal.3");
    case VarrowDesktopSection::access: return QStringLiteral("checklist");
    case VarrowDesktopSection::tools: return QStringLiteral("shield.lefthalf.filled");
    case VarrowDesktopSection::notes: return QStringLiteral("note.text");
    case VarrowDesktopSection::activity: return QStringLiteral("clock.arrow.circlepath");
    case VarrowDesktopSection::devices: return QStringLiteral("desktopcomputer");
    }
    return {};
}

int shortcutDigit(VarrowDesktopSection section)
{
    // The digit is the section's position in allSections plus one: tools sits at index 3, so it
    // gets 4.
    for (std::size_t i = 0; i < allSections.size(); ++i) {
        if (allSections[i] == section) {
            return int(i) + 1;
        }
    }
    // Zero for a value not found in allSections.
    return 0;
}

std::optional<VarrowDesktopSection> fromRawValue(QStringView rawValue)
{
    // The raw values are the case names listed in the EnumTable entries, so "notes" gives
    // VarrowDesktopSection::notes.
    return varrow::fromRawValue<VarrowDesktopSection>(rawValue);
}

} // namespace varrow::desktopSection
