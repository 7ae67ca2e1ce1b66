// Views over lists that grow: one changed remembered permission with 1,000 of them against one
// with 10, each in the main window's content on the Access page (where the list lives), at the
// size the program opens it and painted offscreen. The time is the wall time from the
// coordinator's publication until the window has updated, laid out and painted what changed:
// what the user waits for. The two windows take turns, so the machine's load falls on both alike.
#include "core/app/VarrowAppModel.h"
#include "desktop/shell/ContentView.h"
#include "desktop/ui/Theme.h"
#include "platform/InMemoryUserDefaults.h"
#include "support/AppModelHarness.h"

#include "BenchRatios.h"
#include "Median.h"
#include "Settle.h"

#include <QApplication>
#include <QEventLoop>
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

// A coordinator holding `count` grants, and the window's content on Access showing them.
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
    }

    // Changes the expiry of the grant in the middle of the list and waits for the window.
    std::chrono::nanoseconds changeOne()
    {
        CapabilityGrantRecord& changed = m_grants[m_grants.size() / 2];
        changed.expiresAt = changed.expiresAt->addSecs(++m_round % 2 == 1 ? 3600 : -3600);
        const auto started = std::chrono::steady_clock::now();
        m_harness.probe().setCapabilityGrants(m_grants);
        varrow::bench::deliverUntilQuiet();
        return std::chrono::steady_clock::now() - started;
    }

private:
    test::AppModelHarness m_harness;
    QList<CapabilityGrantRecord> m_grants;
    std::unique_ptr<ContentView> m_view;
    int m_round = 0;
};

struct Figures {
    double few = 0;  // milliseconds
    double many = 0; // milliseconds
};
std::optional<Figures> figures;

void oneChangedGrant(benchmark::State& state)
{
    GrantsWindow few(10);
    GrantsWindow many(1000);
    // Once each before measuring: whatever is made on first use is made.
    few.changeOne();
    many.changeOne();
    std::vector<double> fewTimes;
    std::vector<double> manyTimes;
    for (auto _ : state) {
        fewTimes.push_back(std::chrono::duration<double, std::milli>(few.changeOne()).count());
        manyTimes.push_back(std::chrono::duration<double, std::milli>(many.changeOne()).count());
        state.SetIterationTime(manyTimes.back() / 1e3);
    }
    figures = Figures{varrow::bench::median(fewTimes), varrow::bench::median(manyTimes)};
    state.counters["few_ms"] = figures->few;
    state.counters["many_ms"] = figures->many;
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
        std::printf("one changed grant: %.2f ms with 10 grants, %.2f ms with 1000 (medians, wall "
                    "time to the window updated and painted)\n",
                    figures->few, figures->many);
        ::bench::printRatio("grants-1000-vs-10", figures->many, figures->few, 5, "ms");
    }
    return 0;
}
