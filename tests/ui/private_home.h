// A private home for one test: fresh home, configuration and cache folders, no pictures
// folder, data folder or session bus (so no keyring), and the preference library started on
// them with the general settings loaded. Everything is put back when it goes.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "prefs/folders.h"
#include "prefs/preferences.h"

namespace orbiscape {

class PrivateHome {
 public:
  // `tag` names the folder under /tmp.
  explicit PrivateHome(const std::string& tag) {
    std::string pattern = "/tmp/orb-" + tag + "-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_PICTURES_DIR", "ORBISCAPEDATA",
                             "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::filesystem::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    for (const char* name : {"XDG_PICTURES_DIR", "ORBISCAPEDATA", "DBUS_SESSION_BUS_ADDRESS"}) ::unsetenv(name);
    LibraryStart(PreferencesSubfolder());
    ResetSettingsMigration();
    LoadGeneralSettings();
  }
  ~PrivateHome() {
    LibraryStop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    for (const auto& [name, value] : saved_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace orbiscape
