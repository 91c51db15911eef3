// The body of the thread that each `zevvand:` link starts: it completes the browser sign-in the link
// belongs to, and ends. Its outcome is not looked at.
#pragma once

#include <string>

#include "app/handle.h"

namespace zv::app {

void sign_in_link_thread(Handle handle, std::string url);

}  // namespace zv::app
