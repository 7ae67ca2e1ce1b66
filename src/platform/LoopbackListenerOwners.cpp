#include "platform/LoopbackListenerOwners.h"

#include "base/Error.h"
#include "base/OwnerPrivateFile.h"

#include <QByteArrayList>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>

namespace varrow::platform {

namespace {

// A table of a busy machine has one ~150-byte line per socket; this is far above any real one.
constexpr qint64 maxTableBytes = 256 * 1024 * 1024;
constexpr quint32 listenState = 0x0A;

[[noreturn]] void failFormat(const QString& table, qsizetype line)
{
    throw Error(std::nullopt,
                QStringLiteral("%1: unexpected format in line %2").arg(table).arg(line));
}

std::optional<quint32> hexNumber(const QByteArray& text, qsizetype digits)
{
    if (text.size() != digits) {
        return std::nullopt;
    }
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

// The kernel prints each 32-bit word of the address in the host's byte order; copying the words
// back in host order gives the address bytes in network order, whatever the endianness.
std::optional<QByteArray> addressBytes(const QByteArray& text)
{
    if (text.size() != 8 && text.size() != 32) {
        return std::nullopt;
    }
    QByteArray bytes;
    for (qsizetype offset = 0; offset < text.size(); offset += 8) {
        const auto word = hexNumber(text.mid(offset, 8), 8);
        if (!word) {
            return std::nullopt;
        }
        char raw[4];
        std::memcpy(raw, &*word, sizeof raw);
        bytes.append(raw, sizeof raw);
    }
    return bytes;
}

bool answersIpv4Loopback(const QByteArray& address)
{
    static const QByteArray ipv4Loopback("\x7f\x00\x00\x01", 4);
    static const QByteArray ipv4Any(4, '\0');
    static const QByteArray ipv6Any(16, '\0');
    static const QByteArray ipv6Loopback = QByteArray(15, '\0') + '\x01';
    static const QByteArray mappedLoopback = QByteArray(10, '\0') + "\xff\xff" + ipv4Loopback;
    return address == ipv4Loopback || address == ipv4Any || address == ipv6Any ||
           address == ipv6Loopback || address == mappedLoopback;
}

void collectOwners(const QString& table, bool mayBeMissing, quint16 port, QList<uid_t>& owners)
{
    UniqueFd fd;
    try {
        fd = files::openFile(table, O_RDONLY);
    } catch (const PosixError& error) {
        if (error.errorNumber() == ENOENT && mayBeMissing) {
            return;
        }
        throw;
    }
    const QByteArray content = files::readUpTo(fd.get(), maxTableBytes);
    if (content.size() > maxTableBytes) {
        throw Error(std::nullopt, QStringLiteral("%1 is too large").arg(table));
    }
    const QByteArrayList lines = content.split('\n');
    if (!lines[0].simplified().startsWith("sl ")) {
        failFormat(table, 1);
    }
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines[index].simplified();
        if (line.isEmpty()) {
            continue;
        }
        const QByteArrayList fields = line.split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || !fields[0].endsWith(':')) {
            failFormat(table, index + 1);
        }
        const QByteArrayList local = fields[1].split(':');
        if (local.size() != 2) {
            failFormat(table, index + 1);
        }
        const auto address = addressBytes(local[0]);
        const auto localPort = hexNumber(local[1], 4);
        const auto state = hexNumber(fields[3], 2);
        bool uidOk = false;
        const qulonglong uid = fields[7].toULongLong(&uidOk, 10);
        if (!address || !localPort || !state || !uidOk || uid > std::numeric_limits<uid_t>::max()) {
            failFormat(table, index + 1);
        }
        if (*state == listenState && *localPort == port && answersIpv4Loopback(*address)) {
            owners.append(uid_t(uid));
        }
    }
}

} // namespace

QList<uid_t> loopbackListenerOwners(quint16 port, const QString& procNetFolder)
{
    QList<uid_t> owners;
    collectOwners(procNetFolder + QStringLiteral("/tcp"), false, port, owners);
    collectOwners(procNetFolder + QStringLiteral("/tcp6"), true, port, owners);
    return owners;
}

} // namespace varrow::platform
