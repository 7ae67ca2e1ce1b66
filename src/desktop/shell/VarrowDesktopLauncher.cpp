#include "desktop/shell/VarrowDesktopLauncher.h"

#include "base/Async.h"
#include "base/Network.h"
#include "core/app/VarrowAppModel.h"
#include "desktop/shell/TerminationSignals.h"
#include "desktop/shell/VarrowDesktopScene.h"
#include "desktop/ui/Theme.h"
#include "platform/BuildIdentity.h"
#include "platform/DesktopNotifications.h"
#include "platform/DesktopUrlHandlerRegistry.h"
#include "platform/LogindWakeMonitor.h"
#include "platform/SingleInstanceChannel.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>

#include <cstdio>
#include <exception>

namespace varrow::VarrowDesktopLauncher {

namespace {

void warn(const QString& text)
{
    std::fprintf(stderr, "VarrowDesktop: %s\n", qPrintable(text));
}

// The desktop entry that routes "com.brimfold.varrow://" links to this bundle.
void registerUrlHandler(const platform::BuildIdentity& identity)
{
    if (!identity.bundlePath) {
        return; // only a bundle has a stable program to name
    }
    platform::DesktopUrlHandlerRegistry::Settings settings;
    settings.applicationsFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/applications");
    settings.entryFileName = identity.bundleIdentifier.value_or(QStringLiteral("VarrowDesktop")) +
                             QStringLiteral(".desktop");
    settings.applicationName = QStringLiteral("Varrow");
    settings.executableRelativePath =
        QStringLiteral("Contents/MacOS/") + QFileInfo(identity.executablePath).fileName();
    settings.urlScheme = QStringLiteral("com.brimfold.varrow");
    settings.databaseTool = platform::DesktopUrlHandlerRegistry::defaultDatabaseTool();
    settings.homeDirectory = QDir::homePath();
    try {
        platform::DesktopUrlHandlerRegistry(settings).registerBundle(*identity.bundlePath);
    } catch (const std::exception& error) {
        // Sign-in links then open nothing; everything else works.
        warn(QStringLiteral("could not register the sign-in link handler: ") +
             QString::fromLocal8Bit(error.what()));
    }
}

} // namespace

bool isHealthCheck(const QStringList& arguments)
{
    return arguments.size() == 2 && arguments.at(1) == QLatin1String("--nubel-health-check");
}

RunningProgram::RunningProgram(const platform::BuildIdentity& identity)
    : m_scene(std::make_unique<VarrowDesktopScene>(identity))
    , m_termination(std::make_unique<TerminationSignals>())
{
    QObject::connect(m_termination.get(), &TerminationSignals::terminationRequested, m_scene.get(),
                     &VarrowDesktopScene::quit);
    // Sleep and wake are watched from the first frame on: joining the system bus would cost the
    // window a round trip, and nothing before it reacts to a wake.
    QObject::connect(m_scene.get(), &VarrowDesktopScene::started, m_scene.get(), [this] {
        if (m_wake) {
            return;
        }
        m_wake = std::make_unique<platform::LogindWakeMonitor>();
        QObject::connect(m_wake.get(), &platform::LogindWakeMonitor::didWake, m_scene.get(),
                         &VarrowDesktopScene::machineDidWake);
    });
}

RunningProgram::~RunningProgram()
{
    endWorkUnderWay();
    // Then the connections kept between requests close, each with its closure alert.
    net::closeIdleConnectionsOnThisThread();
}

void endWorkUnderWay()
{
    // Nothing is left waiting when the scene and what it owns go: requests still under way are
    // cancelled, work handed to the thread pool (the login item's files, the link handler, runner
    // calls) ends, and whoever awaits either hears of its end; a coroutine left waiting would
    // neither finish nor free its frame. What resumes may start more (a poll pass goes on to its
    // next step until it sees its end), hence rounds until every task let go (the window's, the
    // coordinator's, the controls') has ended, within a bound. An idle pool and no request under
    // way are not enough: the pool's last job may have ended during this round's events, its
    // caller's resumption still waiting for the next.
    QThreadPool* const pool = QThreadPool::globalInstance();
    for (int round = 0; round < 64; ++round) {
        net::cancelAllOnThisThread();
        platform::DesktopNotifications::endCallsOfCurrent();
        pool->waitForDone();
        QCoreApplication::sendPostedEvents();
        if (async::tasksLetGoOnThisThread() == 0 && pool->activeThreadCount() == 0 &&
            !net::anyUnderWayOnThisThread()) {
            break;
        }
    }
}

std::variant<int, std::unique_ptr<RunningProgram>> start(const platform::BuildIdentity& identity)
{
    // No display name: with one the desktop would append it to every window title ("Varrow
    // Preview — Varrow"); each window names itself.
    QApplication::setApplicationName(QStringLiteral("Varrow"));
    ui::applyApplicationTheme(*qApp);

    // One instance per user and build: a later start hands its links to the one that runs.
    const QList<QUrl> urls = platform::SingleInstanceChannel::urlsInArguments(identity.arguments);
    std::unique_ptr<platform::SingleInstanceChannel> channel;
    if (const auto settings = platform::SingleInstanceChannel::settingsFor(identity)) {
        channel = std::make_unique<platform::SingleInstanceChannel>(*settings);
        switch (channel->start(urls)) {
        case platform::SingleInstanceChannel::Role::primary: break;
        case platform::SingleInstanceChannel::Role::handedOff: return 0;
        case platform::SingleInstanceChannel::Role::unreachable:
            warn(QStringLiteral("another Varrow is running but did not answer: ") +
                 channel->lastError());
            return 1;
        case platform::SingleInstanceChannel::Role::standalone:
            warn(channel->lastError());
            channel.reset();
            break;
        }
    }

    // This instance runs: only now does work go to the thread pool, as a start that hands its
    // links over ends at once. The font database (fontconfig's configuration and the installed
    // fonts) is read there while the model and the window's first widgets are made; the first
    // label would otherwise read it here. It is shared and locked; only the fonts themselves are
    // kept per thread. The session bus is joined there meanwhile too (connection,
    // authentication, Hello): the model's notifier and the keyring's first read then find it
    // joined. Whichever asks first joins it; a bus that refuses is refused the same way for
    // everyone after.
    QThreadPool::globalInstance()->start([] { QFontDatabase::families(); });
    QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });

    // With a tray the program stays in it when the main window closes; without one the main
    // window is the way in, and a new start brings it back.
    QApplication::setQuitOnLastWindowClosed(false);

    auto program = std::make_unique<RunningProgram>(identity);
    VarrowDesktopScene& scene = program->scene();
    // The keyring's answers and, on a first start, the new credential store come on the thread
    // pool while the window is built.
    scene.model().readCredentialsAhead();
    scene.adoptSingleInstanceChannel(std::move(channel));
    // The sign-in link handler is not needed for the first window, and its desktop database
    // update blocks for a while: it is registered afterwards, on the thread pool.
    QObject::connect(&scene, &VarrowDesktopScene::started, &scene, [identity] {
        QThreadPool::globalInstance()->start([identity] { registerUrlHandler(identity); });
    });
    scene.start();
    // Links this start was given (the first start by a sign-in link).
    for (const QUrl& url : urls) {
        scene.handleURL(url);
    }
    return program;
}

int main(int argc, char* argv[])
{
    // Decided before anything else exists: no application object, no display connection.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (isHealthCheck(arguments)) {
        return 0;
    }

    QApplication application(argc, argv);
    // On every way out, the thread pool's work ends before the application object goes: a job
    // still running then would use what it tears down (fonts, the display connection).
    const auto poolWorkEnds = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
    platform::BuildIdentity identity;
    try {
        identity = platform::BuildIdentity::ofCurrentProcess();
    } catch (const std::exception& error) {
        // A damaged bundle must not run under another identity.
        warn(QString::fromLocal8Bit(error.what()));
        return 1;
    }
    auto started = start(identity);
    if (const int* status = std::get_if<int>(&started)) {
        return *status;
    }
    return QApplication::exec();
}

} // namespace varrow::VarrowDesktopLauncher
