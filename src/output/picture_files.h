// The wallpaper picture files: their format, their names in the data folder and the
// clean-up of the older ones.
#pragma once

#include <cstdint>
#include <string>

namespace orbiscape {

// The cloud image, which lives beside the pictures and is never deleted with them.
inline constexpr const char* kCloudImageFileName = "Orbiscape Clouds.jpg";

// The extension ("JPG") and MIME type ("image/jpeg") of the pictures.
const char* PictureFileExtension();
const char* PictureMimeType();

// "OrbiscapeWallpaper%08X.%s" with `number` and the extension, cut at 259 characters.
std::string PictureFileName(std::uint32_t number);

// Deletes every file in `data_folder` (ending with '/') whose name ends in "." and the
// extension, compared without regard to case, except the cloud image (name compared
// without regard to case) and `installed_wallpaper` (the full path, compared exactly).
// Nothing happens for an empty folder name; failures to delete are ignored.
void DeletePictureFiles(const std::string& data_folder, const std::string& installed_wallpaper);

}  // namespace orbiscape
