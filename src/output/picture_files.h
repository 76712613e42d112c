// The wallpaper picture files: their format, their names in the data folder and the
// clean-up of the older ones.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orbiscape {

// The cloud image, which lives beside the pictures and is never deleted with them.
inline constexpr const char* kCloudImageFileName = "Orbiscape Clouds.jpg";

// The extension ("JPG") and MIME type ("image/jpeg") of the pictures.
const char* PictureFileExtension();
const char* PictureMimeType();

// "OrbiscapeWallpaper%08X.%s" with `number` and the extension, cut at 259 characters.
std::string PictureFileName(std::uint32_t number);

// Whether `name` is one of our picture files: "OrbiscapeWallpaper", eight hexadecimal digits,
// optionally "-" and a monitor's number, and the extension (case aside), or the temporary
// file of a save of one that was cut short.
bool IsPictureFileName(std::string_view name);

// Deletes our picture files in `data_folder` (ending with '/') except those whose full path
// is in `keep` (compared exactly) and the rest of their generation: a kept desktop picture
// keeps its monitors' parts ("-N"), a kept part its desktop picture and the other parts. Other programs' files are never touched. Nothing happens
// for an empty folder name; failures to delete are ignored.
void DeletePictureFiles(const std::string& data_folder, std::span<const std::string> keep);

}  // namespace orbiscape
