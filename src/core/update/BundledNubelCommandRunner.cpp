/*
 * Runs the bundled updater tool as a child process for four operations (checking, applying a plan,
 * reading and changing automatic-update preferences) and decodes its standard output into typed
 * documents. Each public coroutine builds an argument list, awaits run, which moves the blocking
 * work onto the thread pool, and then hands the bytes to a decoder. At call time runTool repeats
 * the three availability checks of isKnownUnavailable before runProcess launches the tool. So a
 * runtime that disappeared after an earlier check still fails with a NubelUpdateError. A start
 * failure, input failure, nonzero exit, signal or oversized output throws commandFailed, and no
 * partial output is returned.
 */
#include "core/update/BundledNubelCommandRunner.h"

#include "base/Async.h"
#include "base/JsonWriter.h"
#include "core/hosted/BundledVarrowRuntime.h"
#include "core/update/NubelUpdateDocuments.h"
#include "core/update/NubelUpdateError.h"
#include "platform/ProcessRunner.h"

#include <QDir>

namespace varrow {

namespace {

using Kind = NubelUpdateError::Kind;

// Argument lists are made outside the coroutines: GCC 12 compiles neither QStringLiteral nor an
// initializer list inside a coroutine body.
QStringList checkArguments()
{
    return {QStringLiteral("check")};
}

QStringList applyArguments(const QString& planDigest)
{
    return {QStringLiteral("apply"), QStringLiteral("--plan-digest"), planDigest};
}

QStringList preferencesArguments()
{
    return {QStringLiteral("automatic-preferences")};
}

void requireConsentFor(const QString& planDigest, const VarrowNubelNativeConsent& consent)
{
    // The digest becomes a command-line value: only a digest of the plan pattern is passed on.
    if (consent.planDigest() != planDigest || !isNubelPlanDigest(planDigest)) {
        // Example: a consent for digest A with planDigest B fails on the first test. Digest B is
        // also refused when it matches the consent but not the digest pattern. Both cases fail
        // before any process is started.
        throw NubelUpdateError(Kind::invalidPlan,
                               QStringLiteral("the consent is not for the named plan"));
    }
}

QString decimal(qint64 value)
{
    return QString::number(value);
}

// The tool receives booleans as the words true and false, not as 1 or 0.
QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// One run of the tool to its end. Its standard error is drained and dropped: it never reaches the
// user.
QByteArray runProcess(const NubelCommandLocation& command, const QStringList& arguments,
                      const std::optional<QByteArray>& standardInput)
{
    platform::ProcessRequest request;
    request.program = command.nodeURL;
    // The script path comes first, so the node binary runs it with the verb and its options after
    // it. Example: <node> <script> apply --plan-digest <digest>.
    request.arguments = QStringList{command.scriptURL} + arguments;
    // PATH is fixed to /usr/bin:/bin, so any program the tool itself starts is looked up only
    // there.
    request.environment = {
        {QStringLiteral("HOME"), QDir::homePath()},
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
    };
    request.workingDirectory = command.workingDirectoryURL;
    request.standardInput = standardInput;
    request.outputLimit = BundledNubelCommandRunner::outputLimit;
    request.captureStandardError = false;
    const platform::ProcessResult result = platform::runProcess(request);
    // The checks run in this order: start, input, exit, size. A tool that both exits nonzero and
    // overflows its output reports its exit status. Output is returned only when all four checks
    // pass.
    if (!result.started) {
        throw NubelUpdateError(Kind::commandFailed,
                               QStringLiteral("the tool could not be started"));
    }
    if (result.inputFailed) {
        throw NubelUpdateError(Kind::commandFailed,
                               QStringLiteral("the tool's input could not be written"));
    }
    // A nullopt exit code also differs from 0. So a run with no exit code throws too: it reports
    // the signal when there is one, and otherwise status -1.
    if (result.exitCode != 0) {
        throw NubelUpdateError(
            Kind::commandFailed,
            result.exitSignal
                ? QStringLiteral("the tool ended by signal %1").arg(*result.exitSignal)
                : QStringLiteral("the tool exited with status %1")
                      .arg(result.exitCode.value_or(-1)));
    }
    if (result.outputExceeded) {
        throw NubelUpdateError(Kind::commandFailed,
                               QStringLiteral("the tool wrote more than %1 bytes")
                                   .arg(BundledNubelCommandRunner::outputLimit));
    }
    return result.standardOutput;
}

// Locates the tool, checks the release authority and runs the tool.
QByteArray runTool(const std::optional<QString>& root, const QStringList& arguments,
                   const std::optional<QByteArray>& standardInput)
{
    // Each missing prerequisite throws its own Kind: runtimeUnavailable for no root or no complete
    // tool, releaseAuthorityUnavailable for no configured authority.
    if (!root) {
        throw NubelUpdateError(Kind::runtimeUnavailable,
                               QStringLiteral("the bundle has no runtime"));
    }
    const auto command = BundledVarrowRuntime::nubelCommand(*root);
    if (!command) {
        throw NubelUpdateError(Kind::runtimeUnavailable,
                               QStringLiteral("the runtime has no complete updater tool"));
    }
    if (!BundledVarrowRuntime::hasConfiguredNubelReleaseAuthority(*root)) {
        throw NubelUpdateError(Kind::releaseAuthorityUnavailable);
    }
    return runProcess(*command, arguments, standardInput);
}

} // namespace

BundledNubelCommandRunner::BundledNubelCommandRunner(std::optional<QString> runtimeRoot)
    : m_runtimeRoot(std::move(runtimeRoot))
{}

QCoro::Task<QByteArray>
BundledNubelCommandRunner::run(QStringList arguments, std::optional<QByteArray> standardInput) const
{
    // Everything the pool work needs is copied: the runner may be gone before it ends.
    auto work = [root = m_runtimeRoot, arguments = std::move(arguments),
                 standardInput = std::move(standardInput)] {
        return runTool(root, arguments, standardInput);
    };
    co_return co_await async::runOnThreadPool(std::move(work));
}

// Probes the same three conditions runTool checks, without starting the tool. A false result does
// not promise that a later run succeeds, because the tool itself can still fail.
bool BundledNubelCommandRunner::isKnownUnavailable() const
{
    return !m_runtimeRoot || !BundledVarrowRuntime::nubelCommand(*m_runtimeRoot) ||
           !BundledVarrowRuntime::hasConfiguredNubelReleaseAuthority(*m_runtimeRoot);
}

QCoro::Task<NubelCheckedUpdate> BundledNubelCommandRunner::check()
{
    const QByteArray output = co_await run(checkArguments(), std::nullopt);
    co_return decodeCheckedUpdate(output);
}

QCoro::Task<NubelExecutionReceipt>
BundledNubelCommandRunner::apply(QString planDigest, VarrowNubelNativeConsent consent)
{
    // The consent is checked before the first co_await, so a mismatch fails before any work is
    // queued on the thread pool.
    requireConsentFor(planDigest, consent);
    // The consent goes to the tool on standard input as canonical JSON, not on the command line.
    // The receipt is then decoded against the same planDigest.
    const QByteArray input = json::write(consent.toJson(), json::Style::canonical);
    const QByteArray output = co_await run(applyArguments(planDigest), input);
    co_return decodeExecutionReceipt(output, planDigest);
}

QCoro::Task<NubelAutomaticUpdatePreferences> BundledNubelCommandRunner::automaticPreferences()
{
    const QByteArray output = co_await run(preferencesArguments(), std::nullopt);
    co_return decodeAutomaticPreferences(output);
}

QCoro::Task<NubelAutomaticUpdatePreferences>
BundledNubelCommandRunner::configureAutomatic(qint64 expectedRevision,
                                              NubelAutomaticUpdatePreferenceChange change)
{
    // The arguments are built before the co_await, so an invalid change throws without the tool
    // ever running.
    QStringList arguments = configureArguments(expectedRevision, change);
    const QByteArray output = co_await run(std::move(arguments), std::nullopt);
    co_return decodeAutomaticPreferences(output);
}

QStringList
BundledNubelCommandRunner::configureArguments(qint64 expectedRevision,
                                              const NubelAutomaticUpdatePreferenceChange& change)
{
    // Example: revision 7 with only automaticUpdates set to false gives "automatic-configure
    // --expected-revision 7 --enabled false".
    if (expectedRevision < 0) {
        throw NubelUpdateError(Kind::invalidResponse, QStringLiteral("negative expected revision"));
    }
    QStringList arguments{QStringLiteral("automatic-configure"),
                          QStringLiteral("--expected-revision"), decimal(expectedRevision)};
    // fixed is 3 (the verb plus the revision option and its value). If no option is appended, the
    // size stays 3 and the change is refused below.
    const qsizetype fixed = arguments.size();
    if (change.automaticUpdates) {
        arguments << QStringLiteral("--enabled") << boolean(*change.automaticUpdates);
    }
    if (change.restartPolicy) {
        arguments << QStringLiteral("--restart") << commandLineValue(*change.restartPolicy);
    }
    if (change.criticalOverride) {
        arguments << QStringLiteral("--critical-override") << boolean(*change.criticalOverride);
    }
    switch (change.pinnedBuild.kind) {
    case NubelPinnedBuildChange::Kind::pin:
        // A pin of 0 or below throws. A pin of 12 appends "--pin-build 12".
        if (change.pinnedBuild.build < 1) {
            throw NubelUpdateError(Kind::invalidResponse, QStringLiteral("pin below build 1"));
        }
        arguments << QStringLiteral("--pin-build") << decimal(change.pinnedBuild.build);
        break;
    case NubelPinnedBuildChange::Kind::unpin:
        // Unpinning uses a different option, "--pin none", not --pin-build.
        arguments << QStringLiteral("--pin") << QStringLiteral("none");
        break;
    case NubelPinnedBuildChange::Kind::unchanged: break;
    }
    if (arguments.size() == fixed) {
        throw NubelUpdateError(Kind::invalidResponse, QStringLiteral("the change sets nothing"));
    }
    return arguments;
}

} // namespace varrow
