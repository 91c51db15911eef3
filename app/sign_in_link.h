// The browser sign-in's view of the running application, and the body of the thread that each `zevvand:`
// link starts: it completes the sign-in the link belongs to, and ends. Its outcome is not looked at.
#pragma once

#include <string>

#include "account/sign_in_host.h"
#include "app/handle.h"

namespace zv::app {

// The states, the account's services, the "account" event, the window "main" and the open tool of `handle`.
account::SignInHost sign_in_host(const Handle& handle);

void sign_in_link_thread(Handle handle, std::string url);

}  // namespace zv::app
