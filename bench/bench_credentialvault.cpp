// The credential vault's read and write beside their floor: the same steps done directly with
// POSIX and OpenSSL calls in this process, on a file of the same size. Every operation begins
// with the locked section (flock of the lock file, open, fstat and read of the vault file). A read
// of a file the store has not opened yet then opens the seal (one P-256 key agreement with a
// checked peer point, HKDF-SHA256, AES-256-GCM); a read of the file it opened last only compares
// its bytes with those. A write compares the bytes read with those it wrote last (they are the
// same: the store opens nothing), seals (a new ephemeral key, key agreement, HKDF, AES-GCM), writes
// the temporary file, fsync, rename, fsync of the folder, and reads the file back, compares it
// with what it wrote and opens that seal. What the floor leaves out is the vault's own format:
// the JSON of the envelope and of the snapshot inside, and base64.
// The vault runs once with the in-memory device key and once with the user's Secret Service
// (skipped when none answers, as outside `scripts/bench`), both after their first read, each in
// turns with its floor so that both see the same load; and once more with the Secret Service and
// 350 kB of secrets, where what grows with the content shows. Both sides are timed as the CPU time
// of the thread they run on (the store does all its work on the calling thread, and after the
// first read holds the device key without asking the Secret Service): what the disk and the
// keyring daemon do for them is not the program's own and drops out. Each read meets a file the
// store has not opened yet, as after another process's write; "vault-read-unchanged" is the read of
// the file it opened last, as the poll pass's reads mostly are.
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "platform/InMemoryDeviceKeyring.h"
#include "platform/SecretServiceDeviceKeyring.h"

#include "BenchRatios.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using varrow::CredentialKey;
using varrow::CredentialMutation;
using varrow::ProtectedFileCredentialStore;

// ---- The vault ----------------------------------------------------------------------------------

std::shared_ptr<const varrow::platform::DeviceKeyring> inMemoryKeyring()
{
    return std::make_shared<varrow::platform::InMemoryDeviceKeyring>();
}

std::shared_ptr<const varrow::platform::DeviceKeyring> secretServiceKeyring()
{
    return varrow::platform::SecretServiceDeviceKeyring::shared();
}

// A vault shaped like a signed-in device, read once so that its device key is at hand. With
// `secretBytes`, six of its secrets share that many bytes instead (tokens of a larger account).
struct Vault {
    QTemporaryDir root;
    ProtectedFileCredentialStore store;

    explicit Vault(std::shared_ptr<const varrow::platform::DeviceKeyring> keyring,
                   qsizetype secretBytes)
        : store(root.path() + QStringLiteral("/Credentials/com.example.bench.desktop"), nullptr,
                std::make_shared<varrow::SecureEnclaveCredentialCipher>(std::move(keyring)))
    {
        if (secretBytes > 0) {
            store.apply(largeSecrets(secretBytes));
        } else {
            store.apply({
                CredentialMutation::write(CredentialKey::marquenAccessToken,
                                          QString(1200, QLatin1Char('a'))),
                CredentialMutation::write(CredentialKey::marquenRefreshToken,
                                          QString(600, QLatin1Char('r'))),
                CredentialMutation::write(CredentialKey::deviceCredential,
                                          QString(64, QLatin1Char('d'))),
                CredentialMutation::write(CredentialKey::deviceSession,
                                          QString(900, QLatin1Char('s'))),
                CredentialMutation::write(CredentialKey::emergencyAuthorityPrivateKey,
                                          QString(44, QLatin1Char('k'))),
            });
        }
        (void)store.read(CredentialKey::deviceSession);
    }

    static QList<CredentialMutation> largeSecrets(qsizetype secretBytes)
    {
        static const QString alphabet =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.");
        const CredentialKey keys[] = {
            CredentialKey::marquenAccessToken, CredentialKey::marquenRefreshToken,
            CredentialKey::deviceCredential,   CredentialKey::deviceSession,
            CredentialKey::oauthState,         CredentialKey::emergencyAuthorityPrivateKey,
        };
        QList<CredentialMutation> mutations;
        for (const CredentialKey key : keys) {
            QString value;
            value.reserve(secretBytes / 6);
            while (value.size() < secretBytes / 6) {
                value += alphabet.at((value.size() * 7 + int(key)) % alphabet.size());
            }
            mutations.append(CredentialMutation::write(key, value));
        }
        return mutations;
    }
};

