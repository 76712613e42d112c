// Files: the one safe way to replace a file, the one bounded way to read one, and the
// type tests. Every component saves and reads its files through these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolbox/result.h"

namespace orbiscape {

// True for a regular file (links followed).
bool IsFile(const std::string& path);
// True for a folder (links followed).
bool IsFolder(const std::string& path);

struct ReplaceOptions {
  mode_t mode = 0644;  // permissions of the new file
  // The temporary file's name is the target's with ".part-XXXXXX" before this suffix; an
  // extension kept here lets a cleanup that goes by extension find a leftover too.
  std::string temp_suffix;
};

// Replaces the file at `path` with `bytes` so that a reader sees the old file or the whole
// new one, never a part: a temporary file in the same folder, flushed to the disk, renamed
// over `path`, then the folder flushed. On failure the old file stays as it was and the
// temporary file is gone. Answers S_OK, kErrParam for an empty path, or the failed step's
// system error (EISDIR when `path` is a folder).
HRESULT ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    const ReplaceOptions& options = {});

// Reads the whole of the regular file at `path` into `bytes`, refusing before any read one
// larger than `max_bytes` (EFBIG). Answers S_OK or a system error: EISDIR for a folder,
// EINVAL for anything else that is not a regular file (a FIFO is never waited on).
HRESULT ReadFile(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>* bytes);

// Reads the last `count` bytes of the regular file at `path` (fewer when it is shorter) and
// its size, without reading the rest. Answers as ReadFile.
HRESULT ReadFileTail(const std::string& path, std::size_t count, std::vector<std::uint8_t>* bytes,
                     std::uint64_t* size);

}  // namespace orbiscape
