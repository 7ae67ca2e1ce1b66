#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <utility>

namespace varrow::crypto {

// Key material that stays in memory only: its own pages, locked so that they are never swapped out
// (where the limit on locked memory allows), left out of core dumps, and wiped when the object
// goes. Holds a copy; the caller wipes or drops its own bytes.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArrayView bytes);
    // `size` zero bytes, to be filled in place through data().
    static SecretBytes zeroed(qsizetype size);
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const { return {m_data, m_size}; }
    char* data() { return m_data; }
    // Zeroes every byte, keeping the pages for the next use.
    void wipe() noexcept;
    // The bytes without a copy, for interfaces that take a QByteArray; valid while this lives.
    QByteArray unownedBytes() const { return QByteArray::fromRawData(m_data, m_size); }

    // In constant time for equal sizes.
    bool equals(QByteArrayView other) const;

private:
    void release() noexcept;

    char* m_data = nullptr;
    qsizetype m_size = 0;
    std::size_t m_mapped = 0;
};

// Zeroes the whole buffer of a Qt container (its spare capacity too) that this one alone holds.
// A buffer another container shares is left to its last holder, and raw or static data to its
// owner: only data nothing else can still read is overwritten.
void wipeUnshared(QByteArray& bytes) noexcept;
void wipeUnshared(QString& text) noexcept;

// Key material or a secret's plaintext in a QByteArray that its holder alone owns, overwritten
// when the holder goes (unless another QByteArray shares the bytes, whose owner then wipes them).
struct WipedBytes {
    QByteArray bytes;

    explicit WipedBytes(QByteArray key)
        : bytes(std::move(key))
    {}
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { wipeUnshared(bytes); }
};

} // namespace varrow::crypto
