#pragma once

#include <QList>
#include <QString>

namespace varrow {

// The view models of a validated tool library (see VarrowPresentationEnvelope::nativeToolLibrary).

// One capability of a tool; identified by id.
struct NativeToolCapabilityPresentation {
    QString id;
    QString title;
    QString summary;
    QString mode;
    bool readOnly = false;
    bool requiresConsent = false;

    // The title as shown: unchanged when empty or when it begins with "macOS" or "npm" (case
    // sensitive, whole characters); otherwise its first user-perceived character upper-cased by
    // the full case mapping (which may lengthen it), the rest unchanged.
    QString displayTitle() const;

    bool operator==(const NativeToolCapabilityPresentation&) const = default;
};

// One tool card; identified by id (the card's "moduleId", not its block id).
struct NativeToolModulePresentation {
    QString id;
    QString title;
    QString summary;
    qint64 version = 1; // at least 1
    QString platform;
    QString delivery;   // "embedded" or "on_demand"
    QString activation; // "on_invocation"
    QList<NativeToolCapabilityPresentation> capabilities;

    // The ids of the capabilities, in order.
    QList<QString> capabilityIDs() const;

    bool operator==(const NativeToolModulePresentation&) const = default;
};

struct NativeToolLibraryPresentation {
    QString title;
    QString summary;
    QList<NativeToolModulePresentation> modules; // in the order of the root's children
    QString documentDigest;                      // the envelope's, equal to the recomputed digest
    QString sourceDigest;                        // the source's, equal to the root's "sourceDigest"

    bool operator==(const NativeToolLibraryPresentation&) const = default;
};

} // namespace varrow
