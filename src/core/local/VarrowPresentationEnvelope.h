#pragma once

#include "core/local/NativeToolLibraryPresentation.h"
#include "core/local/PortableTintrelValue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// The runner's tool library as a presentation envelope: a block document with the contracts it
// was produced under, the producer's digest of it and its source. Decoding is strict (a required
// member missing, null or of another JSON type throws json::DecodingError; an optional member that
// is missing or null is absent; unknown members are ignored) and checks nothing else: the
// validator (nativeToolLibrary) does. Encoding writes the same members, absent optionals left out.

// What the producer expects of the native renderer, that is, of this application.
struct VarrowNativeRendererContract {
    QString schema;
    QList<QString> supportedBlocks;
    QString unknownBlockPolicy;
    QString actionPolicy;

    static VarrowNativeRendererContract fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const VarrowNativeRendererContract&) const = default;
};

// The presentation runtime that produced and validated the document.
struct VarrowTintrelRuntimeContract {
    QString coreVersion;
    QString manifestVersion;
    QString manifestDigest; // "sha256:" + 64 lowercase hex digits
    QString validationSchema;

    static VarrowTintrelRuntimeContract fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const VarrowTintrelRuntimeContract&) const = default;
};

// What the document was made from.
struct VarrowPresentationSource {
    QString type;
    QString digest; // 64 lowercase hex digits, no prefix

    static VarrowPresentationSource fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const VarrowPresentationSource&) const = default;
};

// One node of the document tree. Block ids are the producer's; nothing requires them distinct.
struct PortableTintrelBlock {
    QString id;
    QString type;
    std::optional<QString> slot; // the named place of the block in its parent
    std::optional<PortableTintrelValue::Object> props;
    std::optional<QList<PortableTintrelBlock>> children;

    static PortableTintrelBlock fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    // Written out: a defaulted comparison cannot see through the recursive children list.
    bool operator==(const PortableTintrelBlock& other) const;
};

struct PortableTintrelDocument {
    std::optional<QList<PortableTintrelBlock>> blocks;

    static PortableTintrelDocument fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PortableTintrelDocument& other) const;

    // The text the runner hashes: the decoded document (members this record does not define are
    // gone, null optionals absent) written by the canonical JSON writer, which sorts keys by code
    // unit and writes numbers and escapes as JavaScript's JSON.stringify does. Throws
    // json::EncodingError for a number without JSON form.
    QByteArray canonicalText() const;
    // "sha256:" + the lowercase hex SHA-256 of canonicalText(); its errors propagate.
    QString canonicalDigest() const;
};

struct VarrowPresentationEnvelope {
    QString type;
    VarrowNativeRendererContract rendererContract;
    VarrowTintrelRuntimeContract tintrel;
    PortableTintrelDocument document;
    QString documentDigest; // the producer's canonicalDigest() of `document`
    VarrowPresentationSource source;

    static VarrowPresentationEnvelope fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const VarrowPresentationEnvelope&) const = default;

    // Checks the envelope against the one renderer contract and presentation runtime the
    // application accepts (the runtime's manifest digest must be
    // VarrowNativePresentationContract::manifestDigest()), recomputes the document's digest and
    // turns the tool-library document into view models. Fails closed: any deviation throws
    // VarrowPresentationError (a failure of the digest computation propagates as it came), and
    // nothing is returned. Pure; may run on any thread.
    NativeToolLibraryPresentation nativeToolLibrary() const;
    // The same against another accepted manifest digest. A digest that is not "sha256:" and 64
    // lowercase hex digits accepts no runtime.
    NativeToolLibraryPresentation nativeToolLibrary(const QString& acceptedManifestDigest) const;
};

} // namespace varrow
