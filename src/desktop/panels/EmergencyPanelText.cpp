/*
 * Turns capability identifiers and time values into panel text: a symbol name picked by substring
 * match, a readable name built by splitting and capitalising, and countdown and duration texts
 * taken from the shared formatters.
 */
#include "desktop/panels/EmergencyPanelText.h"

#include "desktop/ui/Formatters.h"

#include <QStringList>

namespace varrow::panels {

QString emergencyCapabilityIcon(const QString& capability)
{
    const QString lowered = capability.toLower();
    const auto containsAny = [&lowered](const char* a, const char* b) {
        return lowered.contains(QLatin1String(a)) || lowered.contains(QLatin1String(b));
    };
    // The groups are tried in this order and the first hit wins, so "network.file_copy" gets
    // doc.fill rather than network.
    if (containsAny("file", "workspace")) {
        return QStringLiteral("doc.fill");
    }
    if (containsAny("process", "persistence")) {
        return QStringLiteral("gearshape.2.fill");
    }
    if (containsAny("network", "firewall")) {
        return QStringLiteral("network");
    }
    if (containsAny("command", "shell")) {
        return QStringLiteral("terminal.fill");
    }
    return QStringLiteral("wrench.and.screwdriver.fill");
}

QString emergencyCapabilityName(const QString& capability)
{
    QString spaced = capability;
    spaced.replace(QLatin1Char('.'), QLatin1Char(' '));
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words;
    for (const QString& piece : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // left(1) and mid(1) also cover one-letter pieces; for example "file_READ.x" becomes "File
        // Read X".
        words << piece.left(1).toUpper() + piece.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString remaining(const QDateTime& until, const QDateTime& at)
{
    return ui::format::countdown(until, at);
}

QString requestedDurationText(qint64 ttlSeconds)
{
    const QString text = ui::format::lifetime(ttlSeconds);
    return text.isEmpty() ? QStringLiteral("the requested duration") : text;
}

} // namespace varrow::panels
