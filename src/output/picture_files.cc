#include "output/picture_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "output/image.h"

namespace orbiscape {

const char* PictureFileExtension() { return "JPG"; }
const char* PictureMimeType() { return kMimeJpeg; }

std::string PictureFileName(std::uint32_t number) {
  char name[260];
  std::snprintf(name, sizeof name, "OrbiscapeWallpaper%08X.%s", number, PictureFileExtension());
  return name;
}

void DeletePictureFiles(const std::string& data_folder, const std::string& installed_wallpaper) {
  if (data_folder.empty()) return;
  DIR* dir = ::opendir(data_folder.c_str());
  if (dir == nullptr) return;
  const std::string suffix = std::string(".") + PictureFileExtension();
  std::string folder = data_folder;
  if (folder.back() != '/') folder += '/';
  while (const dirent* entry = ::readdir(dir)) {
    const std::size_t length = std::strlen(entry->d_name);
    if (length < suffix.size() ||
        ::strcasecmp(entry->d_name + length - suffix.size(), suffix.c_str()) != 0)
      continue;
    if (::strcasecmp(entry->d_name, kCloudImageFileName) == 0) continue;
    const std::string path = folder + entry->d_name;
    if (path == installed_wallpaper) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace orbiscape
