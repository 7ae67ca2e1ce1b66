#pragma once

#include "core/update/NubelAutomaticUpdatePreferences.h"
#include "core/update/NubelCheckedUpdate.h"
#include "core/update/NubelExecutionReceipt.h"

#include <QByteArray>
#include <QString>

namespace varrow {

// The updater tool's documents are first decoded by shape, then accepted only when every rule
// below holds. Any failure, decoding included, is NubelUpdateError::invalidResponse; a decoder's
// own text never reaches the user.

// An update check: the checked-update v2 tag and version, the plan's digest equal to the
// document's and lowercase hexadecimal, the display-plan v2 tag and version, the product, and a
// status with exactly the consent flag, candidate and compatibility block that status allows.
NubelCheckedUpdate decodeCheckedUpdate(const QByteArray& output);

// The automatic-update settings: exactly the eight members ("pinnedBuild" present, null for no
// pin), the v1 tag and version, a revision of 0 or more, a pin of 1 or more and an ISO-8601
// "updatedAt" with or without fractional seconds.
NubelAutomaticUpdatePreferences decodeAutomaticPreferences(const QByteArray& output);

// The receipt of an apply, accepted only for `planDigest`: the v1 tag, the product, state "active"
// and 1 <= installed build < candidate build. The transaction identifier is not looked at.
// A document that does not decode as a receipt fails with the decoder's own json::DecodingError.
NubelExecutionReceipt decodeExecutionReceipt(const QByteArray& output, const QString& planDigest);

} // namespace varrow
