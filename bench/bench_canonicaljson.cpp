// Canonical encoding and strict decoding of a payload shaped like a signed emergency approval,
// each timed as the CPU time of the thread it runs on. No floor: these lines print no ratio.
#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/JsonWriter.h"

#include "BenchRatios.h"

#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// Builds the same payload on every call, with two arrays and a nested object besides plain
// members, so both benchmarks handle nesting and not only flat fields.
QJsonObject signedPayload()
{
    QJsonArray roots;
    for (int i = 0; i < 8; ++i) {
        // Eight roots that differ only in their index give the array some length.
        roots.append(QStringLiteral("/home/example/Projects/service-%1/src").arg(i));
    }
    return QJsonObject{
        {"type", "varrow.bounded-elevation.v1"},
        {"schemaVersion", 1},
        {"authorityId", "0b6a1f0e-5a39-4d4c-9d0b-7f2c1f5d8a11"},
        {"requestId", "c1f0e2d3-4b5a-4c6d-8e7f-9a0b1c2d3e4f"},
        {"deviceId", "varrow-linux-4c7e8f0a-1b2c-4d3e-9f8a-7b6c5d4e3f2a"},
        {"capabilities", QJsonArray{"file.read", "file.write", "process.inspect", "network.block"}},
        {"canonicalRoots", roots},
        {"maxActions", 25},
        {"purpose", QJsonObject{{"kind", "incident_response"},
                                {"summary", "Contain a suspicious process tree / audit"}}},
        {"issuedAt", "2026-01-02T03:04:05.000Z"},
        {"expiresAt", "2026-01-02T03:19:05.000Z"},
        {"nonce", "q8Jk3LwZ0pVx5sT1yR7uNfA2"},
    };
}

void canonicalEncode(benchmark::State& state)
{
    // Built once, outside the timed loop, so only canonical() is timed and not the making of the
    // object.
    const QJsonObject payload = signedPayload();
    // DoNotOptimize keeps each encoded result alive, so the compiler cannot drop the call being
    // timed.
    bench::onThreadCpu(state, [&] { benchmark::DoNotOptimize(varrow::json::canonical(payload)); });
}
// With UseManualTime, the reported time is the thread CPU time that onThreadCpu sets for each
// iteration, not wall time.
BENCHMARK(canonicalEncode)->UseManualTime();

void strictDecode(benchmark::State& state)
{
    // Encoded once before timing, so each iteration times only the parse and the reads.
    const QByteArray bytes = varrow::json::canonical(signedPayload());
    bench::onThreadCpu(state, [&] {
        // Parses afresh on every iteration, then reads one member of each kind the reader is asked
        // for here.
        const varrow::json::ObjectReader reader(varrow::json::parseObject(bytes));
        benchmark::DoNotOptimize(reader.string("type"));
        benchmark::DoNotOptimize(reader.integer("maxActions"));
        benchmark::DoNotOptimize(reader.stringList("capabilities"));
        benchmark::DoNotOptimize(reader.stringList("canonicalRoots"));
        benchmark::DoNotOptimize(reader.nested("purpose").string("kind"));
        // Fractions must be allowed, since both timestamps in the payload carry milliseconds.
        benchmark::DoNotOptimize(reader.date("issuedAt", varrow::iso8601::Fraction::allowed));
        benchmark::DoNotOptimize(reader.date("expiresAt", varrow::iso8601::Fraction::allowed));
    });
}
BENCHMARK(strictDecode)->UseManualTime();

} // namespace

// Supplies the library's own main and console reporter, so no ratio lines follow the results.
BENCHMARK_MAIN();
