// What the demo site serves: a signed product list, the store catalogue and the files they name.
#pragma once

#include "devsite/site.h"

namespace zv::devsite {

void install_demo_content(Site& site);

}  // namespace zv::devsite
