#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace varrow {

// Keeps the per-user agent that runs the automatic update check of the installed bundle's runtime
// at load and every 900 seconds, even while the application is closed. The agent is a systemd
// user service plus timer in ~/.config/systemd/user, named after `label`, driven with
// "systemctl --user". Provisioning writes the unit files when their bytes changed, reloads and
// enables the timer when the loaded definition is missing or stale (told by the definition
// fingerprint in the service's environment), verifies it and starts the service once.
class VarrowNubelAutomaticScheduler {
public:
    VarrowNubelAutomaticScheduler() = delete;

    static inline const QString label = QStringLiteral("com.brimfold.varrow.nubel-automatic");
    static constexpr int intervalSeconds = 900;
    // The least spacing of the agent's starts (the start-limit window of the service).
    static constexpr int throttleIntervalSeconds = 60;
    static inline const QString definitionVariable =
        QStringLiteral("VARROW_NUBEL_SCHEDULER_DEFINITION");

    enum class ProvisioningState {
        unavailable, // this copy is not the installed bundle; nothing was done
        active,      // the agent is loaded with the current definition and was started
        failed,      // provisioning threw (set by the caller, never returned)
    };

    // Carries no sentence: the caller only records `failed`.
    class ProvisioningError : public Error {
    public:
        enum class Kind {
            unsafeLaunchAgentPath,
            launchctlBootstrapFailed,
            launchctlVerificationFailed,
            launchctlKickstartFailed,
        };
        explicit ProvisioningError(Kind kind);
        Kind kind() const noexcept { return m_kind; }
        bool operator==(const ProvisioningError& other) const { return m_kind == other.m_kind; }

    private:
        Kind m_kind;
    };

    // One systemctl run: its exit status (the signal number when a signal ended it), or -1 when
    // it could not start or its output reached 65536 bytes; and its standard output as UTF-8
    // (empty when not valid UTF-8, and whenever the status is -1).
    struct LaunchctlResult {
        std::int32_t status = -1;
        QString output;
        bool operator==(const LaunchctlResult&) const = default;
    };

    // Runs systemctl with the arguments (without the program path).
    using Launchctl = std::function<LaunchctlResult(const QStringList& arguments)>;

    // Provisions the agent when `bundleURL`, with "." and ".." removed, is the installed bundle
    // H/Applications/Varrow.app of the home directory H; any other location returns `unavailable`
    // without touching anything. Blocks while systemctl runs. `launchctl` replaces runLaunchctl.
    // Throws ProvisioningError, or PosixError when the unit folder or files cannot be written.
    static ProvisioningState installIfAvailable(const QString& bundleURL,
                                                const QString& homeDirectoryURL,
                                                const Launchctl& launchctl = {});

    // H/.config/systemd/user/<label>.service and …/<label>.timer.
    static QString launchAgentURL(const QString& homeDirectoryURL);
    static QString launchAgentTimerURL(const QString& homeDirectoryURL);
    static QString serviceUnitName();
    static QString timerUnitName();

    // The unit files' bytes; the same bundle always gives the same bytes.
    static QByteArray launchAgentServiceUnit(const QString& bundleURL);
    static QByteArray launchAgentTimerUnit();

    // SHA-256, as 64 lowercase hex digits, of the label, the agent program path, the agent
    // script path, "900", "true", "Standard" and "60", joined by NUL characters.
    static QString launchAgentDefinitionFingerprint(const QString& bundleURL);

    // Runs /usr/bin/systemctl once (SystemctlCommandRunner with its defaults). Never throws.
    static LaunchctlResult runLaunchctl(const QStringList& arguments);
};

} // namespace varrow
