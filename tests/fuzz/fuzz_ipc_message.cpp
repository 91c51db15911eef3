// The helper reads this frame from any process that passed its caller check; whatever the bytes, the
// decoder must neither crash nor read past them, and a frame it accepts must encode back to itself.
#include <cstdlib>

#include "platform/ipc/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  const auto message = zv::ipc::decode(frame);
  if (!message) return 0;
  const auto again = zv::ipc::encode(*message);
  if (!again || !std::equal(again->begin(), again->end(), frame.begin(), frame.end())) std::abort();
  return 0;
}
