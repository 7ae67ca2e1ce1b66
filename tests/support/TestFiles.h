#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace varrow::test {

// Writes `bytes` to `path` with `mode` exactly (umask ignored). Fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

// Hands the file or folder to the unprivileged "nobody" user (tests run as root in CI). Returns
// false when that is not possible here, so the caller can skip.
bool chownToNobody(const QString& path);

// The folder with the test fixtures (tests/fixtures).
QString fixturePath(const QString& relative);

} // namespace varrow::test
