#pragma once

#include <QString>

namespace varrow {

// The update helper program: one step of a bundle transaction per run, driven by the updater
// tool. It checks its command line strictly, calls one operation of the production installer and
// reports with one fixed line and the exit status (0 or 1) only, so the caller acts on the status
// alone. It holds no state.
class VarrowNubelHelper {
public:
    // Runs the whole program for the process arguments (the first being the program path) and
    // returns its exit status.
    static int main(int argc, const char* const* argv);

private:
    // The operand when it is a transaction identifier (the whole text), else
    // VarrowNubelError::installFailed("invalid helper transaction").
    static QString transactionID(const QString& operand);
    // The operand as a build number of at least 1 (decimal digits, no leading zero, no sign, no
    // overflow), else VarrowNubelError::installFailed("invalid helper build").
    static qint64 positiveBuild(const QString& operand);
};

} // namespace varrow
