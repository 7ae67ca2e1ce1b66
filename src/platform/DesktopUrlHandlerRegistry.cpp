/*
 * Writes, reads and removes one desktop entry that makes a bundle's executable the handler of a
 * URL scheme, and records the bundle path under a key of its own so the entry can be matched
 * later. registerBundle builds the entry text, writes it, then refreshes the desktop database.
 * unregisterBundle removes the entry only when registeredBundle reads back the same cleaned path.
 * Both refresh through refreshDatabase, which runs the tool with a minimal environment and throws
 * when it fails.
 */
#include "platform/DesktopUrlHandlerRegistry.h"

#include "base/OwnerPrivateFile.h"
#include "base/Text.h"
#include "platform/DesktopEntry.h"
#include "platform/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace varrow::platform {

namespace {

// Keys starting with "X-" are extension keys that desktop entry readers ignore.
const QString bundleKey = QStringLiteral("X-Varrow-Bundle");

} // namespace

DesktopUrlHandlerRegistry::RegistrationError::RegistrationError(const QString& detail)
    : Error(std::nullopt, detail)
{}

DesktopUrlHandlerRegistry::DesktopUrlHandlerRegistry(Settings settings)
    : m_settings(std::move(settings))
{}

QString DesktopUrlHandlerRegistry::defaultDatabaseTool()
{
    for (const char* candidate :
         {"/usr/bin/update-desktop-database", "/bin/update-desktop-database"}) {
        // The first executable candidate wins; an empty result makes refreshDatabase skip the
        // tool.
        if (::access(candidate, X_OK) == 0) {
            return QString::fromLatin1(candidate);
        }
    }
    return QString();
}

QString DesktopUrlHandlerRegistry::entryPath() const
{
    // Plain concatenation: neither part is cleaned or checked.
    return m_settings.applicationsFolder + QLatin1Char('/') + m_settings.entryFileName;
}

void DesktopUrlHandlerRegistry::registerBundle(const QString& bundlePath) const
{
    // Cleaning turns "/opt/App/../App/" into "/opt/App", so registering and unregistering compare
    // the same form.
    const QString bundle = QDir::cleanPath(bundlePath);
    // Relative paths are rejected too, with the same message.
    if (!QDir::isAbsolutePath(bundle) || text::containsControl(bundle)) {
        // A line break would let the path add lines of its own to the entry.
        throw RegistrationError(
            QStringLiteral("a bundle path with control characters cannot be registered"));
    }
    const QString executable = bundle + QLatin1Char('/') + m_settings.executableRelativePath;
    // The multi-argument arg() substitutes in one pass, so "%" in a value is never taken as a
    // placeholder and "%u" survives. The Exec path is quoted first and escaped second: a$b becomes
    // "a\$b" and then "a\\$b" in the file, which the reader unescapes back to "a\$b".
    const QString entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Exec=%2 %u\n"
                       "MimeType=x-scheme-handler/%3;\n"
                       "Terminal=false\n"
                       "%4=%5\n")
            .arg(desktopentry::escapedValue(m_settings.applicationName),
                 desktopentry::escapedValue(desktopentry::quotedExecArgument(executable)),
                 m_settings.urlScheme, bundleKey, desktopentry::escapedValue(bundle));
    // mkpath succeeds when the folder already exists.
    if (!QDir().mkpath(m_settings.applicationsFolder)) {
        throw RegistrationError(
            QStringLiteral("cannot create %1").arg(m_settings.applicationsFolder));
    }
    // The entry is written with mode 0644 before the refresh, so the tool sees it; a failing
    // refresh throws with the entry already in place.
    files::replaceFileAtomically(entryPath(), entry.toUtf8(), 0644);
    refreshDatabase();
}

std::optional<QString> DesktopUrlHandlerRegistry::registeredBundle() const
{
    // Read under readFile's default size limit.
    const std::optional<QByteArray> bytes = desktopentry::readFile(entryPath());
    if (!bytes) {
        return std::nullopt;
    }
    const QHash<QString, QString> values = desktopentry::mainGroup(*bytes);
    // An entry without the bundle key, one written by someone else for instance, counts as no
    // registration.
    if (!values.contains(bundleKey)) {
        return std::nullopt;
    }
    // Cleaned, so it compares equal to the cleaned argument in unregisterBundle.
    return QDir::cleanPath(values.value(bundleKey));
}

bool DesktopUrlHandlerRegistry::unregisterBundle(const QString& bundlePath) const
{
    // A missing or unreadable entry is unequal to any path, so nothing is removed and false is
    // returned.
    if (registeredBundle() != QDir::cleanPath(bundlePath)) {
        return false;
    }
    // ENOENT is tolerated: an entry that vanished between the read and the unlink still counts as
    // removed.
    if (::unlink(QFile::encodeName(entryPath()).constData()) != 0 && errno != ENOENT) {
        throw PosixError(errno, QStringLiteral("unlink %1").arg(entryPath()));
    }
    files::syncDirectory(m_settings.applicationsFolder);
    refreshDatabase();
    return true;
}

void DesktopUrlHandlerRegistry::refreshDatabase() const
{
    // A missing or non-executable tool skips the refresh silently instead of failing.
    if (m_settings.databaseTool.isEmpty() ||
        ::access(QFile::encodeName(m_settings.databaseTool).constData(), X_OK) != 0) {
        return;
    }
    ProcessRequest request;
    request.program = m_settings.databaseTool;
    request.arguments = {m_settings.applicationsFolder};
    // The tool gets only PATH and HOME, nothing inherited from this process.
    request.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                           {QStringLiteral("HOME"), m_settings.homeDirectory}};
    request.outputLimit = 65536;
    request.captureStandardError = true;
    request.timeLimit = m_settings.toolTimeLimit;
    const ProcessResult result = runProcess(request);
    // Not starting, running past the time limit and a nonzero exit all throw; only the time limit
    // is named in the message.
    if (!result.started || result.timedOut || result.exitCode != 0) {
        throw RegistrationError(
            QStringLiteral("%1 failed%2")
                .arg(m_settings.databaseTool,
                     result.timedOut ? QStringLiteral(" (time limit)") : QString()));
    }
}

} // namespace varrow::platform
