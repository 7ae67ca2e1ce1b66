/*
 * Builds the vault's file errors. Each case maps to a fixed sentence in the platform's wording
 * with no file name. A second text, made of the case name and the path, is passed to Error beside
 * it.
 */
#include "core/credentials/CredentialFileError.h"

namespace varrow {

namespace {

// Gives the case's identifier as text, so the second text names the exact case.
QString kindName(CredentialFileError::Kind kind)
{
    switch (kind) {
    case CredentialFileError::Kind::fileWriteFileExists:
        return QStringLiteral("fileWriteFileExists");
    case CredentialFileError::Kind::fileWriteNoPermission:
        return QStringLiteral("fileWriteNoPermission");
    case CredentialFileError::Kind::fileReadNoPermission:
        return QStringLiteral("fileReadNoPermission");
    case CredentialFileError::Kind::fileReadCorruptFile:
        return QStringLiteral("fileReadCorruptFile");
    }
    Q_UNREACHABLE();
}

} // namespace

// Example: fileReadCorruptFile with path /v/vault gives the second text "fileReadCorruptFile:
// /v/vault", while the sentence leaves the path out.
CredentialFileError::CredentialFileError(Kind kind, const QString& path)
    : Error(sentence(kind), QStringLiteral("%1: %2").arg(kindName(kind), path))
    , m_kind(kind)
    , m_path(path)
{}

QString CredentialFileError::sentence(Kind kind)
{
    // Each of the four cases returns, so the code after the switch runs only for a value outside
    // the enum.
    switch (kind) {
    case Kind::fileWriteFileExists:
        return QStringLiteral(
            "The file couldn\u2019t be saved because a file with the same name already exists.");
    case Kind::fileWriteNoPermission:
        return QStringLiteral("You don\u2019t have permission to save the file.");
    case Kind::fileReadNoPermission:
        return QStringLiteral("The file couldn\u2019t be opened because you don\u2019t have "
                              "permission to view it.");
    case Kind::fileReadCorruptFile:
        return QStringLiteral(
            "The file couldn\u2019t be opened because it isn\u2019t in the correct format.");
    }
    Q_UNREACHABLE();
}

} // namespace varrow
