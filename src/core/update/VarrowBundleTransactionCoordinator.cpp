/*
 * Moves a verified, staged candidate bundle into the fixed destination and keeps the predecessor
 * so that it can be put back. Each step is recorded in an on-disk journal, so a later call can
 * resume or undo it. An install writes the journal at preparingCandidate and copies the candidate
 * into the incoming slot. It then writes candidatePrepared and, in completeCandidateSwap, records
 * the predecessor's tree, exchanges the destination with the incoming slot, renames the
 * predecessor into the rollback slot, verifies and registers the candidate, and writes active.
 * healthCheck and finalize accept only a journal naming the same transaction, and finalize clears
 * both spare slots. All state the calls share is on disk: the three slots, the journal and the
 * parked-predecessor record.
 */
#include "core/update/VarrowBundleTransactionCoordinator.h"

#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowBundleVerifying.h"
#include "core/update/VarrowEmbeddedBundleIdentity.h"
#include "core/update/VarrowLaunchServicesRegistering.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"
#include "core/update/VarrowParkedPredecessor.h"
#include "core/update/VarrowTransactionBinding.h"
#include "platform/ProcessRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

#include <sys/stat.h>

namespace varrow {

namespace {

using Phase = VarrowBundleTransactionPhase;
using Hook = VarrowBundleInstallerPhase;
using Kind = VarrowNubelError::Kind;

// Throws the install failure carrying the given UTF-8 sentence; being [[noreturn]], it can end a
// branch of a function that returns a value.
[[noreturn]] void installFailed(const char* text)
{
    throw VarrowNubelError::installFailed(QString::fromUtf8(text));
}

// The two terminal phases: install does not resume a journal in either, and no successor intent is
// seeded for them.
bool isOver(Phase phase)
{
    return phase == Phase::rolledBack || phase == Phase::finalized;
}

// Phases before completeCandidateSwap's exchange, in which the destination still holds the
// untouched predecessor and the incoming slot can be rebuilt from staging.
bool isBeforeSwap(Phase phase)
{
    return phase == Phase::preparingCandidate || phase == Phase::candidatePrepared;
}

// lstat rather than stat, so a link is recognized as itself and not as its target; a path that
// cannot be examined, such as a missing one, counts as no link.
bool isSymbolicLink(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The staged bundle and every folder above it up to the staging root are real folders: a link
// would be installed as that link, or let the staged location lead anywhere.
void requireNoLinkBelowStagingRoot(const VarrowInstallationPaths& paths, const QString& staged)
{
    // Walks upward one parent at a time, checking each path before deciding to stop, so the
    // staging root itself is checked too. Example: /r/t/X.app, then /r/t, then /r, where it stops
    // if /r is the staging root.
    for (QString path = staged;; path = QFileInfo(path).path()) {
        if (isSymbolicLink(path)) {
            throw VarrowNubelError(Kind::invalidStagedBundle);
        }
        // A textual comparison, so the walk stops at the staging root only when it is written in
        // the same cleaned form. QFileInfo("/").path() is "/", so a path outside the root still
        // ends the loop at the filesystem root.
        if (path == paths.stagingRootURL || QFileInfo(path).path() == path) {
            return;
        }
    }
}

} // namespace

// The phase-failure injector may be empty, because hook checks it. The successor intent seeder is
// called without a check, so it must be set.
VarrowBundleTransactionCoordinator::VarrowBundleTransactionCoordinator(
    VarrowInstallationPaths paths, std::shared_ptr<const VarrowBundleVerifying> verifier,
    std::shared_ptr<const VarrowLaunchServicesRegistering> registrar,
    VarrowBundleInstallerPhaseFailureInjector phaseFailureInjector,
    SuccessorIntentSeeder successorIntentSeeder, std::chrono::milliseconds healthCheckTimeLimit)
    : m_paths(std::move(paths))
    , m_verifier(std::move(verifier))
    , m_registrar(std::move(registrar))
    , m_phaseFailureInjector(std::move(phaseFailureInjector))
    , m_successorIntentSeeder(std::move(successorIntentSeeder))
    , m_healthCheckTimeLimit(healthCheckTimeLimit)
{}

// Errors from the injector pass through unchanged and stop whatever step called this.
void VarrowBundleTransactionCoordinator::hook(VarrowBundleInstallerPhase phase) const
{
    if (m_phaseFailureInjector) {
        m_phaseFailureInjector(phase);
    }
}

// Returns nullopt when nothing is there; links are followed, so a dangling link also counts as
// empty. Otherwise it reads the embedded identity, which throws for a bundle that cannot be read.
std::optional<qint64> VarrowBundleTransactionCoordinator::buildAt(const QString& slot) const
{
    if (!bundlesteps::itemExists(slot)) {
        return std::nullopt;
    }
    return VarrowEmbeddedBundleIdentity::read(slot).build;
}

// Keeps a read error instead of throwing it, so the caller can judge from the other slots whether
// an unreadable slot matters. Only errors derived from std::exception are kept.
VarrowBundleTransactionCoordinator::SlotContent
VarrowBundleTransactionCoordinator::lookAt(const QString& slot) const
{
    SlotContent content;
    try {
        content.build = buildAt(slot);
    } catch (const std::exception&) {
        content.unreadable = std::current_exception();
    }
    return content;
}

// Readable content is left as it is. Unreadable content is rethrown unless it is junk; junk is
// removed from disk and the content reset to an empty slot with no error.
void VarrowBundleTransactionCoordinator::discardIfUnreadable(SlotContent& content,
                                                             const QString& slot, bool junk) const
{
    if (!content.unreadable) {
        return;
    }
    if (!junk) {
        std::rethrow_exception(content.unreadable);
    }
    bundlesteps::removeIfExists(slot);
    content = {};
}

void VarrowBundleTransactionCoordinator::removeIncomingSlot() const
{
    bundlesteps::removeIfExists(m_paths.incomingCopyPath());
    bundlesteps::removeIfExists(m_paths.incomingBundleURL);
}

// Removes only the two partial-copy paths; published slots are untouched.
void VarrowBundleTransactionCoordinator::removeUnfinishedCopies() const
{
    bundlesteps::removeIfExists(m_paths.incomingCopyPath());
    bundlesteps::removeIfExists(m_paths.rollbackCopyPath());
}

// Also removes the whole folder that holds the earlier rollback bundle, not just the bundle
// itself.
void VarrowBundleTransactionCoordinator::removeRollbackSlot() const
{
    bundlesteps::removeIfExists(m_paths.rollbackCopyPath());
    bundlesteps::removeIfExists(m_paths.rollbackBundleURL);
    bundlesteps::removeIfExists(QFileInfo(m_paths.earlierRollbackBundlePath()).path());
}

// Acts only when the earlier location holds something and the rollback slot is empty; when both
// exist, the current slot wins and the earlier one is left where it is.
void VarrowBundleTransactionCoordinator::adoptEarlierRollbackSlot() const
{
    const QString earlier = m_paths.earlierRollbackBundlePath();
    if (!bundlesteps::itemExists(earlier) || bundlesteps::itemExists(m_paths.rollbackBundleURL)) {
        return;
    }
    // On another file system than the destination (~/Applications moved to a disk of its own
    // since) it is copied across with the care of an install's copy, and stays until the copy is
    // whole.
    bundlesteps::moveTree(earlier, m_paths.rollbackCopyPath(), m_paths.rollbackBundleURL);
}

// Fast path: a parked record for this journal whose digest matches the slot's tree accepts the
// slot as it is. A mismatch, a missing record or an unreadable tree all fall back to the full
// verifier, which throws if the bundle fails.
void VarrowBundleTransactionCoordinator::requireWholePredecessor(
    const QString& slot, const VarrowBundleTransactionJournal& journal) const
{
    const std::optional<VarrowParkedPredecessor> parked =
        VarrowParkedPredecessor::load(m_paths.parkedPredecessorPath());
    if (parked && parked->isFor(journal)) {
        try {
            if (bundlesteps::treeDigest(slot) == parked->treeDigest) {
                return;
            }
        } catch (const Error&) {
            // Not readable as parked: only its seal can vouch for it.
        }
    }
    m_verifier->verify(slot);
}

// Compares an optional against the build, so an empty slot (nullopt) fails as well; a slot that
// cannot be read throws its read error instead of this sentence.
void VarrowBundleTransactionCoordinator::requireBuild(qint64 build, const QString& slot) const
{
    if (buildAt(slot) != build) {
        installFailed("Varrow bundle embedded identity does not match the exact transaction.");
    }
}

// The renames and exchanges below need the destination's and the rollback slot's parent folders to
// exist.
void VarrowBundleTransactionCoordinator::ensureDirectories() const
{
    bundlesteps::createDirectories(QFileInfo(m_paths.destinationBundleURL).path());
    bundlesteps::createDirectories(QFileInfo(m_paths.rollbackBundleURL).path());
}

std::optional<VarrowBundleTransactionJournal>
VarrowBundleTransactionCoordinator::loadJournal() const
{
    return VarrowBundleTransactionJournal::load(m_paths.installJournalURL);
}

// The caller's copy is replaced only after the write succeeds, so on failure the in-memory journal
// still matches the one on disk.
void VarrowBundleTransactionCoordinator::writeJournal(VarrowBundleTransactionJournal& journal,
                                                      VarrowBundleTransactionPhase phase) const
{
    const VarrowBundleTransactionJournal next =
        journal.atPhase(phase, QDateTime::currentDateTimeUtc());
    next.write(m_paths.installJournalURL);
    journal = next;
}

// The last argument tells the seeder whether the transaction is still copying its candidate.
void VarrowBundleTransactionCoordinator::ensureSuccessorIntent(
    const VarrowBundleTransactionJournal& journal) const
{
    if (isOver(journal.phase)) {
        return;
    }
    m_successorIntentSeeder(journal.transactionID, journal.installedBuild, journal.candidateBuild,
                            journal.phase == Phase::preparingCandidate);
}

// Checks in order: the transaction binding; then that the path, once cleaned (for example
// /a/b/../b/X.app becomes /a/b/X.app), is absolute and equals the staging path derived from the
// transaction ID; then that no link lies below the staging root.
void VarrowBundleTransactionCoordinator::checkInstallArguments(const VarrowInstallationPaths& paths,
                                                               const QString& stagedBundleURL,
                                                               const QString& transactionID,
                                                               qint64 installedBuild,
                                                               qint64 candidateBuild)
{
    if (!isValidTransactionBinding(transactionID, installedBuild, candidateBuild)) {
        installFailed("Varrow bundle transaction binding is invalid.");
    }
    if (!QDir::isAbsolutePath(stagedBundleURL) ||
        QDir::cleanPath(stagedBundleURL) != paths.stagedCandidatePath(transactionID)) {
        throw VarrowNubelError(Kind::invalidStagedBundle);
    }
    requireNoLinkBelowStagingRoot(paths, QDir::cleanPath(stagedBundleURL));
}

void VarrowBundleTransactionCoordinator::install(const QString& stagedBundleURL,
                                                 const QString& transactionID,
                                                 qint64 installedBuild, qint64 candidateBuild)
{
    checkInstallArguments(m_paths, stagedBundleURL, transactionID, installedBuild, candidateBuild);
    const QString staged = QDir::cleanPath(stagedBundleURL);

    // The staged bundle is verified, its build checked and its registration dropped before any
    // journal is read or written.
    m_verifier->verify(staged);
    requireBuild(candidateBuild, staged);
    m_registrar->unregister(staged);

    const std::optional<VarrowBundleTransactionJournal> existing = loadJournal();
    // All four fields must match for a resume; a journal that differs in any one of them belongs
    // to another transaction.
    const bool exact = existing && existing->transactionID == transactionID &&
                       existing->installedBuild == installedBuild &&
                       existing->candidateBuild == candidateBuild &&
                       existing->stagedBundlePath == staged;
    if (exact && existing->phase == Phase::rolledBack) {
        installFailed("A rolled-back Varrow transaction cannot be reactivated.");
    }
    if (!exact) {
        // A new transaction starts only over the build it names, checked before anything is
        // written: one begun over another build could never be completed or rolled back.
        if (existing && !isOver(existing->phase)) {
            installFailed("Another exact Varrow bundle transaction requires recovery.");
        }
        // When any journal exists, a destination at the wrong build is reported as needing
        // recovery; with no journal at all, as an identity mismatch.
        if (buildAt(m_paths.destinationBundleURL) != installedBuild) {
            if (existing) {
                installFailed("Another exact Varrow bundle transaction requires recovery.");
            }
            installFailed("Varrow bundle embedded identity does not match the exact transaction.");
        }
    }
    ensureDirectories();
    // A copy an earlier attempt left unfinished is never used, and may be what filled the disk.
    removeUnfinishedCopies();
    // recoverInstall returns true when the candidate stands installed, and then there is nothing
    // left to do.
    if (exact) {
        VarrowBundleTransactionJournal resumed = *existing;
        ensureSuccessorIntent(resumed);
        if (recoverInstall(resumed)) {
            return;
        }
        // The predecessor was put back in place: start afresh.
    } else if (existing) {
        removeIncomingSlot();
        removeRollbackSlot();
    }

    // A fresh journal carrying only the binding; writeJournal stamps its phase and time.
    VarrowBundleTransactionJournal journal;
    journal.transactionID = transactionID;
    journal.installedBuild = installedBuild;
    journal.candidateBuild = candidateBuild;
    journal.stagedBundlePath = staged;
    // Written before any copy starts, so a crash during the copy is found later at
    // preparingCandidate.
    writeJournal(journal, Phase::preparingCandidate);
    hook(Hook::installJournalPrepared);

    ensureSuccessorIntent(journal);
    prepareIncomingCandidate(staged, candidateBuild);
    writeJournal(journal, Phase::candidatePrepared);
    hook(Hook::installIncomingCandidatePrepared);
    completeCandidateSwap(journal);
}

// An incoming slot that already exists is reused only if it holds the candidate build; one that
// cannot be read throws from buildAt. Reused or new, it is verified, checked and flushed before
// the swap.
void VarrowBundleTransactionCoordinator::prepareIncomingCandidate(const QString& stagedBundleURL,
                                                                  qint64 candidateBuild)
{
    const QString& incoming = m_paths.incomingBundleURL;
    if (bundlesteps::itemExists(incoming)) {
        if (buildAt(incoming) != candidateBuild) {
            installFailed("The Varrow incoming recovery slot contains another exact build.");
        }
        // Already copied by an earlier attempt: reuse it.
    } else {
        // The copy becomes the incoming slot only once it is whole, modes included, and durable:
        // an interrupted copy is never mistaken for a complete one.
        removeIncomingSlot();
        bundlesteps::publishCopy(stagedBundleURL, m_paths.incomingCopyPath(), incoming);
        hook(Hook::installCandidateCopied);
    }
    m_verifier->verify(incoming);
    requireBuild(candidateBuild, incoming);
    m_registrar->unregister(incoming);
    bundlesteps::synchronizeTreeBoundary(incoming);
}

// Preconditions: the destination holds the installed build and the incoming slot the candidate.
// Each step is hooked, so a crash between any two leaves a state that recoverInstall or rollback
// recognizes.
void VarrowBundleTransactionCoordinator::completeCandidateSwap(
    VarrowBundleTransactionJournal& journal)
{
    const QString& destination = m_paths.destinationBundleURL;
    const QString& incoming = m_paths.incomingBundleURL;
    const QString& rollback = m_paths.rollbackBundleURL;

    requireBuild(journal.installedBuild, destination);
    requireBuild(journal.candidateBuild, incoming);
    if (bundlesteps::itemExists(rollback)) {
        m_registrar->unregister(rollback);
    }
    // The previous transaction's parked predecessor is dropped here, so that transaction can no
    // longer be rolled back.
    removeRollbackSlot();
    hook(Hook::installPriorRollbackRemoved);
    m_registrar->unregister(destination);
    hook(Hook::installDestinationUnregistered);
    // What is moved aside is recorded first, so that a rollback takes back exactly this tree; one
    // that cannot be read whole could not be taken back, so it is not replaced.
    std::optional<VarrowParkedPredecessor> parked;
    try {
        parked = VarrowParkedPredecessor::of(journal, destination);
    } catch (const PosixError&) {
        installFailed("The installed Varrow application cannot be read whole, so it is not "
                      "replaced.");
    }
    // The record is written before the exchange, so it exists whenever the predecessor may be
    // sitting in the incoming slot.
    parked->write(m_paths.parkedPredecessorPath());
    // Afterwards the destination holds the candidate and the incoming slot the predecessor.
    bundlesteps::atomicExchange(destination, incoming);
    hook(Hook::installAtomicSwapCompleted);
    // A crash just before this line leaves the journal at candidatePrepared with the candidate in
    // the destination, which recoverInstall's candidate branch handles.
    writeJournal(journal, Phase::candidateInstalled);

    // Confirms the exchange really put the predecessor into the incoming slot before it is moved
    // again.
    requireBuild(journal.installedBuild, incoming);
    m_registrar->unregister(incoming);
    // atomicRename needs its target folder gone beforehand.
    removeRollbackSlot();
    // One rename within the destination's folder, so on its file system.
    bundlesteps::atomicRename(incoming, rollback);
    requireBuild(journal.installedBuild, rollback);
    hook(Hook::installExistingDestinationSafeguarded);

    // The candidate is verified in its final place before it is registered; active is written
    // last.
    m_verifier->verify(destination);
    requireBuild(journal.candidateBuild, destination);
    hook(Hook::installCandidateVerified);
    m_registrar->registerBundle(destination);
    hook(Hook::installCandidateRegistered);
    writeJournal(journal, Phase::active);
}

void VarrowBundleTransactionCoordinator::healthCheck(const QString& transactionID,
                                                     qint64 candidateBuild)
{
    std::optional<VarrowBundleTransactionJournal> journal = loadJournal();
    // The installed build is not compared here; the journal has to match only the transaction ID
    // and the candidate build.
    if (!journal || journal->transactionID != transactionID ||
        journal->candidateBuild != candidateBuild) {
        throw VarrowNubelError(Kind::healthCheckFailed);
    }
    // As for an install: room first, before the intent or the journal is written.
    removeUnfinishedCopies();
    if (!isOver(journal->phase)) {
        m_successorIntentSeeder(journal->transactionID, journal->installedBuild, candidateBuild,
                                journal->phase == Phase::preparingCandidate);
    }
    // A journal that is not yet active is recovered first; recovery that ends with the predecessor
    // back in place fails the check.
    if (journal->phase != Phase::active && !recoverInstall(*journal)) {
        throw VarrowNubelError(Kind::healthCheckFailed);
    }
    m_verifier->verify(m_paths.destinationBundleURL);
    requireBuild(candidateBuild, m_paths.destinationBundleURL);
    runFixedHealthExecutable();
}

void VarrowBundleTransactionCoordinator::runFixedHealthExecutable() const
{
    platform::ProcessRequest request;
    // Only the executable inside the installed destination bundle is run, with a minimal PATH and
    // HOME.
    request.program = m_paths.destinationBundleURL + QStringLiteral("/Contents/MacOS/") +
                      VarrowNubelTrust::executableName();
    request.arguments = {QStringLiteral("--nubel-health-check")};
    request.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                           {QStringLiteral("HOME"), QDir::homePath()}};
    // What it prints is of no interest; keep little of it.
    request.outputLimit = 4096;
    // An application that never exits must not hold the update forever.
    request.timeLimit = m_healthCheckTimeLimit;
    const platform::ProcessResult result = platform::runProcess(request);
    // A process that did not start, ran out of time or exited with a non-zero code all count as a
    // failed check.
    if (!result.started || result.timedOut || result.exitCode != 0) {
        throw VarrowNubelError(Kind::healthCheckFailed);
    }
}

void VarrowBundleTransactionCoordinator::finalize(const QString& transactionID,
                                                  qint64 candidateBuild)
{
    std::optional<VarrowBundleTransactionJournal> journal = loadJournal();
    if (!journal || journal->transactionID != transactionID ||
        journal->candidateBuild != candidateBuild ||
        (journal->phase != Phase::active && journal->phase != Phase::finalized)) {
        installFailed("Varrow bundle transaction cannot be finalized.");
    }
    m_verifier->verify(m_paths.destinationBundleURL);
    requireBuild(candidateBuild, m_paths.destinationBundleURL);
    // Repeating finalize is harmless: an already finalized journal only has its destination
    // checked again.
    if (journal->phase == Phase::finalized) {
        return;
    }
    // The slots are cleared before finalized is written, so a crash in between leaves an active
    // journal with a half-removed rollback slot.
    removeIncomingSlot();
    removeRollbackSlot();
    writeJournal(*journal, Phase::finalized);
}

void VarrowBundleTransactionCoordinator::rollback(const QString& transactionID,
                                                  qint64 installedBuild, qint64 candidateBuild)
{
    std::optional<VarrowBundleTransactionJournal> journal = loadJournal();
    // All three binding values must match, unlike healthCheck and finalize.
    if (!journal || journal->transactionID != transactionID ||
        journal->installedBuild != installedBuild || journal->candidateBuild != candidateBuild) {
        throw VarrowNubelError(Kind::missingRollbackBundle);
    }

    const QString& destination = m_paths.destinationBundleURL;
    const QString& incoming = m_paths.incomingBundleURL;
    const QString& rollbackSlot = m_paths.rollbackBundleURL;
    // Room is made before anything is written: a copy that filled the disk would otherwise make
    // every write below fail. An unfinished copy is never needed.
    removeUnfinishedCopies();
    // Throws if the destination exists but cannot be read; nullopt means it is empty.
    const std::optional<qint64> destinationBuild = buildAt(destination);
    if (destinationBuild == candidateBuild) {
        adoptEarlierRollbackSlot();
    }
    SlotContent rollbackContent = lookAt(rollbackSlot);
    SlotContent incomingContent = lookAt(incoming);
    // An interrupted copy or removal leaves a slot that cannot be read; it holds nothing needed
    // while the predecessor is elsewhere.
    discardIfUnreadable(rollbackContent, rollbackSlot,
                        destinationBuild == installedBuild ||
                            incomingContent.holds(installedBuild));
    discardIfUnreadable(incomingContent, incoming,
                        destinationBuild == installedBuild ||
                            rollbackContent.holds(installedBuild));

    if (destinationBuild == installedBuild) {
        // The predecessor is installed. Before the exchange it never left its place and is taken
        // as it is; after it, it must be what was parked.
        if (!isBeforeSwap(journal->phase)) {
            requireWholePredecessor(destination, *journal);
        }
        removeIncomingSlot();
        removeRollbackSlot();
        m_registrar->registerBundle(destination);
        writeJournal(*journal, Phase::rolledBack);
        return;
    }
    // Example: a crash right after the install's exchange leaves the candidate in the destination,
    // the predecessor in the incoming slot and the rollback slot empty, so parkedInIncoming is
    // true.
    if (destinationBuild == candidateBuild) {
        const bool parkedInIncoming =
            incomingContent.holds(installedBuild) && !rollbackContent.holds(installedBuild);
        if (!parkedInIncoming && !rollbackContent.holds(installedBuild)) {
            throw VarrowNubelError(Kind::missingRollbackBundle);
        }
        if (!incomingContent.holds(installedBuild)) {
            removeIncomingSlot();
        }
        ensureDirectories();
        if (parkedInIncoming) {
            // Crashed right after the install's exchange: park the predecessor first.
            requireBuild(installedBuild, incoming);
            m_registrar->unregister(incoming);
            removeRollbackSlot();
            bundlesteps::atomicRename(incoming, rollbackSlot);
            requireBuild(installedBuild, rollbackSlot);
        }
        // Only a whole predecessor is swapped in: one that an interrupted finalize half removed
        // still names its build but must not replace a working candidate.
        try {
            // Only a verifier's rejection becomes missingRollbackBundle; read errors pass through
            // as they are.
            requireWholePredecessor(rollbackSlot, *journal);
        } catch (const VarrowNubelError&) {
            throw VarrowNubelError(Kind::missingRollbackBundle);
        }
        // rollingBack is written before the exchange, so an interrupted rollback is found later as
        // one.
        writeJournal(*journal, Phase::rollingBack);
        hook(Hook::rollbackJournalPrepared);
        m_registrar->unregister(destination);
        m_registrar->unregister(rollbackSlot);
        hook(Hook::rollbackDestinationUnregistered);
        // Afterwards the destination holds the predecessor and the rollback slot the candidate.
        bundlesteps::atomicExchange(destination, rollbackSlot);
        hook(Hook::rollbackAtomicSwapCompleted);
        requireWholePredecessor(destination, *journal);
        requireBuild(installedBuild, destination);
        m_registrar->registerBundle(destination);
        writeJournal(*journal, Phase::rolledBack);
        hook(Hook::rollbackPriorBundleRegistered);
        // The rollback slot now holds the candidate.
        removeRollbackSlot();
        return;
    }
    // Last case: the destination must be empty and the incoming slot must hold the predecessor;
    // anything else cannot be rolled back.
    if (destinationBuild || !incomingContent.holds(installedBuild)) {
        throw VarrowNubelError(Kind::missingRollbackBundle);
    }
    removeRollbackSlot();
    ensureDirectories();
    bundlesteps::atomicRename(incoming, destination);
    requireWholePredecessor(destination, *journal);
    m_registrar->registerBundle(destination);
    writeJournal(*journal, Phase::rolledBack);
}

// Returns true when the candidate ends up installed (journal active, or already finalized);
// returns false for a rolled-back journal, or after putting the predecessor back, leaving the
// journal unchanged for the caller to replace.
bool VarrowBundleTransactionCoordinator::recoverInstall(VarrowBundleTransactionJournal& journal)
{
    if (journal.phase == Phase::rolledBack) {
        return false;
    }
    const QString& destination = m_paths.destinationBundleURL;
    const QString& incoming = m_paths.incomingBundleURL;
    const QString& rollbackSlot = m_paths.rollbackBundleURL;
    const qint64 installed = journal.installedBuild;
    const qint64 candidate = journal.candidateBuild;

    const std::optional<qint64> destinationBuild = buildAt(destination);
    if (destinationBuild == candidate) {
        adoptEarlierRollbackSlot();
    }
    SlotContent incomingContent = lookAt(incoming);
    // A half-made incoming slot before the swap is simply made again.
    discardIfUnreadable(incomingContent, incoming,
                        destinationBuild == installed && isBeforeSwap(journal.phase));
    SlotContent rollbackContent = lookAt(rollbackSlot);
    // A half-removed rollback slot is a leftover while the predecessor is elsewhere.
    discardIfUnreadable(rollbackContent, rollbackSlot,
                        destinationBuild == installed || incomingContent.holds(installed));
    const std::optional<qint64> incomingBuild = incomingContent.build;
    const std::optional<qint64> rollbackBuild = rollbackContent.build;

    if (destinationBuild == candidate) {
        // A finalized transaction is only re-verified and registered again; its slots were cleared
        // by finalize.
        if (journal.phase == Phase::finalized) {
            m_verifier->verify(destination);
            m_registrar->registerBundle(destination);
            return true;
        }
        // The crash came between the exchange and the rename: the parking of the predecessor is
        // finished here.
        if (incomingBuild == installed) {
            requireBuild(installed, incoming);
            m_registrar->unregister(incoming);
            removeRollbackSlot();
            bundlesteps::atomicRename(incoming, rollbackSlot);
            requireBuild(installed, rollbackSlot);
        } else if (rollbackBuild != installed) {
            installFailed("The Varrow predecessor bundle is not recoverable.");
        }
        m_verifier->verify(destination);
        m_registrar->registerBundle(destination);
        // Goes straight to active, even from candidatePrepared, since the exchange is already
        // done.
        writeJournal(journal, Phase::active);
        return true;
    }
    // The exchange never happened; resumeSwap redoes the preparation and the swap.
    if (destinationBuild == installed) {
        resumeSwap(journal);
        return true;
    }
    if (destinationBuild || incomingBuild != installed) {
        installFailed("Varrow bundle transaction identities are indeterminate.");
    }
    // The destination is gone but the predecessor waits in the incoming slot: put it back.
    bundlesteps::atomicRename(incoming, destination);
    requireWholePredecessor(destination, journal);
    m_registrar->registerBundle(destination);
    // The journal keeps its phase; install goes on to write a fresh preparingCandidate journal
    // over it.
    return false;
}

void VarrowBundleTransactionCoordinator::resumeSwap(VarrowBundleTransactionJournal& journal)
{
    const QString& incoming = m_paths.incomingBundleURL;
    try {
        // An incoming slot that passes every check is used as it is. Any failure after the
        // exchange is rethrown, because only a slot from before the exchange may be rebuilt.
        m_verifier->verify(incoming);
        requireBuild(journal.candidateBuild, incoming);
        m_registrar->unregister(incoming);
        bundlesteps::synchronizeTreeBoundary(incoming);
    } catch (const std::exception&) {
        if (!isBeforeSwap(journal.phase)) {
            throw;
        }
        // Rebuild only from this transaction's own staging location, whatever the journal says.
        if (journal.stagedBundlePath != m_paths.stagedCandidatePath(journal.transactionID)) {
            throw VarrowNubelError(Kind::invalidStagedBundle);
        }
        requireNoLinkBelowStagingRoot(m_paths, journal.stagedBundlePath);
        // The slot is cleared first so that prepareIncomingCandidate makes a fresh copy instead of
        // reusing the rejected one.
        removeIncomingSlot();
        const QString staged = journal.stagedBundlePath;
        m_verifier->verify(staged);
        requireBuild(journal.candidateBuild, staged);
        prepareIncomingCandidate(staged, journal.candidateBuild);
    }
    // Recorded as prepared only once the incoming slot has passed its checks.
    writeJournal(journal, Phase::candidatePrepared);
    completeCandidateSwap(journal);
}

} // namespace varrow
