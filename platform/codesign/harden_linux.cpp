#include <sys/prctl.h>

#include "platform/codesign/codesign.h"

namespace zv::codesign {

bool harden_process() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace zv::codesign
