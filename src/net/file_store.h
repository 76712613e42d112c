// The saving of downloaded files, now ReplaceFile of the toolbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolbox/files.h"

namespace orbiscape {

// ReplaceFile(path, the `length` bytes at `bytes`), kept for the callers not yet moved onto it.
inline int ReplaceFileContents(const std::string& path, const std::uint8_t* bytes, std::size_t length) {
  return ReplaceFile(path, {bytes, length});
}

}  // namespace orbiscape
