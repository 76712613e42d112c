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

TEST(PictureFiles, DeletesOurOlderPicturesOnly) {
  TempFolder folder;
  // Ours: pictures, a monitor's own part, and the temporary files of saves cut short.
  const char* ours[] = {"OrbiscapeWallpaper00000001.JPG", "OrbiscapeWallpaper0000abcd.jpg",
                        "OrbiscapeWallpaper00000004-2.JPG", "OrbiscapeWallpaper00000003.part-Xy12Ab.JPG",
                        "OrbiscapeWallpaper00000005.JPG.part-Xy12Ab.JPG"};
  // Not ours, though some look alike: another program's pictures stay whatever their name.
  const char* theirs[] = {"other.jpg", "Orbiscape Clouds.jpg", "notes.txt", "picture.png", "jpg",
                          "OrbiscapeWallpaper0000ZZZZ.JPG", "OrbiscapeWallpaper000001.JPG",
                          "OrbiscapeWallpaper00000001.JPG.bak", "OrbiscapeWallpaper00000001-.JPG",
                          "MyOrbiscapeWallpaper00000001.JPG", "orbiscapewallpaper00000001.JPG"};
  for (const char* name : ours) WriteBytes(folder.File(name), {1, 2, 3});
  for (const char* name : theirs) WriteBytes(folder.File(name), {1, 2, 3});
  WriteBytes(folder.File("OrbiscapeWallpaper00000002.JPG"), {1});  // on screen
  WriteBytes(folder.File("OrbiscapeWallpaper00000006.JPG"), {1});  // on screen until now
  // Monitors' parts go with their desktop picture: those of a kept one stay (a kept part
  // keeps its whole picture and the other parts), those of a deleted one go.
  const char* kept_parts[] = {"OrbiscapeWallpaper00000002-1.JPG", "OrbiscapeWallpaper00000002-2.JPG",
                              "OrbiscapeWallpaper00000008.JPG", "OrbiscapeWallpaper00000008-1.JPG"};
  for (const char* name : kept_parts) WriteBytes(folder.File(name), {1});
  WriteBytes(folder.File("OrbiscapeWallpaper00000008-2.JPG"), {1});  // on screen: a part
  WriteBytes(folder.File("OrbiscapeWallpaper00000002.JPG.part-Ab12Cd.JPG"), {1});  // a save cut short
  std::filesystem::create_directory(folder.File("OrbiscapeWallpaper00000007.JPG"));
  const std::string keep[] = {folder.File("OrbiscapeWallpaper00000002.JPG"), folder.File("OrbiscapeWallpaper00000006.JPG"),
                              folder.File("OrbiscapeWallpaper00000008-2.JPG")};
  DeletePictureFiles(folder.path() + "/", keep);
  std::set<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(folder.path())) left.insert(e.path().filename().string());
  std::set<std::string> expected(std::begin(theirs), std::end(theirs));
  expected.insert({"OrbiscapeWallpaper00000002.JPG", "OrbiscapeWallpaper00000006.JPG", "OrbiscapeWallpaper00000007.JPG",
                   "OrbiscapeWallpaper00000008-2.JPG"});
  expected.insert(std::begin(kept_parts), std::end(kept_parts));
  EXPECT_EQ(left, expected);
  DeletePictureFiles(folder.path() + "/", {});
  EXPECT_FALSE(std::filesystem::exists(keep[0]));
  EXPECT_TRUE(std::filesystem::exists(folder.File("other.jpg")));
  DeletePictureFiles("", {});
}

}  // namespace
}  // namespace orbiscape
