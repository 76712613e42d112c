// The search form of names: the same cases as the atlas builder's test (test_make_atlas.py),
// and text that is not UTF-8, which passes through byte for byte.
#include "atlas/name_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace orbiscape {
namespace {

TEST(FoldName, Cases) {
  struct Case {
    std::string name, folded;
  };
  const Case cases[] = {
      {"São Paulo", "sao paulo"},
      {"Zürich", "zurich"},
      {"Québec", "quebec"},
      {"SÃO TOMÉ", "sao tome"},
      {"Łódź", "lodz"},
      {"Hà Nội", "ha noi"},
      {"Ærøskøbing", "aeroskobing"},
      {"Gießen", "giessen"},
      {"Gəncə", "gence"},
      {"Saint-Étienne", "saint-etienne"},
      {"ǅemal", "dzemal"},
      {"Sa\xCC\x83o", "sao"},                 // a combining tilde is left out
      {"Nuku\xE2\x80\x99" "alofa", "nuku'alofa"},  // typographic apostrophe
      {"Hawai\xCA\xBBi", "hawai'i"},           // ʻokina
      {"Москва", "Москва"},                    // beyond Latin: as it is
      {"×÷", "×÷"},                            // not letters
      {"St John_s", "st john_s"},
      {"", ""},
      // Not UTF-8: each byte as it is, the letters around it folded.
      {"A\xFF" "B", "a\xFF" "b"},
      {"\xC3", "\xC3"},                        // cut short
      {"\xC3Z", "\xC3z"},
      {"\xC0\xAF", "\xC0\xAF"},                // overlong
      {"\xED\xA0\x80", "\xED\xA0\x80"},        // a surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FoldName(c.name), c.folded);
  }
}

}  // namespace
}  // namespace orbiscape
