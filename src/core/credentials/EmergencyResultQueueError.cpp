/*
 * Builds the queue's errors: the constructor gives the base Error a fixed sentence chosen by kind,
 * keeps the caller's detail beside it, and stores the kind so that callers and equality can tell
 * the cases apart.
 */
#include "core/credentials/EmergencyResultQueueError.h"

namespace varrow {

EmergencyResultQueueError::EmergencyResultQueueError(Kind kind, const QString& detail)
    : Error(sentence(kind), detail)
    , m_kind(kind)
{}

QString EmergencyResultQueueError::sentence(Kind kind)
{
    // Each of the five kinds has its own sentence, and the detail never enters it.
    switch (kind) {
    case Kind::unsafeDirectory:
        return QStringLiteral("Varrow refused an unsafe emergency-result queue directory.");
    case Kind::unsafeFile:
        return QStringLiteral("Varrow refused an unsafe emergency-result queue file.");
    case Kind::invalidItem:
        return QStringLiteral(
            "Varrow refused an emergency result that did not match the exact local invocation.");
    case Kind::itemTooLarge:
        return QStringLiteral("Varrow refused an oversized emergency-result queue file.");
    case Kind::removalRace:
        return QStringLiteral(
            "An emergency-result queue file changed before Varrow could archive it.");
    }
    Q_UNREACHABLE();
}

} // namespace varrow
