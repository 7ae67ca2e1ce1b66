/*
 * Manages the login item as one desktop entry file: status reads it back and classifies it,
 * registerItem writes it atomically, and unregisterItem deletes it. The entry carries an extra key
 * with the plain program path, which status compares with the configured path because Exec holds a
 * quoted, escaped form.
 */
#include "platform/XdgAutostartLoginItem.h"

#include "base/OwnerPrivateFile.h"
#include "base/Text.h"
#include "platform/BuildIdentity.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow::platform {

namespace {

const QString executableKey = QStringLiteral("X-Varrow-Executable");

// True only for an existing regular file that this process may execute; an empty path gives false.
bool isExecutableFile(const QString& path)
{
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(path);
    return !path.isEmpty() && ::stat(encoded.constData(), &status) == 0 &&
           S_ISREG(status.st_mode) && ::access(encoded.constData(), X_OK) == 0;
}

} // namespace

LoginItemError::LoginItemError(const QString& detail)
    : Error(std::nullopt, detail)
{}

XdgAutostartLoginItem::XdgAutostartLoginItem(Settings settings)
    : m_settings(std::move(settings))
{}

XdgAutostartLoginItem::Settings XdgAutostartLoginItem::settingsFor(const BuildIdentity& identity)
{
    Settings settings;
    settings.autostartFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/autostart");
    settings.entryFileName = identity.bundleIdentifier.value_or(QStringLiteral("VarrowDesktop")) +
                             QStringLiteral(".desktop");
    settings.executablePath = identity.executablePath;
    return settings;
}

QString XdgAutostartLoginItem::entryPath() const
{
    return m_settings.autostartFolder + QLatin1Char('/') + m_settings.entryFileName;
}

LoginItemStatus XdgAutostartLoginItem::status() const
{
    // A missing program outranks everything else: the entry is not even read.
    if (!isExecutableFile(m_settings.executablePath)) {
        return LoginItemStatus::notFound;
    }
    const std::optional<QByteArray> bytes = desktopentry::readFile(entryPath());
    if (!bytes) {
        return LoginItemStatus::notRegistered;
    }
    const QHash<QString, QString> values = desktopentry::mainGroup(*bytes);
    // Checked before the path, so a switched-off entry reports requiresApproval even when it names
    // another program.
    if (values.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
        values.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false")) {
        return LoginItemStatus::requiresApproval;
    }
    // Both paths are cleaned, so /opt/v//bin/./app matches /opt/v/bin/app.
    if (!values.contains(executableKey) || QDir::cleanPath(values.value(executableKey)) !=
                                               QDir::cleanPath(m_settings.executablePath)) {
        return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

void XdgAutostartLoginItem::registerItem()
{
    const QString executable = QDir::cleanPath(m_settings.executablePath);
    // A relative path or one with control characters is refused before the folder or the file is
    // touched.
    if (!QDir::isAbsolutePath(executable) || text::containsControl(executable)) {
        throw LoginItemError(
            QStringLiteral("the program path must be absolute and free of control characters"));
    }
    // Exec gets the path quoted as an Exec argument and then escaped as a value; the extra key
    // gets only the value escaping, so status can compare it with the plain path.
    const QString entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Exec=%2\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n"
                       "%3=%4\n")
            .arg(desktopentry::escapedValue(m_settings.applicationName),
                 desktopentry::escapedValue(desktopentry::quotedExecArgument(executable)),
                 executableKey, desktopentry::escapedValue(executable));
    if (!QDir().mkpath(m_settings.autostartFolder)) {
        throw LoginItemError(QStringLiteral("cannot create %1").arg(m_settings.autostartFolder));
    }
    try {
        // Written with mode 0644; any Error underneath is rethrown as LoginItemError with its
        // message.
        files::replaceFileAtomically(entryPath(), entry.toUtf8(), 0644);
    } catch (const Error& error) {
        throw LoginItemError(QString::fromUtf8(error.what()));
    }
}

void XdgAutostartLoginItem::unregisterItem()
{
    if (::unlink(QFile::encodeName(entryPath()).constData()) != 0) {
        const int error = errno;
        // An entry already gone counts as removed, and no folder sync follows.
        if (error == ENOENT) {
            return;
        }
        throw LoginItemError(QStringLiteral("cannot remove %1: %2")
                                 .arg(entryPath(), QString::fromLocal8Bit(::strerror(error))));
    }
    try {
        // Syncs the folder after the unlink so that the removal itself is written out.
        files::syncDirectory(m_settings.autostartFolder);
    } catch (const Error& error) {
        throw LoginItemError(QString::fromUtf8(error.what()));
    }
}

} // namespace varrow::platform
