// Why a request to the maker's account service failed, with the one sentence the user sees for it.
#pragma once

#include <cstdint>
#include <string>

namespace zv::account {

enum class AccountErrorKind : std::uint8_t { SignedOut, Unreachable, Busy, Problem };

struct AccountError {
  AccountErrorKind kind = AccountErrorKind::Problem;
  std::uint64_t seconds = 0;  // Busy: when to try again
  std::string sentence;       // Problem: the sentence itself

  static AccountError signed_out() { return {AccountErrorKind::SignedOut, 0, {}}; }
  static AccountError unreachable() { return {AccountErrorKind::Unreachable, 0, {}}; }
  static AccountError busy(std::uint64_t seconds) { return {AccountErrorKind::Busy, seconds, {}}; }
  static AccountError problem(std::string sentence) { return {AccountErrorKind::Problem, 0, std::move(sentence)}; }
  // The Problem sentences.
  static AccountError status_problem(std::uint16_t status);
  static AccountError not_open();
  static AccountError unreadable();
  static AccountError not_saved();

  bool operator==(const AccountError&) const = default;
};

std::string account_error_text(const AccountError& error);

// "VAND could not save your sign-in on this computer. Try again.", also the sign-in's own sentence.
std::string not_saved_sentence();

}  // namespace zv::account
