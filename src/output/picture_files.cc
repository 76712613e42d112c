/*
 * Names the wallpaper picture files and clears old ones out of a data folder. PictureFileName
 * builds a name from 8 uppercase hex digits. IsPictureFileName recognises those names, monitor
 * parts with a dash and digits, and the temporary files of cut-short saves. DeletePictureFiles
 * removes each such regular file unless it is kept or shares a kept file's generation.
 */
#include "output/picture_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output/image.h"

namespace orbiscape {

const char* PictureFileExtension() { return "JPG"; }
const char* PictureMimeType() { return kMimeJpeg; }

std::string PictureFileName(std::uint32_t number) {
  char name[260];
  // Example: number 42 gives "OrbiscapeWallpaper0000002A.JPG".
  std::snprintf(name, sizeof name, "OrbiscapeWallpaper%08X.%s", number, PictureFileExtension());
  return name;
}

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Takes ".part-" and six characters of a temporary name off the front of `rest`.
bool TakeTemporaryMark(std::string_view* rest) {
  constexpr std::string_view kMark = ".part-";
  // The six characters after the mark are counted but not checked.
  if (!StartsWithNoCase(*rest, kMark) || rest->size() < kMark.size() + 6) return false;
  rest->remove_prefix(kMark.size() + 6);
  return true;
}

// The generation a picture file of ours belongs to: its folder and "OrbiscapeWallpaperXXXXXXXX",
// shared by a desktop picture and its monitors' parts; empty for other files and for the
// temporary files of saves cut short.
std::string GenerationOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (!IsPictureFileName(name) || name.find(".part-") != std::string_view::npos) return {};
  // The prefix is 18 characters and the number 8, so the generation is the first 26 characters of
  // the name. For example, "/d/OrbiscapeWallpaper0000002A-1.JPG" gives
  // "/d/OrbiscapeWallpaper0000002A".
  return path.substr(0, path.size() - name.size()) + std::string(name.substr(0, 26));
}

}  // namespace

bool IsPictureFileName(std::string_view name) {
  constexpr std::string_view kPrefix = "OrbiscapeWallpaper";
  // The prefix is matched case-sensitively; only the extension is compared without case.
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() < kPrefix.size() + 8) return false;
  name.remove_prefix(kPrefix.size());
  for (int i = 0; i < 8; ++i)
    if (!IsHex(name[static_cast<std::size_t>(i)])) return false;
  name.remove_prefix(8);
  if (!name.empty() && name.front() == '-') {  // a monitor's own part
    name.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0) return false;
    name.remove_prefix(digits);
  }
  const std::string ext = std::string(".") + PictureFileExtension();
  // NAME.JPG, or a cut-short save's NAME.part-XXXXXX.JPG or NAME.JPG.part-XXXXXX.JPG
  if (StartsWithNoCase(name, ext) && name.size() > ext.size()) name.remove_prefix(ext.size());
  if (name.size() != ext.size()) TakeTemporaryMark(&name);
  return name.size() == ext.size() && StartsWithNoCase(name, ext);
}

void DeletePictureFiles(const std::string& data_folder, std::span<const std::string> keep) {
  if (data_folder.empty()) return;
  DIR* dir = ::opendir(data_folder.c_str());
  if (dir == nullptr) return;
  std::string folder = data_folder;
  // Paths are built as folder, slash and name, so a keep entry matches only when spelled the same
  // way.
  if (folder.back() != '/') folder += '/';
  std::vector<std::string> generations;
  for (const std::string& k : keep)
    if (std::string g = GenerationOf(k); !g.empty()) generations.push_back(std::move(g));
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsPictureFileName(entry->d_name)) continue;
    const std::string path = folder + entry->d_name;
    if (std::find(keep.begin(), keep.end(), path) != keep.end()) continue;
    // Temporary files have no generation, so they are removed unless keep lists them exactly.
    const std::string generation = GenerationOf(path);
    if (!generation.empty() && std::find(generations.begin(), generations.end(), generation) != generations.end())
      continue;
    struct stat st {};
    // lstat skips symlinks and folders rather than following or removing them; a failed unlink is
    // ignored.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace orbiscape
