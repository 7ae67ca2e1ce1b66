#pragma once

#include "base/Error.h"

#include <QHash>
#include <QString>

#include <optional>

namespace varrow::platform {

// An Info.plist that is missing, too large, or not an XML property list with a dictionary at the
// top.
class PropertyListError : public Error {
public:
    PropertyListError(const QString& path, const QString& problem);
};

// The top-level text entries of a bundle's Info.plist (XML form). Entries of other types are
// skipped; nothing outside the file is ever fetched (no external entities).
class InfoPropertyList {
public:
    // At most this many bytes are read.
    static constexpr qint64 maximumSize = 1024 * 1024;

    static InfoPropertyList read(const QString& path);
    static InfoPropertyList parse(const QByteArray& xml, const QString& path = {});

    std::optional<QString> string(const QString& key) const;

private:
    QHash<QString, QString> m_strings;
};

} // namespace varrow::platform
