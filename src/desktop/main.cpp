/*
 * Hands argc and argv to the desktop launcher and returns its result.
 */
#include "desktop/shell/VarrowDesktopLauncher.h"

int main(int argc, char* argv[])
{
    return varrow::VarrowDesktopLauncher::main(argc, argv);
}
