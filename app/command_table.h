// The page's commands, one line each, in the order the configuration lists them. The configuration's
// names and permissions, the dispatcher's `Command`, its bodies and its arms are all generated from this
// list, so a new command is one line here and its body in app/commands.
//
// X(name, Name, how, argument keys...), where `how` says how the dispatcher hands a call to its body:
//   AtOnce           on the delivering (main) thread, with the responder: the body must be quick
//   WholeCall        on the delivering thread, with the whole call: the body replies itself
//   Task             as a task on the run time, with the responder
//   TaskText         as a task, with the text argument of the one key
//   TaskTwoTexts     as a task, with the text arguments of the two keys, in order
//   TaskTextAndList  as a task, with a text argument and a list of texts
#pragma once

#include <array>
#include <string_view>

#define ZV_PAGE_COMMANDS(X)                              \
  X(extras, Extras, AtOnce)                              \
  X(catalog, Catalog, AtOnce)                            \
  X(refresh, Refresh, Task)                              \
  X(vand_state, VandState, AtOnce)                       \
  X(store_prices, StorePrices, Task)                     \
  X(open_store, OpenStore, TaskTwoTexts, "id", "kind")   \
  X(open_manual, OpenManual, TaskText, "id")             \
  X(plugin_reports, PluginReports, Task)                 \
  X(reports_setting, ReportsSetting, TaskText, "action") \
  X(download, Download, TaskText, "id")                  \
  X(cancel_download, CancelDownload, AtOnce)             \
  X(batch, Batch, TaskTextAndList, "op", "ids")          \
  X(helper_state, HelperState, AtOnce)                   \
  X(helper_register, HelperRegister, Task)               \
  X(helper_problem, HelperProblem, AtOnce)               \
  X(update_vand, UpdateVand, Task)                       \
  X(sign_in, SignIn, WholeCall)                          \
  X(sign_out, SignOut, Task)                             \
  X(account_state, AccountState, Task)

namespace zv::app {

#define ZV_COMMAND_NAME(name, ...) #name,
inline constexpr auto command_names = std::to_array<std::string_view>({ZV_PAGE_COMMANDS(ZV_COMMAND_NAME)});
#undef ZV_COMMAND_NAME

}  // namespace zv::app
