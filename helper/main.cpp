#include "helper/helper_main.h"

int main(int argc, char** argv) { return zv::helper::helper_main(argc, argv); }
