/*
 * Builds the app model from injected collaborators and a process environment. The environment
 * supplies the identity, clock, sleep and update installation, taken either from the running
 * process or from a given identity. The constructor picks the bridge configuration and moves each
 * collaborator into the model. It fills in defaults for the signer and token files, derives the
 * build number and bundle path, and loads stored metadata. It then wires the runner supervisor's
 * signals and exit handler back into the model.
 */
#include "core/app/VarrowAppModel.h"

#include "base/Crypto.h"
#include "base/Iso8601.h"
#include "core/app/ControlRequestNotifying.h"
#include "core/credentials/CredentialStoring.h"
#include "core/credentials/EmergencyAuthoritySigning.h"
#include "core/credentials/KeychainEmergencyAuthoritySigner.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/domain/VarrowRuntimeMode.h"
#include "core/hosted/BridgeConfigurationStoring.h"
#include "core/runner/FileSystemRunnerTokenFiles.h"
#include "core/runner/RunnerSupervisor.h"
#include "core/update/NubelCommandRunning.h"
#include "platform/UserProcesses.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace varrow {

namespace {

// A build number as the bundle writes it: an optional sign, then decimal digits, within 64 bits.
// Anything else is no build (0), which keeps automatic restarts off.
qint64 parsedBuildNumber(const QString& text)
{
    // The sign is skipped only for the digit check; toLongLong still parses the whole text. "+42"
    // gives 42 and "-7" gives -7, while "1.2", "+" and "" give 0.
    const QStringView digits =
        text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))
            ? QStringView(text).mid(1)
            : QStringView(text);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        })) {
        return 0;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // A run of digits too large for 64 bits fails to parse and also gives 0.
    return ok ? value : 0;
}

bool isProductionBuild(const platform::BuildIdentity& identity)
{
    return identity.bundleIdentifier.has_value() &&
           *identity.bundleIdentifier == VarrowAppModel::productionBundleIdentifier;
}

// The production build uses the fixed default whatever the store holds; other builds use the
// stored configuration, or the default when it cannot be read.
BridgeConfiguration initialConfiguration(BridgeConfigurationStoring& store,
                                         const platform::BuildIdentity& identity)
{
    if (!isProductionBuild(identity)) {
        try {
            return store.load();
        } catch (...) {
            // An unreadable stored configuration falls back to the default below.
        }
    }
    return BridgeConfiguration::defaultConfiguration(identity);
}

double clampedFreshnessInterval(double seconds)
{
    // NaN is checked separately because std::max(NaN, 0.001) returns NaN; otherwise anything under
    // a millisecond, negatives included, becomes 0.001.
    if (std::isnan(seconds)) {
        return 0.001;
    }
    return std::max(seconds, 0.001);
}

} // namespace

VarrowAppModelEnvironment VarrowAppModelEnvironment::ofCurrentProcess()
{
    // Uses the running process's identity; forIdentity fills in everything else.
    return forIdentity(platform::BuildIdentity::ofCurrentProcess());
}

VarrowAppModelEnvironment VarrowAppModelEnvironment::forIdentity(platform::BuildIdentity identity)
{
    VarrowAppModelEnvironment environment;
    environment.identity = std::move(identity);
    environment.homeDirectory = QDir::homePath();
    environment.hostName = systemHostName;
    // The clock, sleep and update installer are function objects that a caller can replace after
    // this returns.
    environment.currentTime = [] { return QDateTime::currentDateTimeUtc(); };
    environment.monotonicNow = [] { return async::bootTimeNow(); };
    environment.sleep = [](std::chrono::milliseconds duration, async::CancellationToken token) {
        return async::sleepFor(duration, std::move(token));
    };
    environment.installAutomaticUpdates = [](const QString& bundlePath,
                                             const QString& homeDirectory) {
        return VarrowNubelAutomaticScheduler::installIfAvailable(bundlePath, homeDirectory);
    };
    return environment;
}

