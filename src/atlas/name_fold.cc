/*
 * Folds a UTF-8 name to its search form in one pass. ASCII bytes are lower-cased directly. Each
 * well-formed multi-byte sequence is decoded and then dropped, turned into an apostrophe, replaced
 * from the generated letter table or copied unchanged. Bytes that do not start a well-formed
 * sequence are copied one at a time, so malformed input never stops the fold.
 */
#include "atlas/name_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace orbiscape {
namespace {

struct FoldedLetter {
  char32_t code;
  const char* form;
};

constexpr FoldedLetter kFoldedLetters[] = {
#include "atlas/name_fold_table.inc"
};

// lower_bound in FoldName needs the table in code order; this check fails the build when the
// included table is not.
static_assert(std::is_sorted(std::begin(kFoldedLetters), std::end(kFoldedLetters),
                             [](const FoldedLetter& a, const FoldedLetter& b) { return a.code < b.code; }));

// Decodes the UTF-8 sequence at `text[*at]`, moving `*at` past it; false (and `*at`
// unchanged) when no well-formed sequence starts there.
bool DecodeUtf8(std::string_view text, std::size_t* at, char32_t* code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  int length;
  char32_t value;
  // C0 and C1 are left out because they could only begin overlong two-byte forms; F5 and above
  // would lead past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return false;
  }
  // Catches a sequence cut short by the end of the text, such as a lone E2 as the last byte.
  if (text.size() - *at < static_cast<std::size_t>(length)) return false;
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(*at + i);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Indexed by length: the three-byte E0 80 80, whose value 0 is below 0x800, is refused.
  if (value < kSmallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
  *at += static_cast<std::size_t>(length);
  *code = value;
  return true;
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const char c = name[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      ++at;
      continue;
    }
    const std::size_t start = at;
    char32_t code = 0;
    if (!DecodeUtf8(name, &at, &code)) {
      // Only the lead byte is copied and skipped; the bytes after it are examined again as starts
      // of their own.
      out += c;
      ++at;
      continue;
    }
    // at already stands past the mark, so leaving it out just means appending nothing.
    if (code >= 0x0300 && code <= 0x036F) continue;  // a combining mark
    if (code == 0x2018 || code == 0x2019 || code == 0x02BB || code == 0x02BC) {
      out += '\'';
      continue;
    }
    const auto* found = std::lower_bound(std::begin(kFoldedLetters), std::end(kFoldedLetters), code,
                                         [](const FoldedLetter& l, char32_t v) { return l.code < v; });
    if (found != std::end(kFoldedLetters) && found->code == code)
      out += found->form;
    else
      out.append(name.substr(start, at - start));
  }
  return out;
}

}  // namespace orbiscape
