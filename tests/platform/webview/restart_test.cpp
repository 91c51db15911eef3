// What a restarted instance accepts as the place of its window: only what the restart writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/webview/gtk/restart.h"

namespace zv::webview::gtk {
namespace {

// Each place must come back equal after writing and reading its text.
TEST(RestartPlace, ReadsBackWhatTheRestartWrites) {
  // Covers negative positions, a 1×1 size and the extremes ±32767 that the refusal cases bound
  // from outside.
  for (const WindowPlace& place : {WindowPlace{283, 171, 1032, 576}, WindowPlace{-40, -7, 1, 1},
                                   WindowPlace{0, 0, 1376, 768}, WindowPlace{-32767, 32767, 32767, 32767}}) {
    EXPECT_EQ(read_place_text(place_text(place)), place) << place_text(place);
  }
}

// Only four decimal integers joined by single spaces, with no sign but a leading minus on a
// position and positive sizes, are accepted.
TEST(RestartPlace, RefusesAnyOtherText) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case breaks one rule; 32768 and -32768 sit just past the ends accepted above.
  const Case cases[] = {
      {"empty", ""},
      {"three numbers", "10 20 1032"},
      {"five numbers", "10 20 1032 576 1"},
      {"a line's end", "10 20 1032 576\n"},
      {"a leading space", " 10 20 1032 576"},
      {"two spaces", "10  20 1032 576"},
      {"a tab", "10\t20 1032 576"},
      {"a plus sign", "+10 20 1032 576"},
      {"a negative size", "10 20 -1032 576"},
      {"no width", "10 20 0 576"},
      {"no height", "10 20 1032 0"},
      {"wider than X draws", "10 20 32768 576"},
      {"further left than X reaches", "-32768 20 1032 576"},
      {"a number past int", "10 20 1032 99999999999"},
      {"a fraction", "10.5 20 1032 576"},
      {"hexadecimal", "0x10 20 1032 576"},
      {"a letter after a number", "10 20 1032 576x"},
      {"a NUL inside", std::string("10 20 1032\0 576", 15)},
  };
  // Refusal is std::nullopt, not a clamped or partial place.
  for (const Case& c : cases) {
    EXPECT_EQ(read_place_text(c.text), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace zv::webview::gtk
