#pragma once

#include <QStringList>

// The program's entry.
namespace varrow::VarrowDesktopLauncher {

// True when the argument list is exactly the program path followed by "--nubel-health-check":
// the update transaction starts an installed bundle so to prove that it starts.
bool isHealthCheck(const QStringList& arguments);

// Answers the health check with status 0 at once, without any user interface, settings or
// runner; otherwise runs the application until it quits and returns its exit status.
int main(int argc, char* argv[]);

} // namespace varrow::VarrowDesktopLauncher
