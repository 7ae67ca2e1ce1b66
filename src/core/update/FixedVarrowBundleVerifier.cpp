/*
 * Verifies a staged bundle in a fixed order: path form, directory, main executable, then the code
 * seal against the requirement's team and release keys. After that come the Info.plist identifier
 * and the seal's identifier, and last the helper executable. Each check throws its own
 * VarrowNubelError kind at the first failure, so the kind shows how far verification got.
 */
#include "core/update/FixedVarrowBundleVerifier.h"

#include "base/OwnerPrivateFile.h"
#include "core/update/VarrowNubelError.h"
#include "platform/BundleCodeSignature.h"
#include "platform/InfoPropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace varrow {

namespace {

// CFBundleIdentifier of the bundle's Info.plist; read without following a link.
std::optional<QString> bundleIdentifier(const QString& bundle)
{
    try {
        files::Requirements requirements;
        // Only the size cap applies to this read; ownership, link count and mode bits are waived.
        requirements.ownedByCurrentUser = false;
        requirements.singleLink = false;
        requirements.forbiddenModeBits = 0;
        requirements.maxSize = platform::InfoPropertyList::maximumSize;
        const QString path = bundle + QStringLiteral("/Contents/Info.plist");
        return platform::InfoPropertyList::parse(files::readOwnerPrivateFile(path, requirements),
                                                 path)
            .string(QStringLiteral("CFBundleIdentifier"));
    } catch (const Error&) {
        // A read or parse error becomes an absent identifier, which verify reports as
        // notVarrowBundle.
        return std::nullopt;
    }
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

FixedVarrowBundleVerifier::FixedVarrowBundleVerifier()
    : FixedVarrowBundleVerifier(VarrowNubelTrust::requirement())
{}

FixedVarrowBundleVerifier::FixedVarrowBundleVerifier(VarrowCodeRequirement requirement)
    : m_requirement(std::move(requirement))
{}

void FixedVarrowBundleVerifier::verify(const QString& stagedBundleURL) const
{
    using Kind = VarrowNubelError::Kind;
    // Only a local absolute path is a bundle location.
    if (!QDir::isAbsolutePath(stagedBundleURL) || stagedBundleURL.contains(QChar(0))) {
        throw VarrowNubelError(Kind::notVarrowBundle);
    }
    const QString bundle = QDir::cleanPath(stagedBundleURL);
    if (!QFileInfo(bundle).isDir()) {
        throw VarrowNubelError(Kind::invalidStagedBundle);
    }
    if (!isExecutableFile(bundle + QStringLiteral("/Contents/MacOS/") +
                          VarrowNubelTrust::executableName())) {
        throw VarrowNubelError(Kind::missingExecutable);
    }
    // Every file of the bundle, the helper included, is sealed by the one signature.
    const platform::BundleSealCheck seal = platform::checkBundleSeal(
        bundle, m_requirement.teamIdentifier, m_requirement.trustedReleaseKeys);
    if (seal.status != platform::codesigning::valid) {
        throw VarrowNubelError::signatureInvalid(seal.status);
    }
    const auto identifier = bundleIdentifier(bundle);
    // Both the plist's identifier and the one recorded in the seal must equal the trusted
    // identifier. A bundle whose plist matches while its seal names another identifier is refused.
    if (!identifier || *identifier != VarrowNubelTrust::bundleIdentifier() ||
        seal.bundleIdentifier != VarrowNubelTrust::bundleIdentifier()) {
        throw VarrowNubelError(Kind::notVarrowBundle);
    }
    if (!isExecutableFile(bundle + QStringLiteral("/Contents/Helpers/") +
                          VarrowNubelTrust::helperName())) {
        throw VarrowNubelError(Kind::missingNubelHelper);
    }
}

} // namespace varrow
