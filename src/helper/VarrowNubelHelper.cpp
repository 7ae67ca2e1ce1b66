#include "VarrowNubelHelper.h"

#include "core/update/FixedVarrowBundleInstaller.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowTransactionBinding.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace varrow {

namespace {

enum class Command { verify, install, health, finalize, rollback, abortRestart };

const char* const failureLine = "Varrow Nubel helper operation failed.\n";

const char* successLine(Command command)
{
    switch (command) {
    case Command::verify:
        return "Varrow staged bundle verified and unregistered from LaunchServices.\n";
    case Command::install: return "Varrow bundle installed at the fixed per-user destination.\n";
    case Command::health: return "Varrow fixed health check passed.\n";
    case Command::finalize: return "Varrow fixed bundle transaction finalized.\n";
    case Command::rollback: return "Varrow fixed rollback completed.\n";
    case Command::abortRestart: return "Varrow fixed restart recovery restored its predecessor.\n";
    }
    return "";
}

[[noreturn]] void invalidArguments()
{
    throw VarrowNubelError::installFailed(QStringLiteral("invalid helper arguments"));
}

// The operand count selects the candidates, then the verb must be one of them exactly.
Command selectCommand(const QStringList& vector)
{
    if (vector.isEmpty()) {
        invalidArguments();
    }
    const QString& verb = vector.first();
    switch (vector.size()) {
    case 2:
        if (verb == QLatin1String("verify")) {
            return Command::verify;
        }
        break;
    case 3:
        if (verb == QLatin1String("health")) {
            return Command::health;
        }
        if (verb == QLatin1String("finalize")) {
            return Command::finalize;
        }
        break;
    case 4:
        if (verb == QLatin1String("rollback")) {
            return Command::rollback;
        }
        if (verb == QLatin1String("abort-restart")) {
            return Command::abortRestart;
        }
        break;
    case 5:
        if (verb == QLatin1String("install")) {
            return Command::install;
        }
        break;
    default: break;
    }
    invalidArguments();
}

// An absolute path, with "." and ".." removed without looking at the file system.
QString stagedBundle(const QString& operand)
{
    if (!operand.startsWith(QLatin1Char('/'))) {
        throw VarrowNubelError(VarrowNubelError::Kind::invalidStagedBundle);
    }
    return QDir::cleanPath(operand);
}

// The whole line in one write, so that it never interleaves with another writer's output.
void writeLine(int descriptor, const char* line)
{
    const std::size_t length = std::strlen(line);
    while (::write(descriptor, line, length) < 0 && errno == EINTR) {
    }
}

// The program's only outputs are its fixed lines: messages of the libraries stay silent.
void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

QString VarrowNubelHelper::transactionID(const QString& operand)
{
    if (!isValidTransactionID(operand)) {
        throw VarrowNubelError::installFailed(QStringLiteral("invalid helper transaction"));
    }
    return operand;
}

qint64 VarrowNubelHelper::positiveBuild(const QString& operand)
{
    // The whole operand: a trailing line feed does not pass.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]*")));
    bool parsed = false;
    const qint64 build = pattern.match(operand).hasMatch() ? operand.toLongLong(&parsed, 10) : 0;
    if (!parsed || build <= 0) {
        throw VarrowNubelError::installFailed(QStringLiteral("invalid helper build"));
    }
    return build;
}

int VarrowNubelHelper::main(int argc, const char* const* argv)
{
    qInstallMessageHandler(discardMessage);
    std::optional<Command> succeeded;
    try {
        if (argc < 1 || argv == nullptr) {
            invalidArguments();
        }
        QStringList vector;
        for (int index = 1; index < argc; ++index) {
            vector.append(QFile::decodeName(argv[index]));
        }
        const Command command = selectCommand(vector);
        // Computes paths only; no file is touched before the operands have passed.
        const std::unique_ptr<FixedVarrowBundleInstaller> installer =
            FixedVarrowBundleInstaller::forCurrentUser();
        // Operands strictly from left to right: the first bad one ends the run.
        switch (command) {
        case Command::verify: installer->prepare(stagedBundle(vector[1])); break;
        case Command::install: {
            const QString staged = stagedBundle(vector[1]);
            const QString transaction = transactionID(vector[2]);
            const qint64 installed = positiveBuild(vector[3]);
            const qint64 candidate = positiveBuild(vector[4]);
            installer->install(staged, transaction, installed, candidate);
            break;
        }
        case Command::health: {
            const QString transaction = transactionID(vector[1]);
            const qint64 candidate = positiveBuild(vector[2]);
            installer->healthCheck(transaction, candidate);
            break;
        }
        case Command::finalize: {
            const QString transaction = transactionID(vector[1]);
            const qint64 candidate = positiveBuild(vector[2]);
            installer->finalize(transaction, candidate);
            break;
        }
        case Command::rollback:
        case Command::abortRestart: {
            const QString transaction = transactionID(vector[1]);
            const qint64 installed = positiveBuild(vector[2]);
            const qint64 candidate = positiveBuild(vector[3]);
            if (command == Command::rollback) {
                installer->rollback(transaction, installed, candidate);
            } else {
                installer->abortRestart(transaction, installed, candidate);
            }
            break;
        }
        }
        succeeded = command;
    } catch (...) {
        // Every failure reads the same; the error's own description is never shown.
        succeeded.reset();
    }
    // A caller that closed its end must not turn the outcome into another exit status.
    std::signal(SIGPIPE, SIG_IGN);
    if (succeeded) {
        writeLine(STDOUT_FILENO, successLine(*succeeded));
        return 0;
    }
    writeLine(STDERR_FILENO, failureLine);
    return 1;
}

} // namespace varrow
