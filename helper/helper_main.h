// The helper program: its start, the listener and the idle watchdog.
#pragma once

namespace zv::helper {

// Never returns in production: the watchdog ends the process with status 0 once it has been idle.
int helper_main(int argc, char** argv);

}  // namespace zv::helper
