#include "app/sign_in_link.h"

namespace zv::app {

namespace {

enum class SignInOutcome : std::uint8_t { SignedIn = 0, Cancelled = 1, Failed = 2, NotOurs = 3 };

// Placeholder until the sign-in completion exists: no sign-in is ever pending, so no link is ours.
SignInOutcome complete_sign_in(const Handle&, const std::string&) { return SignInOutcome::NotOurs; }

}  // namespace

void sign_in_link_thread(Handle handle, std::string url) { (void)complete_sign_in(handle, url); }

}  // namespace zv::app
