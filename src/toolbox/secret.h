// Secrets in memory: text that must not outlive its use.
#pragma once

#include <string.h>  // explicit_bzero

#include <string>

namespace orbiscape {

// Overwrites every unit `text` holds, up to its capacity (so that the tail of a longer earlier
// value goes too), with zeros that the compiler keeps, and empties it.
template <class Char>
void WipeString(std::basic_string<Char>& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size() * sizeof(Char));
  text.clear();
}

}  // namespace orbiscape
