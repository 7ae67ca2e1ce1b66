/*
 * Provisions the systemd user service and timer that run the bundle's automatic update check. The
 * unit files are built from the bundle path, and the service unit carries a fingerprint of the
 * definition in an Environment= line. installIfAvailable rewrites a unit file only when its bytes
 * differ. It reloads and re-enables the timer when a file was rewritten or when "systemctl --user
 * show" does not report the fingerprint with an active timer. It then verifies the result once
 * more and starts the service. Every systemctl call goes through the injected Launchctl, so a test
 * can replace the real systemctl.
 */
#include "core/update/VarrowNubelAutomaticScheduler.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/OwnerPrivateFile.h"
#include "core/update/SystemctlCommandRunner.h"
#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowInstallationPaths.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace varrow {

namespace {

using Scheduler = VarrowNubelAutomaticScheduler;
using ErrorKind = Scheduler::ProvisioningError::Kind;

// cleanPath collapses the doubled slash and any "." or ".." segments, so a base with a trailing
// slash yields the same path.
QString joined(const QString& base, const QString& relative)
{
    return QDir::cleanPath(base + QLatin1Char('/') + relative);
}

QString unitFolder(const QString& homeDirectoryURL)
{
    return joined(homeDirectoryURL, QStringLiteral(".config/systemd/user"));
}

QString runtimeDirectory(const QString& bundleURL)
{
    return joined(bundleURL, QStringLiteral("Contents/Resources/VarrowRuntime"));
}

QString agentProgram(const QString& bundleURL)
{
    return joined(runtimeDirectory(bundleURL), QStringLiteral("node"));
}

QString agentScript(const QString& bundleURL)
{
    return joined(runtimeDirectory(bundleURL),
                  QStringLiteral("varrow/src/varrow-nubel-automatic-run.mjs"));
}

// One argument of ExecStart=, quoted so that no character of the path is read as syntax: the
// quote and backslash are escaped, "%" (specifiers) and "$" (variable expansion) doubled, control
// characters written as \xNN.
QByteArray quotedExecArgument(const QString& argument)
{
    // Worked example: the path a%b"c becomes "a%%b\"c", and a tab (byte 0x09) becomes \x09; bytes
    // of 0x80 and above, as in multibyte UTF-8, pass unchanged.
    QByteArray quoted("\"");
    for (const char byte : argument.toUtf8()) {
        const auto unit = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += byte;
        } else if (byte == '%' || byte == '$') {
            quoted += byte;
            quoted += byte;
        } else if (unit < 0x20 || unit == 0x7f) {
            // QByteArray::number gives one digit for values below 16, so it is padded: 9 becomes
            // "09" and 0x7f becomes "7f".
            quoted += "\\x" + QByteArray::number(unit, 16).rightJustified(2, '0');
        } else {
            quoted += byte;
        }
    }
    return quoted + '"';
}

bool isSymbolicLink(const QString& path)
{
    struct stat status {};
    // lstat does not follow the link, so a link pointing at a regular file is still reported; a
    // path that does not exist gives false.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// True when the file at `path` holds exactly `bytes`; a file that cannot be read is absent.
bool holdsExactly(const QString& path, const QByteArray& bytes)
{
    try {
        const UniqueFd fd = files::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        // A directory or other non-regular file at the path counts as differing, as does any open
        // or read error, which sends the caller to rewrite the file.
        if (!S_ISREG(files::statOf(fd.get()).st_mode)) {
            return false;
        }
        return files::readUpTo(fd.get(), bytes.size()) == bytes;
    } catch (const std::exception&) {
        return false;
    }
}

// "systemctl --user show" prints one block of Property=value lines per unit, blocks separated by
// an empty line. True when the block of `unit` has the line `line`.
bool unitBlockHasLine(const QString& output, const QString& unit, const QString& line)
{
    const QString idLine = QStringLiteral("Id=") + unit;
    // Each block is split into whole lines, so "ActiveState=activating" never matches
    // "ActiveState=active". Only the first block holding the Id line is checked; a unit without a
    // block gives false.
    for (const QString& block : output.split(QStringLiteral("\n\n"))) {
        const QStringList lines = block.split(QLatin1Char('\n'));
        if (lines.contains(idLine)) {
            return lines.contains(line);
        }
    }
    return false;
}

} // namespace

// The message carries only the enum's integer value, for example "(2)" for
// launchctlVerificationFailed.
Scheduler::ProvisioningError::ProvisioningError(Kind kind)
    : Error(std::nullopt,
            QStringLiteral("automatic-update agent provisioning failed (%1)").arg(int(kind)))
    , m_kind(kind)
{}

QString Scheduler::serviceUnitName()
{
    return label + QStringLiteral(".service");
}

QString Scheduler::timerUnitName()
{
    return label + QStringLiteral(".timer");
}

QString Scheduler::launchAgentURL(const QString& homeDirectoryURL)
{
    return unitFolder(homeDirectoryURL) + QLatin1Char('/') + serviceUnitName();
}

QString Scheduler::launchAgentTimerURL(const QString& homeDirectoryURL)
{
    return unitFolder(homeDirectoryURL) + QLatin1Char('/') + timerUnitName();
}

QString Scheduler::launchAgentDefinitionFingerprint(const QString& bundleURL)
{
    const QStringList parts{
        label,
        agentProgram(bundleURL),
        agentScript(bundleURL),
        QString::number(intervalSeconds),
        QStringLiteral("true"),
        QStringLiteral("Standard"),
        QString::number(throttleIntervalSeconds),
    };
    // Joining with NUL keeps the parts apart, so moving characters from one part to the next
    // changes the hash. Any change to the bundle path or to either interval changes the
    // fingerprint.
    return encoding::hex(crypto::sha256(parts.join(QChar(u'\0')).toUtf8()));
}

