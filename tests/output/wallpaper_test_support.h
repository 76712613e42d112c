// Shared helpers of the wallpaper tests: pictures with a colour per region, a log that can be
// read back, shell commands and environment changes undone at the end.
#pragma once

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PatternLayout.hh>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "output/device_renderer.h"
#include "output/wallpaper.h"
#include "output_test_support.h"

namespace orbiscape::testing_support {

// Writes a JPEG of width x height whose pixel (x, y) is colour(x, y), and answers its path.
inline std::string WritePicture(const std::string& path, int width, int height,
                                const std::function<std::uint32_t(int, int)>& colour) {
  Ref<IDeviceRenderer> d = NewDevice(width, height, 32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      reinterpret_cast<std::uint32_t*>(d->GetBits() + y * d->GetStride())[x] = colour(x, y);
  EXPECT_EQ(d->SaveImageFile(path.c_str(), "image/jpeg"), S_OK);
  return path;
}

// The colours of the monitors in the pictures of the virtual desktop below.
inline constexpr std::uint32_t kMonitorColours[] = {0xE02020, 0x20C040, 0x2040E0};

// A picture of the virtual desktop of `monitors` (at most three) in which each monitor's
// rectangle has its colour of kMonitorColours; where monitors overlap the later one's shows.
inline std::string WriteDesktopPicture(const std::string& path, const std::vector<DisplayTarget>& monitors) {
  const DisplayRect desktop = VirtualDesktopRect(monitors);
  return WritePicture(path, desktop.width, desktop.height, [&](int x, int y) {
    std::uint32_t c = 0;
    for (std::size_t i = 0; i < monitors.size() && i < std::size(kMonitorColours); ++i) {
      const DisplayRect& r = monitors[i].rect;
      const int dx = x + desktop.x - r.x, dy = y + desktop.y - r.y;
      if (dx >= 0 && dy >= 0 && dx < r.width && dy < r.height) c = kMonitorColours[i];
    }
    return c;
  });
}

// Colours a JPEG keeps within a few units on flat areas.
inline bool NearColour(std::uint32_t a, std::uint32_t b, int tolerance = 12) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// A log category writing into a string.
class CapturedLog {
 public:
  explicit CapturedLog(const std::string& name) : category_(log4cpp::Category::getInstance(name)) {
    category_.removeAllAppenders();
    auto* appender = new log4cpp::OstreamAppender(name, &out_);
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%p %m");
    appender->setLayout(layout);
    category_.addAppender(appender);
    category_.setPriority(log4cpp::Priority::DEBUG);
  }
  ~CapturedLog() { category_.removeAllAppenders(); }
  log4cpp::Category* get() { return &category_; }
  std::string text() const { return out_.str(); }
  int Count(const std::string& needle) const {
    const std::string t = out_.str();
    int n = 0;
    for (std::size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::ostringstream out_;
  log4cpp::Category& category_;
};

// The standard output of a shell command, its last line end taken off.
inline std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::make_unique<std::string>(old);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::unique_ptr<std::string> old_;
};

// The installer reads back `path` with `placement`.
inline void ExpectReadBack(WallpaperInstaller& installer, const std::string& path, std::int32_t placement) {
  std::string back;
  std::int32_t back_placement = -1;
  EXPECT_EQ(installer.GetCurrentWallpaper(&back, &back_placement, true), S_OK);
  EXPECT_EQ(back, path);
  EXPECT_EQ(back_placement, placement);
}

// What a start recorded as the user's wallpaper.
struct Recorded {
  std::string path;
  std::int32_t placement = -1;
};

// One run between the user's wallpaper and its restore, with the data folder `folder` (ending
// with '/'): an installer from `make` records the user's wallpaper and installs three of our
// pictures spanning the desktop (`picture` writes one under the name it is given), `during`
// looks at the desktop meanwhile; then that installer puts the wallpaper back (a quit), or,
// with `crash`, it ends without doing so and a second one starts, records and restores.
inline Recorded RestoreRoundTrip(const std::function<std::unique_ptr<WallpaperInstaller>()>& make,
                                 const std::string& folder, bool crash,
                                 const std::function<std::string(const std::string&)>& picture,
                                 const std::function<void()>& during = {}) {
  Recorded recorded;
  {
    std::unique_ptr<WallpaperInstaller> first = make();
    EXPECT_EQ(first->RecordUserWallpaper(folder), S_OK);
    first->GetUserWallpaper(&recorded.path, &recorded.placement);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(first->InstallWallpaper(picture(folder + "OrbiscapeWallpaper0000000" + std::to_string(i) + ".JPG"),
                                        kPlacementSpan, true),
                S_OK);
    if (during) during();
    if (!crash) {
      EXPECT_EQ(first->RestoreUserWallpaper(folder), S_OK);
    }
  }
  if (crash) {
    std::unique_ptr<WallpaperInstaller> second = make();
    EXPECT_EQ(second->RecordUserWallpaper(folder), S_OK);
    std::string path;
    second->GetUserWallpaper(&path, nullptr);
    EXPECT_EQ(path, recorded.path) << "the second start took the user's wallpaper from the record";
    EXPECT_EQ(second->RestoreUserWallpaper(folder), S_OK);
  }
  return recorded;
}

}  // namespace orbiscape::testing_support
