/*
 * Runs systemctl through platform::runProcess with a fixed, minimal environment and maps the
 * outcome onto LaunchctlResult. A run that fails to start, exceeds its output limit, times out
 * with status 0, ends with neither an exit code nor a signal, or throws gives the default
 * LaunchctlResult. Any other run gives its exit code, or its signal number, with standard output
 * decoded strictly as UTF-8.
 */
#include "core/update/SystemctlCommandRunner.h"

#include "platform/ProcessRunner.h"

#include <QDir>
#include <QStringDecoder>

#include <unistd.h>

namespace varrow {

namespace {

using LaunchctlResult = VarrowNubelAutomaticScheduler::LaunchctlResult;

QString strictUtf8(const QByteArray& bytes)
{
    // Stateless decoding of a single buffer: an incomplete sequence at the end counts as an error
    // instead of being held for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Output with any invalid UTF-8 comes back as an empty string rather than partly decoded text.
    return decoder.hasError() ? QString() : text;
}

} // namespace

QList<QPair<QString, QString>> SystemctlCommandRunner::environment()
{
    QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDirectory.isEmpty()) {
        // Fallback when the variable is unset or empty: for uid 1000 this gives "/run/user/1000".
        runtimeDirectory = QStringLiteral("/run/user/%1").arg(::getuid());
    }
    return {
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
        {QStringLiteral("HOME"), QDir::homePath()},
        {QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory},
    };
}

LaunchctlResult SystemctlCommandRunner::operator()(const QStringList& arguments) const
{
    try {
        platform::ProcessRequest request;
        request.program = program;
        request.arguments = arguments;
        request.environment = environment();
        // One byte short of the cap: output that reaches the cap is reported as exceeded.
        request.outputLimit = outputCap - 1;
        request.timeLimit = timeLimit;
        request.killGrace = killGrace;
        const platform::ProcessResult result = platform::runProcess(request);
        if (!result.started || result.outputExceeded) {
            return {};
        }
        // -1 marks "no status"; an exit code wins over a signal when both are present.
        std::int32_t status = -1;
        if (result.exitCode) {
            status = *result.exitCode;
        } else if (result.exitSignal) {
            // A signal number shares the field with exit codes, so a process killed by signal 15
            // reads the same as one that exited with 15.
            status = *result.exitSignal;
        }
        // A timed-out run with a non-zero status is still returned with that status.
        if (result.timedOut && status == 0) {
            // A run that had to be ended is never a success, whatever it exited with.
            return {};
        }
        if (status == -1) {
            return {};
        }
        return {status, strictUtf8(result.standardOutput)};
    } catch (...) {
        return {};
    }
}

} // namespace varrow
