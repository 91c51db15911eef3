/*
 * Builds the user-facing sentences for account failures: the Problem factories fill the sentence
 * in when the error is made, while account_error_text composes the other kinds from the site host
 * and, for Busy, the wait in seconds.
 */
#include "account/account_error.h"

#include <zv/build_settings.h>

namespace zv::account {

namespace {
std::string site() { return std::string(build::site_host); }
}  // namespace

AccountError AccountError::status_problem(std::uint16_t status) {
  // Status 0 also arrives here when a request body cannot be serialized, which gives "(0)" in the
  // text.
  return problem(site() + " had a problem (" + std::to_string(status) + "). Try again in a few minutes.");
}

AccountError AccountError::not_open() { return problem("Signing in is not open yet. Try again later."); }

AccountError AccountError::unreadable() {
  return problem(site() + " sent a reply VAND could not read. Try again later.");
}

AccountError AccountError::not_saved() { return problem(not_saved_sentence()); }

std::string not_saved_sentence() { return "VAND could not save your sign-in on this computer. Try again."; }

std::string account_error_text(const AccountError& error) {
  switch (error.kind) {
    case AccountErrorKind::SignedOut: return "You have been signed out. Sign in again.";
    case AccountErrorKind::Unreachable: return "VAND could not reach " + site() + ". Check your internet connection.";
    case AccountErrorKind::Busy:
      return site() + " is busy. Try again in " + std::to_string(error.seconds) + " seconds.";
    case AccountErrorKind::Problem: return error.sentence;
  }
  // Reached only for a kind value outside the four enumerators.
  return error.sentence;
}

}  // namespace zv::account
