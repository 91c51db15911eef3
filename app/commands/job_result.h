// What a command body replies when its blocking job could not be completed: the command's own fallback
// value. A job that failed (rather than being dropped because the application is ending) is written to
// standard error first, so that no error disappears without a trace.
#pragma once

#include <cstdio>
#include <string_view>
#include <utility>

#include "app/runtime.h"

namespace zv::app::commands {

template <class T>
T completed_or(JobResult<T>&& result, T not_completed, std::string_view command) {
  if (result) return std::move(*result);
  switch (result.error().kind) {
    case JobErrorKind::Stopped: break;
    case JobErrorKind::Failed:
      std::fprintf(stderr, "%.*s: the job failed: %s\n", static_cast<int>(command.size()), command.data(),
                   result.error().detail.c_str());
      break;
  }
  return not_completed;
}

}  // namespace zv::app::commands
