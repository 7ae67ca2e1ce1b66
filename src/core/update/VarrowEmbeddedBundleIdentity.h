#pragma once

#include <QByteArray>
#include <QString>

namespace varrow {

// What a bundle declares about itself in
// Contents/Resources/VarrowRuntime/varrow/release/installed-identity.json (written when it is
// packaged). The transaction identifies each slot by this build, never by its location alone.
struct VarrowEmbeddedBundleIdentity {
    static constexpr qint64 maximumSize = 16384;

    qint64 build = 0;

    static QString documentPath(const QString& bundleURL);

    // Reads and checks the document. A missing or unreadable file throws the file error
    // (files::UnsafeFileError, PosixError); a document that is not JSON json::DecodingError; one
    // that breaks a rule VarrowNubelError::installFailed("Varrow embedded bundle identity is
    // invalid.").
    static VarrowEmbeddedBundleIdentity read(const QString& bundleURL);
    static VarrowEmbeddedBundleIdentity decode(const QByteArray& bytes);

    bool operator==(const VarrowEmbeddedBundleIdentity&) const = default;
};

} // namespace varrow
