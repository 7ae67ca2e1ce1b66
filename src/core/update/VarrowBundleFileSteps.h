#pragma once

#include <QString>

// The durable file steps the journal and the bundle transaction share. Failures that have a
// sentence of their own throw VarrowNubelError::installFailed with it; other system errors are
// rethrown as PosixError.
namespace varrow::bundlesteps {

// fsync of a folder: "Varrow could not open a recovery directory." / "Varrow could not persist a
// recovery boundary.".
void syncDirectory(const QString& folder);

// Removes whatever is at the path (a symbolic link itself, never what it points to), with
// everything inside it, then flushes the parent folder. Nothing there: nothing happens.
void removeIfExists(const QString& path);

// rename(2) ("Varrow could not atomically move a fixed bundle slot."), then flushes the source's
// parent folder and the target's when it is another one. Callers remove a target folder first.
void atomicRename(const QString& from, const QString& to);

// Swaps the two paths in one step with renameat2(RENAME_EXCHANGE) ("Varrow could not atomically
// exchange the fixed bundle slots."), then flushes both parent folders.
void atomicExchange(const QString& first, const QString& second);

// Creates the folder and any missing parents with default permissions.
void createDirectories(const QString& folder);

// Copies the tree at `from` to `to` (which must not exist): folders and regular files with their
// permission bits, symbolic links as links. Anything else throws.
void copyTree(const QString& from, const QString& to);

// Makes a copied tree durable before it is swapped in: every regular file flushed (symbolic links
// neither opened nor flushed), then every folder, deepest first, then the root's parent.
void synchronizeTreeBoundary(const QString& root);

// True when something exists at the path, symbolic links followed.
bool itemExists(const QString& path);

} // namespace varrow::bundlesteps