VarrowAppModel::VarrowAppModel(Collaborators collaborators, Environment environment,
                               QObject* parent)
    : QObject(parent)
    , m_configuration(initialConfiguration(*collaborators.configurationStore, environment.identity))
    , m_metadata(DeviceMetadata::defaultMetadata(environment.hostName))
    , m_environment(std::move(environment))
{
    // Read from m_environment because the environment argument has already been moved into it.
    const platform::BuildIdentity& identity = m_environment.identity;

    m_credentials = std::move(collaborators.credentials);
    m_metadataStore = std::move(collaborators.metadataStore);
    m_configurationStore = std::move(collaborators.configurationStore);

    // The same test that made the initializer ignore the stored configuration.
    m_usesFixedProductionAuthority = isProductionBuild(identity);

    m_bridgeClientFactory = std::move(collaborators.bridgeClientFactory);
    m_marquenAuthenticatorFactory = std::move(collaborators.marquenAuthenticatorFactory);
    m_runnerSupervisor = std::move(collaborators.runnerSupervisor);
    m_nubelCommandRunner = std::move(collaborators.nubelCommandRunner);
    // A copy without the update tool never offers a check it knows cannot be made.
    m_nubelUpdatesKnownUnavailable =
        m_nubelCommandRunner && m_nubelCommandRunner->isKnownUnavailable();
    if (m_nubelUpdatesKnownUnavailable) {
        m_nubelUpdateState = NubelUpdateState::unavailable();
    }
    m_controlRequestNotifier = std::move(collaborators.controlRequestNotifier);

    // Without an injected signer, a KeychainEmergencyAuthoritySigner is built on the credentials
    // already moved into m_credentials, so that move must come first.
    m_emergencyAuthoritySigner =
        collaborators.emergencyAuthoritySigner
            ? std::move(collaborators.emergencyAuthoritySigner)
            : std::make_shared<KeychainEmergencyAuthoritySigner>(m_credentials);

    m_localExecutionPolicyController = std::move(collaborators.localExecutionPolicyController);
    m_localMonitoringController = std::move(collaborators.localMonitoringController);
    m_localSecurityActivityController = std::move(collaborators.localSecurityActivityController);
    m_localDeviceContextController = std::move(collaborators.localDeviceContextController);
    m_localPermissionPolicyV2Controller =
        std::move(collaborators.localPermissionPolicyV2Controller);
    m_localPresentationController = std::move(collaborators.localPresentationController);
    m_localNubelRestartController = std::move(collaborators.localNubelRestartController);
    m_runnerTokenFiles = collaborators.runnerTokenFiles
                             ? std::move(collaborators.runnerTokenFiles)
                             : std::make_shared<FileSystemRunnerTokenFiles>();

    // An injected build number wins over the bundle's own build string.
    m_installedAppBuild = collaborators.installedAppBuild ? *collaborators.installedAppBuild
                                                          : parsedBuildNumber(identity.buildNumber);

    // The bundle path comes from the injected location, else from the identity's bundle path, else
    // from the directory holding the executable.
    QString bundlePath;
    if (collaborators.installedAppBundleURL) {
        bundlePath = *collaborators.installedAppBundleURL;
    } else if (identity.bundlePath) {
        bundlePath = *identity.bundlePath;
    } else {
        bundlePath = QFileInfo(identity.executablePath).absolutePath();
    }
    m_installedAppBundleURL = platform::resolvedPath(bundlePath);

    m_nativeAppInstanceID = QStringLiteral("native_instance_") + crypto::lowercaseUuid();
    // now() works here because m_environment was set in the initializer list.
    m_nativeAppLaunchedAt = iso8601::formatMilliseconds(now());
    m_controlChannelFreshnessInterval =
        clampedFreshnessInterval(collaborators.controlChannelFreshnessInterval);

    // A store that cannot be read leaves the defaults in memory and the stored value untouched
    // until a later save; the user sees nothing of it.
    try {
        m_metadata = m_metadataStore->load();
    } catch (...) {
        m_metadata = DeviceMetadata::defaultMetadata(m_environment.hostName);
    }

    // Publishing after the load means the profile shown is the stored one, or the default when
    // loading failed.
    publish(m_profile, m_metadata.profile);

    connect(m_runnerSupervisor.get(), &RunnerSupervisor::healthChanged, this, [this] {
        // Acts only once no runner process exists; other health changes do nothing here.
        if (!runnerProcessExists()) {
            localPolicyRunnerEnded();
            // The tree a stop could not see end has ended since, and nothing starts it again.
            if (m_messageClaim == MessageClaim::runnerNotStopped) {
                sayServicesStopped();
            }
        }
    });
    // However Dangerous Mode ended, the line that said it is active does not stay behind.
    connect(this, &VarrowAppModel::changed, this, [this] {
        if (m_messageClaim == MessageClaim::dangerousModeActive && !dangerousModeActive()) {
            setMessage(QStringLiteral("Dangerous Mode is no longer active on this computer."));
        }
    });
    // If the supervisor calls this handler after the model is destroyed, the guarded pointer turns
    // the call into a no-op.
    const QPointer<VarrowAppModel> model(this);
    m_runnerSupervisor->setUnexpectedExitHandler([model](qint32 status) {
        if (model) {
            // Recovery is scheduled with the exit status that the supervisor reported.
            model->scheduleRunnerRecovery(status);
        }
    });
}

// The recovery and stability tasks keep running detached; each finds the model gone when it wakes.
VarrowAppModel::~VarrowAppModel() = default;

void VarrowAppModel::setLifecycle(LifecycleState state)
{
    // The whole state machine is replaced, not advanced, and then its state is published.
    m_machine = DeviceLifecycle(std::move(state));
    publish(m_lifecycle, m_machine.state());
}

QDateTime VarrowAppModel::now() const
{
    return m_environment.currentTime();
}

QString VarrowAppModel::runnerStateDirectory() const
{
    return m_configuration.runnerStateDirectoryPath;
}

bool VarrowAppModel::isStaticPreview() const
{
    const platform::BuildIdentity& identity = m_environment.identity;
    // Decided from the build identity alone: bundle identifier, environment and launch arguments.
    return VarrowRuntimeMode::isStaticPreview(identity.bundleIdentifier, identity.environment,
                                              identity.arguments);
}

} // namespace varrow
