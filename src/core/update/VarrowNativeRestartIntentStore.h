#pragma once

#include "core/runner/VarrowNativeRestartIntent.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace varrow {

// Reads the successor restart intent that the update helper left in the runner state directory,
// for the runner launch of the build that is running now. Every failure reads as no intent: the
// runner is then launched without a successor handoff.
class VarrowNativeRestartIntentStore {
public:
    static inline const QString fileName = QStringLiteral("native-restart-intent.json");
    static constexpr qint64 maxFileBytes = 16384;

    // The intent addressed to `currentBuild`, or nothing. The file must be a regular file (not a
    // symbolic link) with mode exactly 0600 and at most 16384 bytes; its owner, its link count and
    // the folder are not checked. The loader has no clock: an expired window is still returned.
    static std::optional<VarrowNativeRestartIntent> load(const QString& stateDirectoryURL,
                                                         qint64 currentBuild);

    // The checks of `load` on bytes already read.
    static std::optional<VarrowNativeRestartIntent> decode(const QByteArray& bytes,
                                                           qint64 currentBuild);
};

} // namespace varrow
