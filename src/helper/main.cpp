/*
 * Program entry point that passes argc and argv to VarrowNubelHelper::main and returns its result.
 */
#include "VarrowNubelHelper.h"

int main(int argc, char* argv[])
{
    return varrow::VarrowNubelHelper::main(argc, argv);
}
