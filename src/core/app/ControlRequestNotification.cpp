/*
 * Builds the notification text for control requests, emergency authority requests and monitoring
 * observations. Each identifier joins a fixed prefix with the item's own ID, and each body joins
 * the client label or summary with a fixed prompt.
 */
#include "core/app/ControlRequestNotification.h"

namespace varrow {

ControlRequestNotification
ControlRequestNotification::forRequest(const IncomingControlRequest& request)
{
    ControlRequestNotification notification;
    notification.identifier = QStringLiteral("varrow-control-") + request.requestID;
    // Any kind other than connection gets the permission-request wording.
    if (request.kind == ControlRequestKind::connection) {
        notification.title = QStringLiteral("Incoming Varrow connection");
        notification.body =
            request.clientLabel +
            QStringLiteral(" wants to connect to this computer. Open Varrow to approve "
                           "or deny.");
    } else {
        notification.title = QStringLiteral("Varrow permission request");
        notification.body = request.clientLabel +
                            QStringLiteral(" is requesting additional Varrow capabilities. Open "
                                           "Varrow to review.");
    }
    return notification;
}

ControlRequestNotification
ControlRequestNotification::forRequest(const EmergencyAuthorityRequest& request)
{
    ControlRequestNotification notification;
    notification.identifier = QStringLiteral("varrow-emergency-") + request.requestID;
    notification.title = QStringLiteral("Temporary elevated access requested");
    // Whole minutes, the remainder dropped (truncation towards zero, as integer division does).
    const qint64 minutes = request.ttlSeconds / 60;
    // Example: a 90-second lifetime reads "up to 1 minutes", and a 30-second one reads "up to 0
    // minutes"; the purpose title is lowercased.
    notification.body = request.clientLabel + QStringLiteral(" wants to ") +
                        varrow::title(request.purpose.kind).toLower() +
                        QStringLiteral(" on this computer for up to ") + QString::number(minutes) +
                        QStringLiteral(" minutes. Open Varrow to review the purpose, locations, "
                                       "powers, and approval cadence.");
    return notification;
}

ControlRequestNotification
ControlRequestNotification::forObservation(const MonitoringObservation& observation)
{
    ControlRequestNotification notification;
    // The observation's summary is used as the body's opening sentence.
    notification.identifier = QStringLiteral("varrow-monitoring-") + observation.observationID;
    notification.title = QStringLiteral("Varrow found something to review");
    notification.body =
        observation.summary + QStringLiteral(" Open Varrow when you are ready to investigate and "
                                             "remediate it.");
    return notification;
}

} // namespace varrow