// Null when the keyring cannot be used (no Secret Service), with the reason in `state`.
std::unique_ptr<Vault> makeVault(benchmark::State& state,
                                 std::shared_ptr<const varrow::platform::DeviceKeyring> keyring,
                                 qsizetype secretBytes)
{
    try {
        return std::make_unique<Vault>(std::move(keyring), secretBytes);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

// ---- The floor ----------------------------------------------------------------------------------

void check(bool ok, const char* step)
{
    if (!ok) {
        throw std::runtime_error(step);
    }
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t pointSize = 65;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
const std::string salt = varrow::SecureEnclaveCredentialCipher::hkdfSalt;
const std::string info = "varrow.secure-credentials-envelope.v1|1|namespace=/bench|generation=7";

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
        check(fd >= 0, "open");
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The floor's vault file holds the ephemeral point and the combined box, padded with spaces to the
// size of the real vault's file (whose base64 and JSON make it larger).
class Floor {
public:
    Floor(qsizetype fileSize, qsizetype plaintextSize)
        : m_folder(m_root.path().toStdString())
        , m_file(m_folder + "/credentials.v1.json")
        , m_lock(m_folder + "/.credentials.lock")
        , m_temporary(m_folder + "/.credentials-next.tmp")
        , m_deviceKey(EVP_EC_gen("prime256v1"), EVP_PKEY_free)
        , m_cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), EVP_CIPHER_free)
        , m_kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr), EVP_KDF_free)
        , m_plaintext(std::size_t(plaintextSize), '{')
        , m_fileSize(std::size_t(fileSize))
    {
        check(m_deviceKey && m_cipher && m_kdf, "set-up");
        std::size_t length = 0;
        m_devicePoint.resize(pointSize);
        check(EVP_PKEY_get_octet_string_param(m_deviceKey.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                              m_devicePoint.data(), pointSize, &length) == 1,
              "device point");
        m_written = sealed();
        const Descriptor fd(::open(m_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        check(::write(fd.get(), m_written.data(), m_written.size()) == ssize_t(m_written.size()),
              "write");
    }

    // Lock, read and open: the read of a file not opened yet.
    void read()
    {
        const Descriptor lock = lockFile();
        benchmark::DoNotOptimize(opened(readFile()));
        ::flock(lock.get(), LOCK_UN);
    }

    // Lock, read and compare with the bytes last written: the read of the file opened last.
    void readUnchanged()
    {
        const Descriptor lock = lockFile();
        check(readFile() == m_written, "unchanged file");
        ::flock(lock.get(), LOCK_UN);
    }

    void write()
    {
        const Descriptor lock = lockFile();
        check(readFile() == m_written, "unchanged file");
        m_written = sealed();
        const Bytes& contents = m_written;
        {
            const Descriptor fd(
                ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            check(::write(fd.get(), contents.data(), contents.size()) == ssize_t(contents.size()),
                  "write");
            check(::fsync(fd.get()) == 0, "fsync");
        }
        check(::rename(m_temporary.c_str(), m_file.c_str()) == 0, "rename");
        {
            const Descriptor folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            check(::fsync(folder.get()) == 0, "fsync folder");
        }
        // The read-back.
        const Bytes back = readFile();
        check(back == m_written, "read-back");
        benchmark::DoNotOptimize(opened(back));
        ::flock(lock.get(), LOCK_UN);
    }

private:
    Descriptor lockFile() const
    {
        Descriptor fd(::open(m_lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        check(::flock(fd.get(), LOCK_EX) == 0, "flock");
        return fd;
    }

    Bytes readFile() const
    {
        const Descriptor fd(::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        check(::fstat(fd.get(), &status) == 0, "fstat");
        Bytes contents(std::size_t(status.st_size));
        check(::read(fd.get(), contents.data(), contents.size()) == ssize_t(contents.size()),
              "read");
        return contents;
    }

    // ECDH of `privateKey` with the X9.63 point, then HKDF-SHA256 to an AES-256 key.
    std::array<unsigned char, 32> derivedKey(EVP_PKEY* privateKey, const unsigned char* point) const
    {
        char group[] = "prime256v1";
        const OSSL_PARAM pointParameters[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                              const_cast<unsigned char*>(point), pointSize),
            OSSL_PARAM_construct_end(),
        };
        // Making the key from the point checks that it lies on the curve.
        const KeyContext fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                  EVP_PKEY_CTX_free);
        EVP_PKEY* rawPeer = nullptr;
        check(fromData && EVP_PKEY_fromdata_init(fromData.get()) == 1 &&
                  EVP_PKEY_fromdata(fromData.get(), &rawPeer, EVP_PKEY_PUBLIC_KEY,
                                    const_cast<OSSL_PARAM*>(pointParameters)) == 1,
              "peer point");
        const Key peer(rawPeer, EVP_PKEY_free);
        const KeyContext derive(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey, nullptr),
                                EVP_PKEY_CTX_free);
        std::array<unsigned char, 32> secret{};
        std::size_t secretLength = secret.size();
        check(derive && EVP_PKEY_derive_init(derive.get()) == 1 &&
                  EVP_PKEY_derive_set_peer_ex(derive.get(), peer.get(), 0) == 1 &&
                  EVP_PKEY_derive(derive.get(), secret.data(), &secretLength) == 1,
              "ECDH");

        char digest[] = "SHA256";
        const OSSL_PARAM kdfParameters[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                              salt.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                              info.size()),
            OSSL_PARAM_construct_end(),
        };
        const KdfContext kdf(EVP_KDF_CTX_new(m_kdf.get()), EVP_KDF_CTX_free);
        std::array<unsigned char, 32> key{};
        check(kdf && EVP_KDF_derive(kdf.get(), key.data(), key.size(), kdfParameters) == 1, "HKDF");
        return key;
    }

    // The file's contents for a fresh seal of the plaintext under the device key.
    Bytes sealed() const
    {
        const Key ephemeral(EVP_EC_gen("prime256v1"), EVP_PKEY_free);
        check(bool(ephemeral), "ephemeral key");
        Bytes contents(pointSize + nonceSize + m_plaintext.size() + tagSize);
        std::size_t length = 0;
        check(EVP_PKEY_get_octet_string_param(ephemeral.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                              contents.data(), pointSize, &length) == 1,
              "ephemeral point");
        const auto key = derivedKey(ephemeral.get(), m_devicePoint.data());
        unsigned char* nonce = contents.data() + pointSize;
        check(RAND_bytes(nonce, int(nonceSize)) == 1, "nonce");
        const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int written = 0;
        int final = 0;
        check(context &&
                  EVP_EncryptInit_ex2(context.get(), m_cipher.get(), key.data(), nonce, nullptr) ==
                      1 &&
                  EVP_EncryptUpdate(context.get(), nullptr, &written,
                                    reinterpret_cast<const unsigned char*>(info.data()),
                                    int(info.size())) == 1 &&
                  EVP_EncryptUpdate(context.get(), nonce + nonceSize, &written,
                                    reinterpret_cast<const unsigned char*>(m_plaintext.data()),
                                    int(m_plaintext.size())) == 1 &&
                  EVP_EncryptFinal_ex(context.get(), nonce + nonceSize + written, &final) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize),
                                      nonce + nonceSize + m_plaintext.size()) == 1,
              "AES-GCM seal");
        contents.resize(std::max(contents.size(), m_fileSize), ' ');
        return contents;
    }

    Bytes opened(const Bytes& contents) const
    {
        const std::size_t boxSize = nonceSize + m_plaintext.size() + tagSize;
        check(contents.size() >= pointSize + boxSize, "short file");
        const auto key = derivedKey(m_deviceKey.get(), contents.data());
        const unsigned char* nonce = contents.data() + pointSize;
        Bytes tag(nonce + nonceSize + m_plaintext.size(), nonce + boxSize);
        Bytes plaintext(m_plaintext.size());
        const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int written = 0;
        int final = 0;
        check(context &&
                  EVP_DecryptInit_ex2(context.get(), m_cipher.get(), key.data(), nonce, nullptr) ==
                      1 &&
                  EVP_DecryptUpdate(context.get(), nullptr, &written,
                                    reinterpret_cast<const unsigned char*>(info.data()),
                                    int(info.size())) == 1 &&
                  EVP_DecryptUpdate(context.get(), plaintext.data(), &written, nonce + nonceSize,
                                    int(plaintext.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize),
                                      tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &final) == 1,
              "AES-GCM open");
        return plaintext;
    }

    QTemporaryDir m_root;
    std::string m_folder;
    std::string m_file;
    std::string m_lock;
    std::string m_temporary;
    Key m_deviceKey;
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> m_cipher;
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> m_kdf;
    Bytes m_devicePoint;
    std::string m_plaintext;
    std::size_t m_fileSize;
    Bytes m_written; // the file's contents as last written
};

