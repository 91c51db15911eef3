// The installer stand-in as a program.
#include "pkgtools/tools.h"

int main(int argc, char** argv) { return zv::pkg::run_tool_main(&zv::pkg::installer, argc, argv); }
