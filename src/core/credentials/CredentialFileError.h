#pragma once

#include "base/Error.h"

#include <QString>

namespace varrow {

// A vault file or folder that is not what the vault may use, reported the way the platform
// reports a file that cannot be read or saved. Kept apart from CredentialStoreError, which
// covers the checks of ownership, links and sealing, and from PosixError, which carries a failed
// system call.
class CredentialFileError : public Error {
public:
    enum class Kind {
        fileWriteFileExists,   // something other than a folder stands where the vault folder goes
        fileWriteNoPermission, // the vault folder is a symbolic link or not private to its owner
        fileReadNoPermission,  // the vault file is a symbolic link, not a regular file, or too big
        fileReadCorruptFile,   // a folder in place of the vault file, or a snapshot that is wrong
    };

    CredentialFileError(Kind kind, const QString& path);

    Kind kind() const noexcept { return m_kind; }
    const QString& path() const noexcept { return m_path; }

    // The platform's sentence for a file error without a file name.
    static QString sentence(Kind kind);

private:
    Kind m_kind;
    QString m_path;
};

} // namespace varrow
