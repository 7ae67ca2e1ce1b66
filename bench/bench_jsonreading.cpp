// Strict reading of a large reply: one 10 MB object whose members arrive in descending order of
// their names, beside the same members in ascending order (the order the reader keeps them in).
// The reader builds every object in one pass whatever the order, so the two should cost the same.
// Both are timed as the CPU time of the thread the reader runs on.
#include "base/Json.h"

#include "BenchRatios.h"

#include <QByteArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr qsizetype documentBytes = 10 * 1000 * 1000;

// Members "m0000000": "value 0", ... in ascending or descending order, about `documentBytes` long.
QByteArray document(bool descending)
{
    QList<QByteArray> members;
    qsizetype size = 2;
    for (int index = 0; size < documentBytes; ++index) {
        QByteArray member = "\"m" + QByteArray::number(index).rightJustified(7, '0') +
                            "\":\"value " + QByteArray::number(index) + "\"";
        size += member.size() + 1;
        members.append(std::move(member));
    }
    if (descending) {
        std::reverse(members.begin(), members.end());
    }
    return '{' + members.join(',') + '}';
}

void readMembers(benchmark::State& state)
{
    const QByteArray descending = document(true);
    const QByteArray ascending = document(false);
    qsizetype members = 0;
    bench::alternate(
        state,
        [&] {
            const QJsonObject object = varrow::json::parseObject(descending);
            members = object.size();
            benchmark::DoNotOptimize(object);
        },
        [&] { benchmark::DoNotOptimize(varrow::json::parseObject(ascending)); });
    state.counters["members"] = double(members);
    state.counters["MB"] = double(descending.size()) / 1e6;
}
BENCHMARK(readMembers)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::runBenchmarks(argc, argv, &reporter)) {
        return 1;
    }
    reporter.printRatio("json-descending-members", "readMembers", 1.2);
    return 0;
}
