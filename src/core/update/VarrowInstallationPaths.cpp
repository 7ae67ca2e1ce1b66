/*
 * Derives every self-update location from one home directory by string joining, touching no file.
 * The slots beside the destination are taken from the destination's parent folder, and the helper
 * paths from the journal's or the slots' folders, so all paths move together when the home
 * changes.
 */
#include "core/update/VarrowInstallationPaths.h"

#include "core/update/VarrowNubelTrust.h"

#include <QDir>
#include <QFileInfo>

namespace varrow {

namespace {

// cleanPath removes duplicate and trailing separators and "." and ".." segments, so "/home/u/"
// joined with "Applications" gives "/home/u/Applications".
QString joined(const QString& base, const QString& component)
{
    return QDir::cleanPath(base + QLatin1Char('/') + component);
}

} // namespace

VarrowInstallationPaths::VarrowInstallationPaths(const QString& homeDirectory)
{
    // AS: Varrow's per-user data folder, always under the given home (not $XDG_DATA_HOME).
    const QString home = QDir::cleanPath(homeDirectory);
    const QString applications = joined(home, QStringLiteral("Applications"));
    const QString support = joined(home, QStringLiteral(".local/share/Varrow"));
    const QString nubel = joined(support, QStringLiteral("Nubel"));

    destinationBundleURL = joined(applications, VarrowNubelTrust::applicationName());
    stagingRootURL = joined(nubel, QStringLiteral("staging"));
    rollbackOutgoingBundleURL = joined(joined(nubel, QStringLiteral("rollback-outgoing")),
                                       VarrowNubelTrust::applicationName());
    // Both slots are siblings of the destination, e.g.
    // /home/u/Applications/.Varrow-Nubel-Incoming.app, so moving between a slot and the
    // destination stays within one folder.
    incomingBundleURL = joined(QFileInfo(destinationBundleURL).path(),
                               QStringLiteral(".Varrow-Nubel-Incoming.app"));
    rollbackBundleURL = joined(QFileInfo(destinationBundleURL).path(),
                               QStringLiteral(".Varrow-Nubel-Rollback.app"));
    installJournalURL = joined(nubel, QStringLiteral("bundle-transaction.json"));
    // The parent of the Nubel folder is the Varrow support folder, so the runner state sits beside
    // Nubel rather than inside it.
    runnerStateDirectoryURL = joined(QFileInfo(nubel).path(), QStringLiteral("Runner"));
}

VarrowInstallationPaths VarrowInstallationPaths::forCurrentUser()
{
    return VarrowInstallationPaths(QDir::homePath());
}

QString VarrowInstallationPaths::stagedCandidatePath(const QString& transactionID) const
{
    // The transaction id is inserted as given and the whole path is then cleaned, so id "t1" gives
    // staging/t1/candidate/ followed by the application name.
    return QDir::cleanPath(stagingRootURL + QLatin1Char('/') + transactionID +
                           QStringLiteral("/candidate/") + VarrowNubelTrust::applicationName());
}

QString VarrowInstallationPaths::incomingCopyPath() const
{
    return joined(QFileInfo(incomingBundleURL).path(),
                  QStringLiteral(".Varrow-Nubel-Incoming.partial"));
}

QString VarrowInstallationPaths::rollbackCopyPath() const
{
    return joined(QFileInfo(rollbackBundleURL).path(),
                  QStringLiteral(".Varrow-Nubel-Rollback.partial"));
}

QString VarrowInstallationPaths::earlierRollbackBundlePath() const
{
    return joined(QFileInfo(installJournalURL).path(),
                  QStringLiteral("rollback/") + VarrowNubelTrust::applicationName());
}

QString VarrowInstallationPaths::parkedPredecessorPath() const
{
    return joined(QFileInfo(installJournalURL).path(), QStringLiteral("parked-predecessor.json"));
}

} // namespace varrow
