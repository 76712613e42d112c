// Saving downloaded files so that a reader never sees a half-written one and a failure
// never costs the last good copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orbiscape {

// Replaces the file at `path` with `bytes`: writes a temporary file ("TMP" and a unique
// suffix) in the same folder, flushes it to the disk, renames it over `path` and flushes
// the folder. On any failure the old file stays as it was and the temporary file is gone.
// Answers 0, -50 for a missing path or buffer, a folder at `path` (EISDIR), or the errno of
// the failed step.
int ReplaceFileContents(const std::string& path, const std::uint8_t* bytes, std::size_t length);

}  // namespace orbiscape
