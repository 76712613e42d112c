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

}  // namespace orbiscape::testing_support