// The floor for a file and a plaintext of the sizes the vault above has.
Floor vaultSizedFloor(qsizetype secretBytes)
{
    const Vault vault(inMemoryKeyring(), secretBytes);
    QFile file(vault.store.snapshotPath());
    check(file.open(QIODevice::ReadOnly), "vault file");
    const QJsonObject envelope = QJsonDocument::fromJson(file.readAll()).object();
    const qsizetype boxSize = QByteArray::fromBase64(envelope.value(QStringLiteral("sealed"))
                                                         .toObject()
                                                         .value(QStringLiteral("ciphertextBase64"))
                                                         .toString()
                                                         .toLatin1())
                                  .size();
    return Floor(file.size(), boxSize - qsizetype(nonceSize + tagSize));
}

// Which vault file a read meets: one the store has not opened yet, as after another process's
// write (the file is replaced, untimed, by one of two generations in turn), or the file it
// opened last.
enum class ReadOf { changedFile, unchangedFile };

// The vault's read or write in turns with the floor's; with `secretBytes`, the vault holds that
// many bytes of secrets.
void vaultRead(benchmark::State& state,
               std::shared_ptr<const varrow::platform::DeviceKeyring> (*keyring)(),
               qsizetype secretBytes, ReadOf readOf)
{
    const auto vault = makeVault(state, keyring(), secretBytes);
    if (!vault) {
        return;
    }
    const std::string path = vault->store.snapshotPath().toStdString();
    const std::string replacement = path + ".bench";
    // Two generations that differ in a secret of their own, the others as they are.
    std::array<std::string, 2> generations;
    for (std::string& generation : generations) {
        vault->store.write(QString(43, QLatin1Char('v')), CredentialKey::oauthVerifier);
        QFile file(vault->store.snapshotPath());
        check(file.open(QIODevice::ReadOnly), "vault file");
        generation = file.readAll().toStdString();
    }
    std::size_t turn = 0;
    const auto replaceFile = [&] {
        const std::string& bytes = generations[++turn % generations.size()];
        const Descriptor fd(
            ::open(replacement.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        check(::write(fd.get(), bytes.data(), bytes.size()) == ssize_t(bytes.size()), "write");
        check(::rename(replacement.c_str(), path.c_str()) == 0, "rename");
    };
    Floor floor = vaultSizedFloor(secretBytes);
    const auto read = [&] {
        benchmark::DoNotOptimize(vault->store.read(CredentialKey::deviceSession));
    };
    if (readOf == ReadOf::changedFile) {
        bench::alternate(
            state, read, [&] { floor.read(); }, replaceFile);
    } else {
        bench::alternate(state, read, [&] { floor.readUnchanged(); });
    }
}

void vaultWrite(benchmark::State& state,
                std::shared_ptr<const varrow::platform::DeviceKeyring> (*keyring)(),
                qsizetype secretBytes)
{
    const auto vault = makeVault(state, keyring(), secretBytes);
    if (!vault) {
        return;
    }
    Floor floor = vaultSizedFloor(secretBytes);
    int round = 0;
    bench::alternate(
        state,
        [&] {
            vault->store.write(QString(900, QLatin1Char('0' + ++round % 10)),
                               CredentialKey::deviceSession);
        },
        [&] { floor.write(); });
}

// Six secrets of about 58 kB each: the cost of what grows with the vault's content.
constexpr qsizetype largeSecretBytes = 350 * 1024;

// Medians of repeated runs: the machine is shared, and the median shrugs off a burst of load.
void configure(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("vaultReadSecretService", vaultRead, secretServiceKeyring, 0,
                                 ReadOf::changedFile)
        ->Apply(configure);
    benchmark::RegisterBenchmark("vaultReadUnchangedSecretService", vaultRead, secretServiceKeyring,
                                 0, ReadOf::unchangedFile)
        ->Apply(configure);
    benchmark::RegisterBenchmark("vaultWriteSecretService", vaultWrite, secretServiceKeyring, 0)
        ->Apply(configure);
    benchmark::RegisterBenchmark("vaultReadInMemoryKey", vaultRead, inMemoryKeyring, 0,
                                 ReadOf::changedFile)
        ->Apply(configure);
    benchmark::RegisterBenchmark("vaultWriteInMemoryKey", vaultWrite, inMemoryKeyring, 0)
        ->Apply(configure);
    benchmark::RegisterBenchmark("vaultRead350kBSecretService", vaultRead, secretServiceKeyring,
                                 largeSecretBytes, ReadOf::changedFile)
        ->Apply(configure);
    benchmark::RegisterBenchmark("vaultWrite350kBSecretService", vaultWrite, secretServiceKeyring,
                                 largeSecretBytes)
        ->Apply(configure);

    bench::RatioReporter reporter;
    if (!bench::runBenchmarks(argc, argv, &reporter)) {
        return 1;
    }
    reporter.printRatio("vault-read", "vaultReadSecretService", 2);
    reporter.printRatio("vault-read-unchanged", "vaultReadUnchangedSecretService", 2);
    reporter.printRatio("vault-write", "vaultWriteSecretService", 1.5);
    reporter.printRatio("vault-read-in-memory-key", "vaultReadInMemoryKey", 2);
    reporter.printRatio("vault-write-in-memory-key", "vaultWriteInMemoryKey", 1.5);
    reporter.printRatio("vault-read-350kB", "vaultRead350kBSecretService", 3);
    reporter.printRatio("vault-write-350kB", "vaultWrite350kBSecretService", 3);
    return 0;
}
