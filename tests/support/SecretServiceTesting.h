#pragma once

#include "platform/KeychainStatus.h"
#include "platform/SecretServiceItemStore.h"

#include <QByteArray>

namespace varrow::test {

// The keychain status of the SecretServiceError the operation throws, or success when it throws
// none. Other exceptions pass through and fail the test.
template <typename Operation>
qint32 secretServiceStatusOf(Operation operation)
{
    try {
        operation();
    } catch (const platform::SecretServiceError& error) {
        return error.status();
    }
    return keychainStatus::success;
}

// The 256 byte values in order: NUL, the ASCII range and 0x80 to 0xFF, none of them UTF-8 on its
// own.
inline QByteArray everyByteValue()
{
    QByteArray bytes(256, Qt::Uninitialized);
    for (int value = 0; value < 256; ++value) {
        bytes[value] = char(value);
    }
    return bytes;
}

} // namespace varrow::test
