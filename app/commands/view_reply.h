// `catalog` and `refresh` both answer with a catalogue view: its JSON, or the writer's text as a rejection.
#pragma once

#include <utility>

#include "catalogue/catalog_view.h"
#include "platform/webview/webview.h"

namespace zv::app::commands {

inline void reply_view(webview::Responder& responder, const catalogue::CatalogView& view) {
  auto json = catalogue::catalog_view_json(view);
  if (json) {
    responder.reply_json_text(std::move(*json));
  } else {
    responder.reject(json.error());
  }
}

}  // namespace zv::app::commands
