#pragma once

#include <QJsonObject>
#include <QString>

namespace varrow {

// What the updater tool reports after applying a consented plan. The command runner accepts it
// only for the plan it applied, in state "active", with a newer candidate build.
struct NubelExecutionReceipt {
    QString type;
    QString transactionID; // JSON key "transactionId"
    QString productID;     // JSON key "productId"
    QString planDigest;
    QString state;
    qint64 installedBuild = 0;
    qint64 candidateBuild = 0;

    static NubelExecutionReceipt fromJson(const QJsonObject& object);

    friend bool operator==(const NubelExecutionReceipt& a, const NubelExecutionReceipt& b);
};

} // namespace varrow
