// One credential vault read and one write, with the in-memory device key: the cost of the
// credential read in a poll loop, and of a change, both with every check, seal and flush.
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "platform/InMemoryDeviceKeyring.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using varrow::CredentialKey;
using varrow::ProtectedFileCredentialStore;

struct Vault {
    QTemporaryDir root;
    ProtectedFileCredentialStore store{
        root.path() + QStringLiteral("/Credentials/com.example.bench.desktop"), nullptr,
        std::make_shared<varrow::SecureEnclaveCredentialCipher>(
            std::make_shared<varrow::platform::InMemoryDeviceKeyring>())};

    Vault()
    {
        // A vault shaped like a signed-in device.
        store.apply({
            varrow::CredentialMutation::write(CredentialKey::marquenAccessToken,
                                              QString(1200, QLatin1Char('a'))),
            varrow::CredentialMutation::write(CredentialKey::marquenRefreshToken,
                                              QString(600, QLatin1Char('r'))),
            varrow::CredentialMutation::write(CredentialKey::deviceCredential,
                                              QString(64, QLatin1Char('d'))),
            varrow::CredentialMutation::write(CredentialKey::deviceSession,
                                              QString(900, QLatin1Char('s'))),
            varrow::CredentialMutation::write(CredentialKey::emergencyAuthorityPrivateKey,
                                              QString(44, QLatin1Char('k'))),
        });
    }
};

void vaultRead(benchmark::State& state)
{
    Vault vault;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vault.store.read(CredentialKey::deviceSession));
    }
}
BENCHMARK(vaultRead)->Unit(benchmark::kMicrosecond);

void vaultWrite(benchmark::State& state)
{
    Vault vault;
    int round = 0;
    for (auto _ : state) {
        vault.store.write(QString::number(++round), CredentialKey::deviceSession);
    }
}
BENCHMARK(vaultWrite)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
