#include "app/dispatcher.h"

#include <utility>

#include "app/args.h"
#include "app/commands/commands.h"

namespace zv::app {

std::optional<Command> match_command(std::string_view n) {
  // Selected by length first (5 to 15 characters, at most three names each); the comparisons of a fixed
  // length compile to whole-word compares.
  switch (n.size()) {
    case 5:
      if (n == "batch") return Command::Batch;
      break;
    case 6:
      if (n == "extras") return Command::Extras;
      break;
    case 7:
      if (n == "catalog") return Command::Catalog;
      if (n == "refresh") return Command::Refresh;
      if (n == "sign_in") return Command::SignIn;
      break;
    case 8:
      if (n == "download") return Command::Download;
      if (n == "sign_out") return Command::SignOut;
      break;
    case 10:
      if (n == "vand_state") return Command::VandState;
      if (n == "open_store") return Command::OpenStore;
      break;
    case 11:
      if (n == "open_manual") return Command::OpenManual;
      if (n == "update_vand") return Command::UpdateVand;
      break;
    case 12:
      if (n == "store_prices") return Command::StorePrices;
      if (n == "helper_state") return Command::HelperState;
      break;
    case 13:
      if (n == "account_state") return Command::AccountState;
      break;
    case 14:
      if (n == "plugin_reports") return Command::PluginReports;
      if (n == "helper_problem") return Command::HelperProblem;
      break;
    case 15:
      if (n == "reports_setting") return Command::ReportsSetting;
      if (n == "cancel_download") return Command::CancelDownload;
      if (n == "helper_register") return Command::HelperRegister;
      break;
    default:
      break;
  }
  return std::nullopt;
}

namespace {

// The task: reads the arguments, then runs the body, which answers through the responder.
template <class Body>
void start_task(const Handle& handle, webview::Call& call, Body body) {
  handle.runtime().spawn([handle, call = std::move(call), body]() mutable { body(handle, call); });
}

}  // namespace

bool command_dispatcher(const Handle& handle, webview::Call& call) {
  const std::optional<Command> command = match_command(call.name);
  if (!command) return false;
  using namespace commands;
  auto& r = call.responder;
  switch (*command) {
    // At once, on this thread.
    case Command::Extras: extras(handle, std::move(r)); break;
    case Command::Catalog: catalog(handle, std::move(r)); break;
    case Command::VandState: vand_state(handle, std::move(r)); break;
    case Command::HelperState: helper_state(handle, std::move(r)); break;
    case Command::HelperProblem: helper_problem(handle, std::move(r)); break;
    case Command::CancelDownload: cancel_download(handle, std::move(r)); break;
    case Command::SignIn: sign_in(handle, std::move(call)); break;

    // Tasks.
    case Command::Refresh:
      start_task(handle, call, [](const Handle& h, webview::Call& c) { refresh(h, std::move(c.responder)); });
      break;
    case Command::StorePrices:
      start_task(handle, call, [](const Handle& h, webview::Call& c) { store_prices(h, std::move(c.responder)); });
      break;
    case Command::OpenStore:
      start_task(handle, call, [](const Handle& h, webview::Call& c) {
        auto id = read_text(c, "id");
        if (!id) return c.responder.reject(id.error());
        auto kind = read_text(c, "kind");
        if (!kind) return c.responder.reject(kind.error());
        open_store(h, std::move(*id), std::move(*kind), std::move(c.responder));
      });
      break;
    case Command::OpenManual:
      start_task(handle, call, [](const Handle& h, webview::Call& c) {
        auto id = read_text(c, "id");
        if (!id) return c.responder.reject(id.error());
        open_manual(h, std::move(*id), std::move(c.responder));
      });
      break;
    case Command::PluginReports:
      start_task(handle, call, [](const Handle& h, webview::Call& c) { plugin_reports(h, std::move(c.responder)); });
      break;
    case Command::ReportsSetting:
      start_task(handle, call, [](const Handle& h, webview::Call& c) {
        auto action = read_text(c, "action");
        if (!action) return c.responder.reject(action.error());
        reports_setting(h, std::move(*action), std::move(c.responder));
      });
      break;
    case Command::Download:
      start_task(handle, call, [](const Handle& h, webview::Call& c) {
        auto id = read_text(c, "id");
        if (!id) return c.responder.reject(id.error());
        download(h, std::move(*id), std::move(c.responder));
      });
      break;
    case Command::Batch:
      start_task(handle, call, [](const Handle& h, webview::Call& c) {
        auto op = read_text(c, "op");
        if (!op) return c.responder.reject(op.error());
        auto ids = read_text_list(c, "ids");
        if (!ids) return c.responder.reject(ids.error());
        batch(h, std::move(*op), std::move(*ids), std::move(c.responder));
      });
      break;
    case Command::HelperRegister:
      start_task(handle, call, [](const Handle& h, webview::Call& c) { helper_register(h, std::move(c.responder)); });
      break;
    case Command::UpdateVand:
      start_task(handle, call, [](const Handle& h, webview::Call& c) { update_vand(h, std::move(c.responder)); });
      break;
    case Command::SignOut:
      start_task(handle, call, [](const Handle& h, webview::Call& c) { sign_out(h, std::move(c.responder)); });
      break;
    case Command::AccountState:
      start_task(handle, call, [](const Handle& h, webview::Call& c) { account_state(h, std::move(c.responder)); });
      break;
  }
  return true;
}

}  // namespace zv::app
