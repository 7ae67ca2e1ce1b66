#pragma once

#include <QString>

#include <functional>
#include <string_view>

// The durable file steps the journal and the bundle transaction share. Failures that have a
// sentence of their own throw VarrowNubelError::installFailed with it; other system errors are
// rethrown as PosixError.
namespace varrow::bundlesteps {

// Called right before each step below that changes what is on disk (mkdir, create, write, chmod,
// unlink, rmdir, rename, exchange, symlink, the replacement of a state file, the registration of
// a bundle), with the step's name and path.
// Tests throw from it to stop an operation at an exact step, as a crash there would; the programs
// never install one.
using StepHook = std::function<void(std::string_view step, const QString& path)>;

// Installs a step hook on this thread for the object's lifetime (the previous one comes back).
class ScopedStepHook {
public:
    explicit ScopedStepHook(StepHook hook);
    ~ScopedStepHook();
    ScopedStepHook(const ScopedStepHook&) = delete;
    ScopedStepHook& operator=(const ScopedStepHook&) = delete;

private:
    StepHook m_previous;
};

// Reports a step to the installed hook, if any. For steps taken outside this file.
void beforeStep(std::string_view step, const QString& path);

// fsync of a folder: "Varrow could not open a recovery directory." / "Varrow could not persist a
// recovery boundary.".
void syncDirectory(const QString& folder);

// Below the given path every step names entries by their raw bytes relative to their folder's
// descriptor (never through text), so any name that can exist is listed, copied and removed.

// Removes whatever is at the path (a symbolic link itself, never what it points to), with
// everything inside it, then flushes the parent folder. Nothing there: nothing happens.
void removeIfExists(const QString& path);

// rename(2) ("Varrow could not atomically move a fixed bundle slot."), then flushes the source's
// parent folder and the target's when it is another one. Callers remove a target folder first.
void atomicRename(const QString& from, const QString& to);

// Moves the tree at `from` to `to` (which must not exist): one rename where it can be; across file
// systems a copy published at `to` as publishCopy does, then `from` removed. Until `to` holds the
// whole tree, `from` keeps it.
void moveTree(const QString& from, const QString& partial, const QString& to);

// Swaps the two paths in one step with renameat2(RENAME_EXCHANGE) ("Varrow could not atomically
// exchange the fixed bundle slots."), then flushes both parent folders.
void atomicExchange(const QString& first, const QString& second);

// Creates the folder and any missing parents with default permissions.
void createDirectories(const QString& folder);

// Copies the tree at `from` to `to` (which must not exist): folders and regular files with their
// permission bits, symbolic links below the root as links. A root that is a symbolic link, or
// anything else, throws. A file is copied only if, opened, it is still the regular file of the
// size found just before, and never past that size: one that changes meanwhile (swapped for a
// FIFO, say) throws "A Varrow bundle file changed while it was being copied.".
void copyTree(const QString& from, const QString& to);

// Makes `to` (which must not exist) a whole, durable copy of the tree at `from`: copied to
// `partial` (an earlier one there removed first), made durable, then renamed to `to`, so that `to`
// never holds part of a copy. A copy that fails removes itself where it can.
void publishCopy(const QString& from, const QString& partial, const QString& to);

// Makes a copied tree durable before it is swapped in: every regular file flushed (symbolic links
// neither opened nor flushed), then every folder, deepest first, then the root's parent.
void synchronizeTreeBoundary(const QString& root);

// SHA-256 over the whole tree at `root`, links not followed: every entry's raw name (the root's
// own name aside), kind and mode, each file's size and contents, each link's target; FIFOs and
// other special files count by kind only and are never opened. Two trees with equal digests hold
// the same things. Throws PosixError when part of it cannot be read.
QByteArray treeDigest(const QString& root);

// True when something exists at the path, symbolic links followed.
bool itemExists(const QString& path);

} // namespace varrow::bundlesteps
