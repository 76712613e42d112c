// The search form of a city or country name, by which the atlas's prefix search matches:
// "São Paulo", "Sao Paulo" and "SAO PAULO" all fold to "sao paulo". The rule is the atlas
// builder's (fold_name in data/make_atlas.py), which stores the folded names beside the
// names; the table of folded letters is written by that script.
#pragma once

#include <string>
#include <string_view>

namespace orbiscape {

// `name` (UTF-8) with A-Z in lower case, the Latin letters of the table by their forms
// without marks ("ü" → "u", "ß" → "ss", "Ł" → "l"), combining marks (U+0300-U+036F) left
// out and the apostrophe look-alikes U+2018, U+2019, U+02BB, U+02BC as an apostrophe.
// Every other character, and any byte that is not UTF-8, stays as it is.
std::string FoldName(std::string_view name);

}  // namespace orbiscape
