// The pkgutil stand-in as a program.
#include "pkgtools/tools.h"

int main(int argc, char** argv) { return zv::pkg::run_tool_main(&zv::pkg::pkgutil, argc, argv); }
