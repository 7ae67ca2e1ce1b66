#include "core/update/FixedVarrowBundleVerifier.h"

#include "core/update/VarrowNubelError.h"
#include "platform/BundleCodeSignature.h"
#include "platform/BundleInfoPlist.h"

#include <QDir>
#include <QFileInfo>

namespace varrow {

namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

FixedVarrowBundleVerifier::FixedVarrowBundleVerifier()
    : FixedVarrowBundleVerifier(VarrowNubelTrust::requirement()) {}

FixedVarrowBundleVerifier::FixedVarrowBundleVerifier(VarrowCodeRequirement requirement)
    : m_requirement(std::move(requirement)) {}

void FixedVarrowBundleVerifier::verify(const QString& stagedBundleURL) const {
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
    const auto identifier = platform::bundleIdentifier(bundle);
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
