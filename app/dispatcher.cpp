#include "app/dispatcher.h"

#include <array>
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

const CommandBodies& command_bodies() {
  static const CommandBodies bodies{
      .extras = commands::extras,
      .catalog = commands::catalog,
      .vand_state = commands::vand_state,
      .helper_state = commands::helper_state,
      .helper_problem = commands::helper_problem,
      .cancel_download = commands::cancel_download,
      .sign_in = commands::sign_in,
      .refresh = commands::refresh,
      .store_prices = commands::store_prices,
      .plugin_reports = commands::plugin_reports,
      .helper_register = commands::helper_register,
      .update_vand = commands::update_vand,
      .sign_out = commands::sign_out,
      .account_state = commands::account_state,
      .open_manual = commands::open_manual,
      .reports_setting = commands::reports_setting,
      .download = commands::download,
      .open_store = commands::open_store,
      .batch = commands::batch,
  };
  return bodies;
}

namespace {

// Moves the call into a task on the run time; the task reads the arguments with `read` and runs the body,
// which answers through the responder. `read` rejects and returns false when an argument is wrong.
template <class Run>
void start_task(const Handle& handle, webview::Call& call, Run run) {
  handle.runtime().spawn([handle = Handle(handle), call = std::move(call), run = std::move(run)]() mutable {
    run(handle, call);
  });
}

// Reads text arguments by key, in order; on the first failure the call is rejected and none is returned.
template <std::size_t N>
std::optional<std::array<std::string, N>> texts(webview::Call& call, const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto value = read_text(call, keys[i]);
    if (!value) {
      call.responder.reject(value.error());
      return std::nullopt;
    }
    out[i] = std::move(*value);
  }
  return out;
}

}  // namespace

bool command_dispatcher(const Handle& handle, webview::Call& call, const CommandBodies& b) {
  const std::optional<Command> command = match_command(call.name);
  if (!command) return false;
  auto& r = call.responder;
  switch (*command) {
    // At once, on this thread.
    case Command::Extras: b.extras(handle, std::move(r)); break;
    case Command::Catalog: b.catalog(handle, std::move(r)); break;
    case Command::VandState: b.vand_state(handle, std::move(r)); break;
    case Command::HelperState: b.helper_state(handle, std::move(r)); break;
    case Command::HelperProblem: b.helper_problem(handle, std::move(r)); break;
    case Command::CancelDownload: b.cancel_download(handle, std::move(r)); break;
    case Command::SignIn: b.sign_in(handle, std::move(call)); break;

    // Tasks.
    case Command::Refresh:
      start_task(handle, call, [body = b.refresh](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
      break;
    case Command::StorePrices:
      start_task(handle, call, [body = b.store_prices](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
      break;
    case Command::PluginReports:
      start_task(handle, call, [body = b.plugin_reports](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
      break;
    case Command::HelperRegister:
      start_task(handle, call, [body = b.helper_register](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
      break;
    case Command::UpdateVand:
      start_task(handle, call, [body = b.update_vand](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
      break;
    case Command::SignOut:
      start_task(handle, call, [body = b.sign_out](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
      break;
    case Command::AccountState:
      start_task(handle, call, [body = b.account_state](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
      break;
    case Command::OpenStore:
      start_task(handle, call, [body = b.open_store](const Handle& h, webview::Call& c) {
        if (auto a = texts<2>(c, {"id", "kind"})) body(h, std::move((*a)[0]), std::move((*a)[1]), std::move(c.responder));
      });
      break;
    case Command::OpenManual:
      start_task(handle, call, [body = b.open_manual](const Handle& h, webview::Call& c) {
        if (auto a = texts<1>(c, {"id"})) body(h, std::move((*a)[0]), std::move(c.responder));
      });
      break;
    case Command::ReportsSetting:
      start_task(handle, call, [body = b.reports_setting](const Handle& h, webview::Call& c) {
        if (auto a = texts<1>(c, {"action"})) body(h, std::move((*a)[0]), std::move(c.responder));
      });
      break;
    case Command::Download:
      start_task(handle, call, [body = b.download](const Handle& h, webview::Call& c) {
        if (auto a = texts<1>(c, {"id"})) body(h, std::move((*a)[0]), std::move(c.responder));
      });
      break;
    case Command::Batch:
      start_task(handle, call, [body = b.batch](const Handle& h, webview::Call& c) {
        auto op = texts<1>(c, {"op"});
        if (!op) return;
        auto ids = read_text_list(c, "ids");
        if (!ids) return c.responder.reject(ids.error());
        body(h, std::move((*op)[0]), std::move(*ids), std::move(c.responder));
      });
      break;
  }
  return true;
}

}  // namespace zv::app
