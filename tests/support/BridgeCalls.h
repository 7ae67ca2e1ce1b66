#pragma once

#include "core/hosted/BridgeError.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "support/Coroutines.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

namespace varrow {

// The text QtTest prints for a BridgeError that did not compare equal.
inline char* toString(const BridgeError& error)
{
    return qstrdup(QStringLiteral("BridgeError(%1, \"%2\")")
                       .arg(int(error.kind()))
                       .arg(error.text())
                       .toUtf8()
                       .constData());
}

} // namespace varrow

namespace varrow::test {

// One bridge operation with its arguments, its result dropped.
using BridgeCall = std::function<QCoro::Task<void>(const VarrowBridgeClient&)>;

template <typename T>
QCoro::Task<void> dropResult(QCoro::Task<T> task)
{
    co_await task;
}

// The outcome of a call: nothing when it succeeded, else its BridgeError. Any other error reaches
// the test as it is.
inline std::optional<BridgeError> failure(const BridgeCall& call, const VarrowBridgeClient& client)
{
    try {
        test::await(call(client));
        return std::nullopt;
    } catch (const BridgeError& error) {
        return error;
    }
}

} // namespace varrow::test

Q_DECLARE_METATYPE(varrow::test::BridgeCall)
