/*
 * Reads the string entries of a bundle's Info.plist XML and answers CFBundleIdentifier from them.
 * The file is read whole under a size cap, then walked as plist, dict, and alternating key and
 * value elements; any read or structure failure yields nothing instead of a partial map.
 */
#include "platform/BundleInfoPlist.h"

#include "base/OwnerPrivateFile.h"

#include <QXmlStreamReader>

namespace varrow::platform {

namespace {

constexpr qint64 maximumSize = 1 << 20;

} // namespace

std::optional<QMap<QString, QString>> readBundleInfoStrings(const QString& bundlePath) {
    QByteArray bytes;
    try {
        // Loosened rules: the file may belong to another user, have several hard links and any
        // mode; the size cap is 1 << 20 bytes, 1 MiB.
        files::Requirements requirements;
        requirements.ownedByCurrentUser = false;
        requirements.singleLink = false;
        requirements.forbiddenModeBits = 0;
        requirements.maxSize = maximumSize;
        bytes = files::readOwnerPrivateFile(bundlePath + QStringLiteral("/Contents/Info.plist"),
                                            requirements);
    } catch (const Error&) {
        return std::nullopt;
    }

    QXmlStreamReader reader(bytes);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist") ||
        !reader.readNextStartElement() || reader.name() != QLatin1String("dict")) {
        return std::nullopt;
    }
    QMap<QString, QString> values;
    // The loop ends at the closing dict tag; each key element must be followed by a value element.
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("key")) {
            return std::nullopt;
        }
        const QString key = reader.readElementText();
        if (reader.hasError() || !reader.readNextStartElement()) {
            return std::nullopt;
        }
        if (reader.name() == QLatin1String("string")) {
            const QString value = reader.readElementText();
            if (reader.hasError()) {
                return std::nullopt;
            }
            values.insert(key, value);
        } else {
            // Non-string values, nested dictionaries and arrays included, are skipped whole; a
            // repeated key keeps the last string.
            reader.skipCurrentElement();
        }
    }
    if (reader.hasError()) {
        return std::nullopt;
    }
    return values;
}

std::optional<QString> bundleIdentifier(const QString& bundlePath) {
    const auto values = readBundleInfoStrings(bundlePath);
    // The contains test keeps an empty identifier apart from a missing key, since value() returns
    // an empty string for both.
    if (!values || !values->contains(QStringLiteral("CFBundleIdentifier"))) {
        return std::nullopt;
    }
    return values->value(QStringLiteral("CFBundleIdentifier"));
}

} // namespace varrow::platform