QByteArray Scheduler::launchAgentServiceUnit(const QString& bundleURL)
{
    // Started at load and on the timer; the start limit stands in for launchd's throttle.
    QByteArray unit;
    unit += "[Unit]\n";
    unit += "Description=Varrow automatic update check\n";
    unit += "StartLimitIntervalSec=" + QByteArray::number(throttleIntervalSeconds) + "\n";
    unit += "StartLimitBurst=5\n";
    unit += "\n";
    unit += "[Service]\n";
    unit += "Type=simple\n";
    // systemctl show --property=Environment prints this assignment, and the isCurrent check in
    // installIfAvailable searches the output for the fingerprint.
    unit += "Environment=" + definitionVariable.toUtf8() + '=' +
            launchAgentDefinitionFingerprint(bundleURL).toUtf8() + "\n";
    unit += "ExecStart=" + quotedExecArgument(agentProgram(bundleURL)) + ' ' +
            quotedExecArgument(agentScript(bundleURL)) + "\n";
    return unit;
}

QByteArray Scheduler::launchAgentTimerUnit()
{
    QByteArray unit;
    unit += "[Unit]\n";
    unit += "Description=Varrow automatic update check every 15 minutes\n";
    unit += "\n";
    unit += "[Timer]\n";
    // OnActiveSec=0 fires as soon as the timer is activated; OnUnitActiveSec then repeats the
    // check 900 seconds after each service activation.
    unit += "OnActiveSec=0\n";
    unit += "OnUnitActiveSec=" + QByteArray::number(intervalSeconds) + "\n";
    unit += "Unit=" + serviceUnitName().toUtf8() + "\n";
    unit += "\n";
    unit += "[Install]\n";
    // The [Install] section is what lets "systemctl --user enable" link the timer into
    // timers.target.
    unit += "WantedBy=timers.target\n";
    return unit;
}

Scheduler::LaunchctlResult Scheduler::runLaunchctl(const QStringList& arguments)
{
    return SystemctlCommandRunner{}(arguments);
}

Scheduler::ProvisioningState Scheduler::installIfAvailable(const QString& bundleURL,
                                                           const QString& homeDirectoryURL,
                                                           const Launchctl& launchctl)
{
    // Compared as written, "." and ".." removed; symbolic links are not resolved.
    const QString destination = VarrowInstallationPaths(homeDirectoryURL).destinationBundleURL;
    // Any location other than the installed bundle returns before the folder is created or
    // systemctl runs.
    if (QDir::cleanPath(bundleURL) != destination) {
        return ProvisioningState::unavailable;
    }
    const Launchctl run = launchctl ? launchctl : Launchctl(&runLaunchctl);

    const QByteArray service = launchAgentServiceUnit(destination);
    const QByteArray timer = launchAgentTimerUnit();
    const QString fingerprint = launchAgentDefinitionFingerprint(destination);

    bundlesteps::createDirectories(unitFolder(homeDirectoryURL));
    const QString servicePath = launchAgentURL(homeDirectoryURL);
    const QString timerPath = launchAgentTimerURL(homeDirectoryURL);
    // A link at either unit path is refused before anything is written or reloaded.
    if (isSymbolicLink(servicePath) || isSymbolicLink(timerPath)) {
        throw ProvisioningError(ErrorKind::unsafeLaunchAgentPath);
    }
    bool written = false;
    // Each file is compared and replaced on its own; one rewritten file is enough to force the
    // reload below.
    for (const auto& [path, bytes] : {std::pair{servicePath, service}, {timerPath, timer}}) {
        if (!holdsExactly(path, bytes)) {
            files::replaceFileAtomically(path, bytes, 0644);
            written = true;
        }
    }

    const QStringList print{
        QStringLiteral("--user"),
        QStringLiteral("show"),
        QStringLiteral("--property=Id"),
        QStringLiteral("--property=ActiveState"),
        QStringLiteral("--property=Environment"),
        timerUnitName(),
        serviceUnitName(),
    };
    // Loaded and current: the service carries this definition's fingerprint and the timer runs.
    const auto isCurrent = [&](const LaunchctlResult& result) {
        // The fingerprint may appear anywhere in the output, while the active state is read from
        // the timer's own block only. A non-zero status fails the check whatever the output holds.
        return result.status == 0 && result.output.contains(fingerprint) &&
               unitBlockHasLine(result.output, timerUnitName(),
                                QStringLiteral("ActiveState=active"));
    };

    // A rewritten file forces the reload even when the running units look current, because the
    // loaded definition changes only after daemon-reload. The status of disable is ignored, since
    // on a first install there is no timer to stop.
    if (written || !isCurrent(run(print))) {
        run({QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"),
             timerUnitName()});
        // With ||, enable is skipped when daemon-reload fails, and both failures throw the same
        // kind.
        if (run({QStringLiteral("--user"), QStringLiteral("daemon-reload")}).status != 0 ||
            run({QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"),
                 timerUnitName()})
                    .status != 0) {
            throw ProvisioningError(ErrorKind::launchctlBootstrapFailed);
        }
    }
    // This check runs on every path, so an install that needed no reload is still verified.
    if (!isCurrent(run(print))) {
        throw ProvisioningError(ErrorKind::launchctlVerificationFailed);
    }
    // Starting the service runs one check now, independently of the timer.
    if (run({QStringLiteral("--user"), QStringLiteral("start"), serviceUnitName()}).status != 0) {
        throw ProvisioningError(ErrorKind::launchctlKickstartFailed);
    }
    return ProvisioningState::active;
}

} // namespace varrow
