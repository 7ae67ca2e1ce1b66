// Changes one credential vault many times while another process does the same.
//
//   credential_vault_mutator <vault folder> <key file> <a|b> <count>
//
// Worker "a" owns the sign-in tokens and the device credential, worker "b" the session and the
// OAuth values. Each round applies one batch to the worker's own keys and reads them back: a
// write lost to the other worker would show up as an older value. Exit status 0 when every round
// saw its own values.
#include "KeyFileDeviceKeyring.h"

#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"

#include <QString>
#include <QTextStream>

#include <array>
#include <exception>

using namespace varrow;

int main(int argc, char** argv)
{
    QTextStream err(stderr);
    if (argc != 5) {
        err << "usage: credential_vault_mutator <vault folder> <key file> <a|b> <count>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString keyFile = QString::fromLocal8Bit(argv[2]);
    const QString worker = QString::fromLocal8Bit(argv[3]);
    const int count = QString::fromLocal8Bit(argv[4]).toInt();

    const std::array<CredentialKey, 3> keys =
        worker == QLatin1String("a")
            ? std::array{CredentialKey::marquenAccessToken, CredentialKey::marquenRefreshToken,
                         CredentialKey::deviceCredential}
            : std::array{CredentialKey::deviceSession, CredentialKey::oauthState,
                         CredentialKey::oauthVerifier};

    const auto cipher = std::make_shared<SecureEnclaveCredentialCipher>(
        std::make_shared<test::KeyFileDeviceKeyring>(keyFile));
    ProtectedFileCredentialStore store(folder, nullptr, cipher);

    try {
        for (int round = 1; round <= count; ++round) {
            const QString value = QStringLiteral("%1-%2").arg(worker).arg(round);
            // The third key is written in even rounds and deleted in odd ones.
            store.apply({
                CredentialMutation::write(keys[0], value),
                CredentialMutation::write(keys[1], value),
                round % 2 == 0 ? CredentialMutation::write(keys[2], value)
                               : CredentialMutation::remove(keys[2]),
            });
            const bool seen =
                store.read(keys[0]) == value && store.read(keys[1]) == value &&
                store.read(keys[2]) == (round % 2 == 0 ? std::optional(value) : std::nullopt);
            if (!seen) {
                err << "round " << round << " of worker " << worker << " lost its values\n";
                return 1;
            }
        }
    } catch (const std::exception& error) {
        err << "worker " << worker << " failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
