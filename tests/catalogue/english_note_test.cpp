/*
 * Checks that english_note returns a note only under the exact key "en": other casings and
 * regional tags give none, and an empty English note is still returned.
 */
#include <gtest/gtest.h>

#include "catalogue/english_note.h"

namespace zv::catalogue {
namespace {

TEST(EnglishNote, OnlyTheExactKeyEn) {
  EXPECT_EQ(english_note(manifest::Notes{{"EN", "upper"}, {"en-GB", "british"}}), std::nullopt);
  EXPECT_EQ(english_note(manifest::Notes{{"de", "x"}, {"en", "Fixes."}}), "Fixes.");
  EXPECT_EQ(english_note(manifest::Notes{{"en", ""}}), "");
  EXPECT_EQ(english_note(manifest::Notes{}), std::nullopt);
}

}  // namespace
}  // namespace zv::catalogue
