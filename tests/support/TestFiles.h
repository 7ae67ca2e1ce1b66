#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace varrow::test {

// Writes `bytes` to `path` with `mode` exactly (umask ignored). Fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

// Hands the file or folder to the unprivileged "nobody" user (tests run as root in CI). Returns
// false when that is not possible here, so the caller can skip.
bool chownToNobody(const QString& path);

// Every entry of the tree at `root` ("." for the root itself), sorted, each as its relative path,
// type, permission bits and, for a file, the SHA-256 of its contents or, for a link, its target.
// Links are not followed; entries named in `ignoredNames` are left out. Names are read as raw
// bytes, so any name is listed (bytes that are not UTF-8 as \xNN). Two trees with equal listings
// hold the same things.
QStringList treeListing(const QString& root, const QStringList& ignoredNames = {});

// The folder with the test fixtures (tests/fixtures).
QString fixturePath(const QString& relative);

} // namespace varrow::test
