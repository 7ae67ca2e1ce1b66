#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace varrow::test {

// Records as the control plane writes them (dates in whole seconds), each complete and valid for
// the bridge client's checks, for tests to vary one key at a time. Unless told otherwise they all
// belong to device "dev-1", connection "conn-1", authority "auth-1", invocation "inv-1" and
// capability "process.kill".

// `object` with `key` set to `value`, or without `key` when `value` is undefined.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value);

// 64 lowercase hex digits: `digit` repeated.
QString digest(char digit);

QJsonObject capabilityGrantDocument(const QString& grantID,
                                    const QString& state = QStringLiteral("active"));

// The activation of a registration reply; `revokedAt` undefined leaves the key out.
QJsonObject localPolicyActivationDocument(const QString& authorityID,
                                          const QJsonValue& revokedAt = QJsonValue::Undefined);

// A request of "dev-1" for "process.kill" and "files.read", 900 seconds, expiring in an hour.
QJsonObject emergencyAuthorityRequestDocument(
    const QString& requestID, const QString& state = QStringLiteral("pending"),
    const QDateTime& expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600));

// The signed approval of request "er-1", issued 2026-01-02T03:04:05Z for fifteen minutes.
QJsonObject emergencyAuthorityPayloadDocument(const QString& authorityID = QStringLiteral("auth-1"),
                                              const QString& deviceID = QStringLiteral("dev-1"));
QJsonObject emergencyAuthorityReceiptDocument(const QString& authorityID = QStringLiteral("auth-1"),
                                              const QString& deviceID = QStringLiteral("dev-1"));
QJsonObject emergencyAuthorityDocument(const QString& authorityID = QStringLiteral("auth-1"),
                                       const QString& state = QStringLiteral("active"));

// The signed result of "inv-1", completed 2026-01-02T12:00:05Z.
QJsonObject invocationResultPayloadDocument(const QString& outcome = QStringLiteral("succeeded"));
QJsonObject invocationReceiptDocument(const QString& outcome = QStringLiteral("succeeded"));
// The invocation "inv-1" in `state`, with the receipt of that outcome unless `withReceipt` is
// false (then without receipt, digest or completion time).
QJsonObject emergencyInvocationDocument(const QString& state = QStringLiteral("succeeded"),
                                        bool withReceipt = true);

} // namespace varrow::test
