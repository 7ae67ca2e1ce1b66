#include "platform/QSettingsUserDefaults.h"

#include "base/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <array>

#include <sys/stat.h>

namespace varrow::platform {

namespace {

enum class Section { data, string, boolean };

constexpr std::array sections = {Section::data, Section::string, Section::boolean};

QString sectionName(Section section)
{
    switch (section) {
    case Section::data: return QStringLiteral("data");
    case Section::string: return QStringLiteral("string");
    case Section::boolean: return QStringLiteral("bool");
    }
    return {};
}

Section sectionOf(const UserDefaultsValue& value)
{
    if (std::holds_alternative<QByteArray>(value)) {
        return Section::data;
    }
    if (std::holds_alternative<QString>(value)) {
        return Section::string;
    }
    return Section::boolean;
}

// QSettings treats "/" and "\" as group separators and folds an empty key into its group, so
// those are escaped; "%" is escaped first so the mapping stays one-to-one.
QString settingsKey(Section section, const QString& key)
{
    QString escaped = key;
    escaped.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('/'), QLatin1String("%2F"))
        .replace(QLatin1Char('\\'), QLatin1String("%5C"));
    if (escaped.isEmpty()) {
        escaped = QStringLiteral("%");
    }
    return sectionName(section) + QLatin1Char('/') + escaped;
}

QVariant toVariant(const UserDefaultsValue& value)
{
    if (const auto* data = std::get_if<QByteArray>(&value)) {
        return *data;
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return *text;
    }
    return std::get<bool>(value) ? QStringLiteral("true") : QStringLiteral("false");
}

// An entry that does not have its section's form (edited by hand) reads as absent.
std::optional<UserDefaultsValue> fromVariant(Section section, const QVariant& stored)
{
    switch (section) {
    case Section::data:
        if (stored.typeId() == QMetaType::QByteArray) {
            return stored.toByteArray();
        }
        return std::nullopt;
    case Section::string:
        if (stored.typeId() == QMetaType::QString) {
            return stored.toString();
        }
        return std::nullopt;
    case Section::boolean:
        if (stored.typeId() == QMetaType::QString) {
            const QString text = stored.toString();
            if (text == QLatin1String("true")) {
                return true;
            }
            if (text == QLatin1String("false")) {
                return false;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// What identifies one version of a file: QSettings re-reads a file only when it changed.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return FileStamp{status.st_dev, status.st_ino, status.st_size,
                     qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

// QSettings reports a parse failure only to the instance that parsed the file; later instances
// get the cached, partly understood content and would write it back over the user's file. So the
// process remembers which version of which file failed to parse.
class MalformedFiles {
public:
    void remember(const QString& path, const std::optional<FileStamp>& stamp)
    {
        const QMutexLocker locker(&m_mutex);
        if (stamp) {
            m_stamps.insert(path, *stamp);
        }
    }
    bool contains(const QString& path, const std::optional<FileStamp>& stamp)
    {
        const QMutexLocker locker(&m_mutex);
        const auto found = m_stamps.constFind(path);
        if (found == m_stamps.constEnd()) {
            return false;
        }
        if (stamp && *found == *stamp) {
            return true;
        }
        m_stamps.erase(found);
        return false;
    }

private:
    QMutex m_mutex;
    QHash<QString, FileStamp> m_stamps;
};

Q_GLOBAL_STATIC(MalformedFiles, malformedFiles)

// Only a parse failure or a file that cannot be opened makes the file unreadable. (QSettings also
// reports here that changes left pending by a failed write still cannot be written.)
void requireReadable(const QSettings& settings, const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::optional<FileStamp> stamp = stampOf(path);
    if (settings.status() == QSettings::FormatError) {
        malformedFiles()->remember(absolute, stamp);
        throw UserDefaultsError(UserDefaultsError::Kind::unreadable, path);
    }
    const QFileInfo file(path);
    if (malformedFiles()->contains(absolute, stamp) ||
        (file.exists() && !(file.isFile() && file.isReadable()))) {
        throw UserDefaultsError(UserDefaultsError::Kind::unreadable, path);
    }
}

} // namespace

QSettingsUserDefaults::QSettingsUserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{}

QString QSettingsUserDefaults::filePath(const QString& configHome,
                                        const std::optional<QString>& bundleIdentifier)
{
    const QString name = bundleIdentifier && !bundleIdentifier->isEmpty()
                             ? encoding::percentEncodedPathSegment(*bundleIdentifier)
                             : QStringLiteral("VarrowDesktop");
    return configHome + QStringLiteral("/Varrow/") + name + QStringLiteral(".conf");
}

QString QSettingsUserDefaults::standardFilePath(const std::optional<QString>& bundleIdentifier)
{
    return filePath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                    bundleIdentifier);
}

std::optional<UserDefaultsValue> QSettingsUserDefaults::value(const QString& key) const
{
    const QMutexLocker locker(&m_mutex);
    const QSettings settings(m_filePath, QSettings::IniFormat);
    requireReadable(settings, m_filePath);
    for (const Section section : sections) {
        const QString storedKey = settingsKey(section, key);
        if (settings.contains(storedKey)) {
            return fromVariant(section, settings.value(storedKey));
        }
    }
    return std::nullopt;
}

void QSettingsUserDefaults::setValue(const QString& key, const UserDefaultsValue& value)
{
    write({{key, value}});
}

void QSettingsUserDefaults::removeValue(const QString& key)
{
    write({{key, std::nullopt}});
}

void QSettingsUserDefaults::setValues(const QList<std::pair<QString, UserDefaultsValue>>& values)
{
    QList<Change> changes;
    changes.reserve(values.size());
    for (const auto& [key, value] : values) {
        changes.append({key, value});
    }
    write(changes);
}

void QSettingsUserDefaults::write(const QList<Change>& changes)
{
    const QMutexLocker locker(&m_mutex);
    if (!QDir().mkpath(QFileInfo(m_filePath).absolutePath())) {
        throw UserDefaultsError(UserDefaultsError::Kind::unwritable, m_filePath);
    }
    QSettings settings(m_filePath, QSettings::IniFormat);
    // A file that did not read must not be replaced by what little was understood of it.
    requireReadable(settings, m_filePath);

    // Every entry the changes touch, as it was (absent: none).
    QList<std::pair<QString, std::optional<QVariant>>> previous;
    for (const auto& [key, value] : changes) {
        for (const Section section : sections) {
            const QString storedKey = settingsKey(section, key);
            if (!std::any_of(previous.cbegin(), previous.cend(), [&storedKey](const auto& entry) {
                    return entry.first == storedKey;
                })) {
                previous.append({storedKey, settings.contains(storedKey)
                                                ? std::optional(settings.value(storedKey))
                                                : std::nullopt});
            }
            settings.remove(storedKey);
        }
        if (value) {
            settings.setValue(settingsKey(sectionOf(*value), key), toVariant(*value));
        }
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // Put the old entries back so that this process does not go on seeing a change that was
        // never kept.
        for (const auto& [storedKey, value] : previous) {
            settings.remove(storedKey);
            if (value) {
                settings.setValue(storedKey, *value);
            }
        }
        throw UserDefaultsError(UserDefaultsError::Kind::unwritable, m_filePath);
    }
}

} // namespace varrow::platform
