/*
 * Keeps secrets in private anonymous pages. zeroed() maps a page-rounded region, tries to lock it
 * and keep it out of core dumps, and the view constructor copies into it. Ownership moves with the
 * object and leaves the source empty. release() wipes the whole mapping before it unlocks and
 * unmaps it, and runs on destruction and on move assignment. wipeUnshared zeroes a Qt container's
 * allocation only when no other container shares it.
 */
#include "base/SecretBytes.h"

#include <openssl/crypto.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace varrow::crypto {

namespace {

std::size_t pageRounded(qsizetype size)
{
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5 bytes map 4096 and 4097 bytes map 8192.
    return (std::size_t(size) + page - 1) / page * page;
}

} // namespace

SecretBytes::SecretBytes(QByteArrayView bytes)
    : SecretBytes(zeroed(bytes.size()))
{
    std::copy(bytes.begin(), bytes.end(), m_data);
}

SecretBytes SecretBytes::zeroed(qsizetype size)
{
    SecretBytes secret;
    // Zero or negative sizes map nothing and leave data() null.
    if (size <= 0) {
        return secret;
    }
    const std::size_t length = pageRounded(size);
    // Fresh anonymous pages are zero.
    void* pages =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Both are best effort: a low limit on locked memory must not make the key unusable.
    (void)::mlock(pages, length);
    (void)::madvise(pages, length, MADV_DONTDUMP);
    secret.m_data = static_cast<char*>(pages);
    secret.m_size = size;
    secret.m_mapped = length;
    return secret;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapped(std::exchange(other.m_mapped, 0))
{}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Without this check, a self-move would release its own pages and end up empty.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    release();
}

bool SecretBytes::equals(QByteArrayView other) const
{
    // Sizes are compared first, so only equal sizes reach the constant-time compare; the zero case
    // keeps a null pointer out of it.
    return other.size() == m_size &&
           (m_size == 0 || CRYPTO_memcmp(m_data, other.data(), std::size_t(m_size)) == 0);
}

void SecretBytes::wipe() noexcept
{
    if (m_data) {
        // Cleanses every mapped byte, the page-rounding tail included, not just size() bytes.
        OPENSSL_cleanse(m_data, m_mapped);
    }
}

void SecretBytes::release() noexcept
{
    if (!m_data) {
        return;
    }
    wipe();
    ::munlock(m_data, m_mapped);
    ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

namespace {

template <typename T>
void wipeStorage(QArrayDataPointer<T>& data) noexcept
{
    // Null (raw or static data) or shared reads as shared.
    if (data.isShared()) {
        return;
    }
    // Starts at the allocation itself, before any free space at the front, and covers the full
    // capacity.
    OPENSSL_cleanse(data.data() - data.freeSpaceAtBegin(),
                    std::size_t(data.constAllocatedCapacity()) * sizeof(T));
}

} // namespace

void wipeUnshared(QByteArray& bytes) noexcept
{
    wipeStorage(bytes.data_ptr());
}

void wipeUnshared(QString& text) noexcept
{
    wipeStorage(text.data_ptr());
}

} // namespace varrow::crypto
