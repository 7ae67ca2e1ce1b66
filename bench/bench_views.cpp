// Views over lists that grow: one changed remembered permission with 1,000 of them against one
// with 10, each in the main window's content on the Access page (where the list lives), at the
// size the program opens it and painted offscreen. Both change the grant in the middle of their
// list, scrolled into sight first, so both windows do the same visible work: the changed row is
// shown again and painted. The time is the CPU time of the process (every thread) from the
// coordinator's publication until the window has updated, laid out and painted what changed. The
// two windows take turns, so the machine's load falls on both alike.
#include "core/app/VarrowAppModel.h"
#include "desktop/panels/PermissionGrantsPanel.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/ui/Theme.h"
#include "platform/InMemoryUserDefaults.h"
#include "support/AppModelHarness.h"

#include "BenchRatios.h"
#include "Median.h"
#include "Settle.h"
#include "StandIns.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace varrow;

const QDateTime issuedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);

CapabilityGrantRecord grant(int index)
{
    CapabilityGrantRecord record;
    record.grantID = QStringLiteral("grant-%1").arg(index, 4, 10, QLatin1Char('0'));
    record.connectionID = QStringLiteral("conn_1");
    record.deviceID = QStringLiteral("varrow-macos-paired");
    record.scopes = {QStringLiteral("disk_usage"), QStringLiteral("process_list")};
    record.duration = CapabilityGrantDuration::timeBound;
    record.actionConsentCadence = CapabilityGrantActionConsentCadence::perAction;
    record.issuedAt = issuedAt;
    record.expiresAt = issuedAt.addDays(1 + index % 30);
    record.state = QStringLiteral("active");
    return record;
}

// Lets the window run for `duration` (its first frame and the cards that follow it).
void runFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int painted = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++painted;
        }
        return false;
    }
};

// A coordinator holding `count` grants, and the window's content on Access showing them, scrolled
// so that the grant in the middle of the list is in sight.
class GrantsWindow {
public:
    explicit GrantsWindow(int count)
    {
        m_harness.storePairedState();
        m_harness.make();
        for (int index = 0; index < count; ++index) {
            m_grants.append(grant(index));
        }
        m_harness.probe().setCapabilityGrants(m_grants);
        m_view =
            std::make_unique<ContentView>(m_harness.model(), true, PriorityPanelMakers::standard(),
                                          std::make_shared<platform::InMemoryUserDefaults>());
        m_view->resize(1040, 720);
        m_view->show();
        runFor(std::chrono::milliseconds(300));
        m_view->frame()->selectSection(VarrowDesktopSection::access);
        runFor(std::chrono::milliseconds(1200));
        varrow::bench::deliverUntilQuiet();
        const QList<panels::PermissionGrantsPanel*> panels =
            m_view->findChildren<panels::PermissionGrantsPanel*>();
        QWidget* const row =
            panels.size() == 1 ? panels.front()->row(changedGrant().grantID) : nullptr;
        m_changedText = row ? row->findChild<QLabel*>(QStringLiteral("duration")) : nullptr;
        if (!m_changedText) {
            return;
        }
        m_view->frame()->scrollArea()->ensureWidgetVisible(row);
        varrow::bench::deliverUntilQuiet();
        m_changedText->installEventFilter(&m_paints);
    }

    // False when the window shows no row for the changed grant.
    bool ready() const { return m_changedText != nullptr; }

    // Changes the expiry of the grant in the middle of the list and waits for the window; the CPU
    // seconds the process spent, nullopt when the changed row was not painted.
    std::optional<double> changeOne()
    {
        CapabilityGrantRecord& changed = changedGrant();
        changed.expiresAt = changed.expiresAt->addSecs(++m_round % 2 == 1 ? 3600 : -3600);
        m_paints.painted = 0;
        const double started = varrow::bench::processCpuSeconds();
        m_harness.probe().setCapabilityGrants(m_grants);
        varrow::bench::deliverUntilQuiet();
        const double spent = varrow::bench::processCpuSeconds() - started;
        return m_paints.painted > 0 ? std::optional(spent) : std::nullopt;
    }

private:
    CapabilityGrantRecord& changedGrant() { return m_grants[m_grants.size() / 2]; }

    test::AppModelHarness m_harness;
    QList<CapabilityGrantRecord> m_grants;
    std::unique_ptr<ContentView> m_view;
    QLabel* m_changedText = nullptr; // the changed row's expiry, owned by the view
    PaintCounter m_paints;
    int m_round = 0;
};

struct Figures {
    double few = 0;  // CPU microseconds
    double many = 0; // CPU microseconds
    int turns = 0;
};
std::optional<Figures> figures;

void oneChangedGrant(benchmark::State& state)
{
    GrantsWindow few(10);
    GrantsWindow many(1000);
    if (!few.ready() || !many.ready()) {
        state.SkipWithError("a window shows no row for the changed grant");
        return;
    }
    // Once each before measuring: whatever is made on first use is made.
    few.changeOne();
    many.changeOne();
    std::vector<double> fewTimes;
    std::vector<double> manyTimes;
    for (auto _ : state) {
        const std::optional<double> fewSeconds = few.changeOne();
        const std::optional<double> manySeconds = many.changeOne();
        if (!fewSeconds || !manySeconds) {
            state.SkipWithError("the changed row was not painted");
            return;
        }
        fewTimes.push_back(*fewSeconds * 1e6);
        manyTimes.push_back(*manySeconds * 1e6);
        state.SetIterationTime(*manySeconds);
    }
    figures = Figures{varrow::bench::median(fewTimes), varrow::bench::median(manyTimes),
                      int(manyTimes.size())};
    state.counters["few_us"] = figures->few;
    state.counters["many_us"] = figures->many;
}
BENCHMARK(oneChangedGrant)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ui::applyApplicationTheme(application);
    if (!::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    if (figures) {
        std::printf("one changed grant in sight among 1000 against among 10: CPU time of the "
                    "process (every thread) until the window has updated and painted it, medians "
                    "of %d turns each\n",
                    figures->turns);
        ::bench::printRatio("grants-1000-vs-10", figures->many, figures->few, 5, "us CPU");
    }
    return 0;
}
