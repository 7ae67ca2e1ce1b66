#include "platform/DesktopUrlHandlerRegistry.h"

#include "base/OwnerPrivateFile.h"
#include "base/Text.h"
#include "platform/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace varrow::platform {

namespace {

constexpr qint64 maximumEntrySize = 65536;
const QString bundleKey = QStringLiteral("X-Varrow-Bundle");

// The string escapes of desktop entry values.
QString escapedValue(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\");
        } else {
            out += c;
        }
    }
    return out;
}

QString unescapedValue(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == QLatin1Char('s')) {
            out += QLatin1Char(' ');
        } else if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (next == QLatin1Char('t')) {
            out += QLatin1Char('\t');
        } else if (next == QLatin1Char('r')) {
            out += QLatin1Char('\r');
        } else {
            out += next;
        }
    }
    return out;
}

// One Exec argument, always quoted, so that spaces and shell characters in the path stay part of
// it and "%" is never read as a field code.
QString quotedExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

} // namespace

DesktopUrlHandlerRegistry::RegistrationError::RegistrationError(const QString& detail)
    : Error(std::nullopt, detail) {}

DesktopUrlHandlerRegistry::DesktopUrlHandlerRegistry(Settings settings)
    : m_settings(std::move(settings)) {}

QString DesktopUrlHandlerRegistry::defaultDatabaseTool() {
    for (const char* candidate :
         {"/usr/bin/update-desktop-database", "/bin/update-desktop-database"}) {
        if (::access(candidate, X_OK) == 0) {
            return QString::fromLatin1(candidate);
        }
    }
    return QString();
}

QString DesktopUrlHandlerRegistry::entryPath() const {
    return m_settings.applicationsFolder + QLatin1Char('/') + m_settings.entryFileName;
}

void DesktopUrlHandlerRegistry::registerBundle(const QString& bundlePath) const {
    const QString bundle = QDir::cleanPath(bundlePath);
    if (!QDir::isAbsolutePath(bundle) || text::containsControl(bundle)) {
        // A line break would let the path add lines of its own to the entry.
        throw RegistrationError(
            QStringLiteral("a bundle path with control characters cannot be registered"));
    }
    const QString executable = bundle + QLatin1Char('/') + m_settings.executableRelativePath;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2 %u\n"
                                         "MimeType=x-scheme-handler/%3;\n"
                                         "Terminal=false\n"
                                         "%4=%5\n")
                              .arg(escapedValue(m_settings.applicationName),
                                   escapedValue(quotedExecArgument(executable)),
                                   m_settings.urlScheme, bundleKey, escapedValue(bundle));
    if (!QDir().mkpath(m_settings.applicationsFolder)) {
        throw RegistrationError(
            QStringLiteral("cannot create %1").arg(m_settings.applicationsFolder));
    }
    files::replaceFileAtomically(entryPath(), entry.toUtf8(), 0644);
    refreshDatabase();
}

std::optional<QString> DesktopUrlHandlerRegistry::registeredBundle() const {
    QByteArray bytes;
    try {
        files::Requirements requirements;
        requirements.ownedByCurrentUser = false;
        requirements.singleLink = false;
        requirements.forbiddenModeBits = 0;
        requirements.maxSize = maximumEntrySize;
        bytes = files::readOwnerPrivateFile(entryPath(), requirements);
    } catch (const Error&) {
        return std::nullopt;
    }
    bool inMainGroup = false;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == bundleKey) {
            return QDir::cleanPath(unescapedValue(line.mid(equals + 1).trimmed()));
        }
    }
    return std::nullopt;
}

bool DesktopUrlHandlerRegistry::unregisterBundle(const QString& bundlePath) const {
    if (registeredBundle() != QDir::cleanPath(bundlePath)) {
        return false;
    }
    if (::unlink(QFile::encodeName(entryPath()).constData()) != 0 && errno != ENOENT) {
        throw PosixError(errno, QStringLiteral("unlink %1").arg(entryPath()));
    }
    files::syncDirectory(m_settings.applicationsFolder);
    refreshDatabase();
    return true;
}

void DesktopUrlHandlerRegistry::refreshDatabase() const {
    if (m_settings.databaseTool.isEmpty() ||
        ::access(QFile::encodeName(m_settings.databaseTool).constData(), X_OK) != 0) {
        return;
    }
    ProcessRequest request;
    request.program = m_settings.databaseTool;
    request.arguments = {m_settings.applicationsFolder};
    request.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                           {QStringLiteral("HOME"), m_settings.homeDirectory}};
    request.outputLimit = 65536;
    request.captureStandardError = true;
    request.timeLimit = m_settings.toolTimeLimit;
    const ProcessResult result = runProcess(request);
    if (!result.started || result.timedOut || result.exitCode != 0) {
        throw RegistrationError(
            QStringLiteral("%1 failed%2")
                .arg(m_settings.databaseTool,
                     result.timedOut ? QStringLiteral(" (time limit)") : QString()));
    }
}

} // namespace varrow::platform
