/*
 * Header-only builders for the shell tests. Requests, observations, briefs and acknowledgements
 * are all stamped relative to one fixed instant, so any time the shell shows is repeatable.
 * SceneFixture ties a VarrowDesktopScene to an AppModelHarness: the scene makes its model through
 * a lambda that uses the harness's collaborators and counts each build. The constructor then gives
 * the scene a fake login item and in-memory view preferences.
 */
#pragma once

#include "core/app/VarrowAppModel.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/MenuBarExtra.h"
#include "desktop/shell/VarrowDesktopScene.h"
#include "platform/BuildIdentity.h"
#include "platform/InMemoryUserDefaults.h"
#include "support/AppModelHarness.h"
#include "support/FakeLoginItem.h"

#include <QTest>

#include <memory>
#include <optional>

// What the tests of the application shell build their windows and panels from.
namespace varrow::test::shell {

// Every other time here is an offset of this one: requests expire 300 s after it, and observations
// were seen 30 s before it. As an inline variable it is a single object across every test that
// includes this header.
inline const QDateTime fixedNow = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);

inline IncomingControlRequest controlRequest(const QString& id)
{
    IncomingControlRequest request;
    request.requestID = id;
    request.clientLabel = QStringLiteral("ChatGPT");
    request.expiresAt = fixedNow.addSecs(300);
    return request;
}

inline MonitoringObservation observation(const QString& id)
{
    MonitoringObservation value;
    value.observationID = id;
    value.observedAt = fixedNow.addSecs(-30);
    value.capabilityID = QStringLiteral("persistence_scan");
    value.kind = QStringLiteral("finding");
    // The observation needs attention and carries one finding, so it counts as actionable.
    value.attention = true;
    value.findingCount = 1;
    value.summary = QStringLiteral("A new login item <b>appeared</b>.");
    return value;
}

inline MonitoringBrief briefWith(const QList<MonitoringObservation>& observations)
{
    MonitoringBrief brief;
    brief.type = QStringLiteral("varrow.monitoring-brief.v1");
    brief.generatedAt = fixedNow;
    brief.observations = observations;
    // Every observation passed in is also listed as unacknowledged and actionable, so the two
    // lists in a brief built here are always equal.
    brief.unacknowledgedActionable = observations;
    return brief;
}

inline MonitoringAcknowledgement acknowledgement(const QString& through)
{
    MonitoringAcknowledgement value;
    value.type = QStringLiteral("varrow.monitoring-acknowledgement.v1");
    value.throughObservationID = through;
    value.acknowledgedAt = fixedNow;
    return value;
}

// The runner's execution-policy status while Dangerous Mode is active.
inline LocalExecutionPolicyStatus dangerousModeStatus()
{
    LocalExecutionPolicyStatus status;
    status.appBindingActive = true;
    LocalExecutionPolicyAuthority authority;
    authority.authorityID = QStringLiteral("local-1");
    authority.mode = QStringLiteral("dangerous_policy");
    authority.status = QStringLiteral("active");
    status.authorities = {authority};
    return status;
}

using test::FakeLoginItem;

// The arguments hold only the executable path. An absent bundle identifier stays nullopt, which
// the scene receives as is.
inline platform::BuildIdentity identityWith(std::optional<QString> bundleIdentifier)
{
    platform::BuildIdentity identity;
    identity.executablePath = QStringLiteral("/opt/varrow/VarrowDesktop");
    identity.bundleIdentifier = std::move(bundleIdentifier);
    identity.buildNumber = QStringLiteral("7");
    identity.arguments = {identity.executablePath};
    return identity;
}

// A scene over a coordinator wired to the harness's fakes, with a fake login item.
struct SceneFixture {
    // The scene stores this lambda, which captures this and reads h. This works because h is
    // declared before scene and is therefore constructed before it and destroyed after it.
    // modelsBuilt counts each call, so tests can check how often the scene built a model.
    explicit SceneFixture(std::optional<QString> bundleIdentifier = std::nullopt)
        : scene(identityWith(std::move(bundleIdentifier)), [this] {
            ++modelsBuilt;
            return std::make_unique<VarrowAppModel>(h.collaborators, h.environment);
        })
    {
        auto item = std::make_unique<FakeLoginItem>();
        // The raw pointer is taken before ownership moves into the scene, so tests can drive the
        // fake login item afterwards.
        loginItem = item.get();
        scene.setLoginItem(std::move(item));
        scene.setViewPreferences(viewPreferences);
    }

    // The poll loop and the coordinator's other sleeps end before the coordinator goes.
    ~SceneFixture()
    {
        // The windows are deleted first. Then the sleeper's pending waits are cancelled, and a
        // short event-loop wait lets whatever the cancel woke finish before the members are
        // destroyed in reverse order: scene first, then h.
        delete scene.mainWindow();
        delete scene.settingsWindow();
        h.sleeper.cancelAll();
        QTest::qWait(20);
    }

    // Must stay declared before scene, since the model factory and the destructor's cancel both
    // rely on it outliving the scene.
    AppModelHarness h;
    int modelsBuilt = 0;
    FakeLoginItem* loginItem = nullptr;
    std::shared_ptr<platform::InMemoryUserDefaults> viewPreferences =
        std::make_shared<platform::InMemoryUserDefaults>();
    VarrowDesktopScene scene;
};

} // namespace varrow::test::shell
