#include "output/picture_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "output_test_support.h"

namespace orbiscape {
namespace {

using testing_support::TempFolder;
using testing_support::WriteBytes;

TEST(PictureFiles, NameAndFormat) {
  EXPECT_STREQ(PictureFileExtension(), "JPG");
  EXPECT_STREQ(PictureMimeType(), "image/jpeg");
  EXPECT_EQ(PictureFileName(0xABC), "OrbiscapeWallpaper00000ABC.JPG");
  EXPECT_EQ(PictureFileName(0xFFFFFFFFu), "OrbiscapeWallpaperFFFFFFFF.JPG");
  EXPECT_EQ(PictureFileName(0), "OrbiscapeWallpaper00000000.JPG");
}

TEST(PictureFiles, DeletesOlderPicturesOnly) {
  TempFolder folder;
  // A save cut short leaves its temporary file, which has the extension too.
  for (const char* name : {"OrbiscapeWallpaper00000001.JPG", "OrbiscapeWallpaper00000002.JPG", "other.jpg",
                           "OrbiscapeWallpaper00000003.part-Xy12Ab.JPG",
                           "Orbiscape Clouds.jpg", "notes.txt", "picture.png", "jpg"})
    WriteBytes(folder.File(name), {1, 2, 3});
  std::filesystem::create_directory(folder.File("album.jpg"));
  const std::string installed = folder.File("OrbiscapeWallpaper00000002.JPG");
  DeletePictureFiles(folder.path() + "/", installed);
  std::set<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(folder.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"OrbiscapeWallpaper00000002.JPG", "Orbiscape Clouds.jpg", "notes.txt",
                                         "picture.png", "jpg", "album.jpg"}));
  // The cloud image is kept whatever the case of its name; an empty folder does nothing.
  WriteBytes(folder.File("ORBISCAPE CLOUDS.JPG"), {1});
  DeletePictureFiles(folder.path() + "/", "");
  EXPECT_TRUE(std::filesystem::exists(folder.File("ORBISCAPE CLOUDS.JPG")));
  EXPECT_FALSE(std::filesystem::exists(installed));
  DeletePictureFiles("", "");
}

}  // namespace
}  // namespace orbiscape
