#include "prefs/preferences.h"
#include "prefs/secret_store.h"
#include "toolbox/folders.h"
#include "toolbox/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <thread>

namespace orbiscape {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Contains(const std::vector<std::uint8_t>& hay, const std::u16string& needle) {
  std::vector<std::uint8_t> n;
  for (char16_t u : needle) n.insert(n.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)});
  return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
}

CityRecord City(const char* name, std::uint32_t lat, std::uint32_t lon) {
  CityRecord r{};
  SetFieldText(r.city, name);
  SetFieldText(r.country, "Testland");
  r.latitude = lat;
  r.longitude = lon;
  return r;
}

// The session bus the process was started with (tests run without one unless they ask).
const std::string& SessionBus() {
  static const std::string bus = [] {
    const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return std::string(b ? b : "");
  }();
  return bus;
}

// Every test gets fresh home, configuration, cache and temporary folders, and no Secret
// Service. Nothing may be written into the temporary folder.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionBus();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    char pattern[] = "/tmp/orb-prefs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "home");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR", "ORBISCAPEDATA"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::unsetenv("ORBISCAPEDATA");
    LibraryStart(PreferencesSubfolder());
    LoadGeneralSettings();  // the process-wide settings back to their defaults
    ResetSettingsMigration();
    fs::remove_all(root_ / "config");
    ASSERT_EQ(CreateMainPrefs(prefs_.Put()), S_OK);
    ASSERT_EQ(prefs_->Init(), S_OK);
  }
  void TearDown() override {
    PreferencesAppSynchronize(StringConstant(kPrefsDomain));
    prefs_.Reset();
    LibraryStop();
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "written into the shared temporary folder";
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (!SessionBus().empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", SessionBus().c_str(), 1);
    for (const auto& [name, value] : saved_env_)
      value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  fs::path PrefsFolder() const { return root_ / "config/Quillfern/Orbiscape/5.1"; }
  fs::path PrefsFile() const { return PrefsFolder() / "com.quillfern.orbiscape3"; }

  // The serialised form of top-level entry `key` of the preference file ("" when absent).
  std::vector<std::uint8_t> StoredEntry(const char* key) {
    CFHolder<__CFString> k(StringCreateWithUtf8(nullptr, key));
    CFHolder<CFBase> v(PreferencesCopyAppValue(k.get(), StringConstant(kPrefsDomain)));
    std::vector<std::uint8_t> out;
    if (v) SerializeToBytes(v.get(), out);
    return out;
  }

  // Writes a preference file whose "GeneralPrefs" is built by `fill`.
  template <class Fill>
  void WriteGeneralPrefs(const fs::path& file, Fill fill) {
    CFHolder<__CFDictionary> top(DictionaryCreateMutable(nullptr));
    CFHolder<__CFDictionary> general(DictionaryCreateMutable(nullptr));
    fill(general.get());
    CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, kGeneralPrefsKey));
    DictionarySetValue(top.get(), key.get(), general.get());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(SerializeToBytes(top.get(), bytes));
    WriteBytes(file, bytes);
  }

  fs::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
  Ref<IMainPrefs> prefs_;
};

fs::perms Permissions(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

TEST_F(PreferencesTest, Folders) {
  EXPECT_EQ(PreferencesSubfolder(), "Quillfern/Orbiscape/5.1/");
  EXPECT_EQ(PreferencesFolder(), PrefsFolder().string() + "/");
  std::ofstream(root_ / "a-file") << "x";  // a configuration home that cannot hold folders
  struct Row {
    const char* what;
    const char* data;    // $ORBISCAPEDATA below root_ (nullptr: unset)
    const char* config;  // $XDG_CONFIG_HOME below root_
    const char* cache;   // $XDG_CACHE_HOME below root_ (nullptr: unset, $HOME/.cache)
    const char* home;    // $HOME below root_ (nullptr: unset)
    const char* folder;  // the data folder below root_, with its final '/' ("": none)
  };
  const Row rows[] = {
      {"the preferences folder, made first", nullptr, "config", "cache", "home",
       "config/Quillfern/Orbiscape/5.1/"},
      {"ORBISCAPEDATA moves it", "data", "config", "cache", "home", "data/"},
      {"no preferences folder: the user's cache folder", nullptr, "a-file/config", "cache",
       "home", "cache/orbiscape/"},
      {"... in the home folder", nullptr, "a-file/config", nullptr, "home",
       "home/.cache/orbiscape/"},
      {"no folder of the user's own at all", nullptr, "a-file/config", nullptr, nullptr, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(root_ / "config");
    fs::remove_all(root_ / "cache");
    fs::remove_all(root_ / "home/.cache");
    auto set = [&](const char* name, const char* below) {
      below ? ::setenv(name, (root_ / below).c_str(), 1) : ::unsetenv(name);
    };
    set("ORBISCAPEDATA", r.data);
    set("XDG_CONFIG_HOME", r.config);
    set("XDG_CACHE_HOME", r.cache);
    set("HOME", r.home);
    const std::string expected = *r.folder ? (root_ / r.folder).string() : "";
    EXPECT_EQ(GetDataFolder(), expected);
    // Every level made for it is the user's alone.
    if (*r.folder && !r.data) {
      for (fs::path p = root_ / r.folder; p.parent_path() != root_; p = p.parent_path()) {
        if (p.filename().empty()) continue;
        EXPECT_EQ(Permissions(p), fs::perms::owner_all) << p;
      }
    }
  }
  ::setenv("ORBISCAPEDATA", (root_ / "data").c_str(), 1);
  char small[8];
  EXPECT_FALSE(GetDataFolder(small, sizeof small));
  EXPECT_EQ(std::string(small), (root_ / "data").string().substr(0, 7));
  ::unsetenv("ORBISCAPEDATA");
}

// The user's cache folder is used only when it is the user's own, and is closed to others.
TEST_F(PreferencesTest, CacheFolderIsPrivate) {
  const fs::path cache = root_ / "cache/orbiscape";
  fs::create_directories(cache);
  fs::permissions(cache, fs::perms::all);
  EXPECT_EQ(UserCacheFolder(), cache.string() + "/");
  EXPECT_EQ(Permissions(cache), fs::perms::owner_all);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(cache.c_str(), 12345, 12345), 0);  // another user's
    EXPECT_EQ(UserCacheFolder(), "");
  }
  fs::remove_all(cache);
  fs::create_directory_symlink(root_ / "tmp", cache);  // a link to a shared folder
  EXPECT_EQ(UserCacheFolder(), "");
}

// A first run in a fresh home folder: the settings, the log and the data go into the
// user's own folders, private to the user; nothing anywhere else.
TEST_F(PreferencesTest, FirstRunWritesOnlyIntoTheUsersFolders) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  const fs::path home = root_ / "home";
  // As the program starts: the log first, in the data folder, then the settings.
  const std::string data = GetDataFolder();
  EXPECT_EQ(data, (home / ".config/Quillfern/Orbiscape/5.1").string() + "/");
  SetUpLog(data);
  ORB_LOG_ERROR(log4cpp::Category::getInstance("main"), "Test", "first run\n");
  ShutDownLog();
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  std::ofstream(data + "Orbiscape Clouds.jpg") << "clouds";
  prefs_->SetCurrentTab(1);
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  ASSERT_EQ(WriteDisplaySettings(DefaultDisplaySettings(1), 1), S_OK);
  EXPECT_EQ(UserCacheFolder(), (home / ".cache/orbiscape").string() + "/");

  std::vector<fs::path> outside;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    const fs::path relative = fs::relative(e.path(), root_);
    if (*relative.begin() != "home" && relative != "tmp") outside.push_back(relative);
    if (e.is_directory() && relative != "home" && relative != "tmp") {
      EXPECT_EQ(Permissions(e.path()), fs::perms::owner_all) << relative;
    }
  }
  EXPECT_TRUE(outside.empty()) << outside.front();
  EXPECT_TRUE(fs::is_regular_file(data + "Orbiscape.log"));
  EXPECT_EQ(Permissions(PreferencesFilePath(kPrefsDomain)), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PreferencesTest, FreshMachineLoadsDefaults) {
  prefs_->SetCurrentTab(3);  // left over from an earlier load in this process
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  EXPECT_TRUE(fs::is_directory(PrefsFolder()));  // made on first use
  EXPECT_FALSE(fs::exists(PrefsFile()));          // nothing written by a load
  CityRecord home{};
  prefs_->GetHomeLocation(&home);
  EXPECT_EQ(home, LondonCityRecord());
  EXPECT_EQ(prefs_->GetCurrentTab(), 0);
  EXPECT_FALSE(prefs_->GetLocalDSTActive());
  EXPECT_TRUE(prefs_->GetFirstRun());
  EXPECT_FALSE(prefs_->GetMultimonitorSupport());
  EXPECT_TRUE(prefs_->GetNotActiveDesktop());
  EXPECT_TRUE(prefs_->GetShowTrayIcon());
  EXPECT_TRUE(prefs_->GetMapRestore());
  EXPECT_FALSE(prefs_->GetMapDistribute());
  EXPECT_TRUE(prefs_->GetEnableCloudImage());
  ProxySettings proxy;
  prefs_->GetProxySettings(&proxy);
  EXPECT_EQ(proxy, ProxySettings());
  std::vector<CityRecord> favorites{City("x", 0, 0)};
  prefs_->GetFavorites(&favorites);
  EXPECT_TRUE(favorites.empty());
}

TEST_F(PreferencesTest, SaveAndLoadRoundTrip) {
  const std::vector<CityRecord> favorites = {City("Alpha", 0x00010203, 0x80040506),
                                             City("Beta", 0x80070809, 0x000A0B0C)};
  const CityRecord home = City("Home", 0x00300000, 0x00050000);
  ProxySettings proxy;
  proxy.enabled = true;
  proxy.use_system_settings = false;
  proxy.address = "proxy.example";
  proxy.port = 3128;
  proxy.requires_auth = true;
  proxy.user_name = "jo";
  proxy.password = "s\xC3\xA9same-1";
  proxy.remember_password = true;
  prefs_->Lock();
  prefs_->SetFavorites(favorites);
  prefs_->SetHomeLocation(home);
  prefs_->SetLocalDSTActive(true);
  prefs_->SetFirstRun(false);
  prefs_->SetCurrentTab(2);
  prefs_->SetMultimonitorSupport(true);
  prefs_->SetNotActiveDesktop(false);
  prefs_->SetShowTrayIcon(false);
  prefs_->SetMapRestore(false);
  prefs_->SetMapDistribute(true);
  prefs_->SetEnableCloudImage(false);
  prefs_->SetProxySettings(proxy);
  prefs_->Unlock();
  ASSERT_EQ(SaveGeneralSettings(), S_OK);

  // The file: a dictionary holding "GeneralPrefs", private to the user, no temporary left.
  std::vector<std::uint8_t> bytes = ReadBytes(PrefsFile());
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x74, 0x63, 0x69, 0x64}));
  EXPECT_TRUE(Contains(bytes, u"GeneralPrefs"));
  EXPECT_TRUE(Contains(bytes, u"InactiveSession"));
  EXPECT_FALSE(Contains(bytes, u"s\u00e9same-1"));  // the password is not in the clear
  EXPECT_EQ(fs::status(PrefsFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(PrefsFile().string() + ".bak"));

  // Scramble the in-memory copy (the favourites are written as they are set), then load it
  // back.
  prefs_->Lock();
  prefs_->SetProxySettings(ProxySettings());
  prefs_->SetCurrentTab(0);
  prefs_->Unlock();
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  std::vector<CityRecord> got_favorites;
  prefs_->GetFavorites(&got_favorites);
  EXPECT_EQ(got_favorites, favorites);
  CityRecord got_home{};
  prefs_->GetHomeLocation(&got_home);
  EXPECT_EQ(got_home, home);
  EXPECT_FALSE(prefs_->GetLocalDSTActive());
  EXPECT_FALSE(prefs_->GetFirstRun());
  EXPECT_EQ(prefs_->GetCurrentTab(), 2);
  EXPECT_TRUE(prefs_->GetMultimonitorSupport());
  EXPECT_TRUE(prefs_->GetNotActiveDesktop());  // forced after loading: the desktop's interface first
  EXPECT_FALSE(prefs_->GetShowTrayIcon());
  EXPECT_FALSE(prefs_->GetMapRestore());
  EXPECT_TRUE(prefs_->GetMapDistribute());
  EXPECT_FALSE(prefs_->GetEnableCloudImage());
  ProxySettings got_proxy;
  prefs_->GetProxySettings(&got_proxy);
  EXPECT_EQ(got_proxy, proxy);
}

// A monitor's dictionary holds the keys and kinds of values that earlier files hold, byte for
// byte: booleans, 16-bit numbers (MapCenter too), 64-bit floats, an 8-bit character number,
// a string and a 100-byte city record; the device name is never written.
TEST_F(PreferencesTest, StoredDisplayForm) {
  DisplaySettings s = DefaultDisplaySettings(1);
  s.MapCenter = 0x8001;
  s.MapZoom = 1.5;
  s.MapUserBackground = "/pictures/sky.jpg";
  s.MapBackgroundStyle = kBackgroundStretchFit;
  ASSERT_EQ(WriteDisplaySettings(s, 1), S_OK);

  CFHolder<__CFDictionary> expected(DictionaryCreateMutable(nullptr));
  CFDictionaryRef d = expected.get();
  auto number = [&](const char* key, std::int32_t kind, const void* value) {
    CFHolder<__CFString> k(StringCreateWithUtf8(nullptr, key));
    CFHolder<CFBase> v(NumberCreate(nullptr, kind, value));
    DictionarySetValue(d, k.get(), v.get());
  };
  auto flag = [&](const char* key, bool value) {
    CFHolder<__CFString> k(StringCreateWithUtf8(nullptr, key));
    DictionarySetValue(d, k.get(), value ? BooleanTrue() : BooleanFalse());
  };
  const std::int16_t one = 1, five = 5, center = static_cast<std::int16_t>(0x8001);
  const double zoom = 1.5, hundred = 100.0;
  const std::uint8_t style = 6;
  flag("MapActive", true);
  flag("MapShowClouds", false);
  number("MapGraphic", kCFNumberSInt16Type, &one);
  number("MapShading", kCFNumberSInt16Type, &one);
  number("MapProjection", kCFNumberSInt16Type, &one);
  number("MapCenter", kCFNumberSInt16Type, &center);
  number("MapZoom", kCFNumberFloat64Type, &zoom);
  number("Contrast", kCFNumberFloat64Type, &hundred);
  number("MapCloudIntensity", kCFNumberFloat64Type, &hundred);
  flag("MapInvert", false);
  number("UpdateFrequency", kCFNumberSInt16Type, &five);
  flag("MapOverlay", false);
  flag("MapWinDesktopPicture", true);
  CFHolder<__CFString> k(StringCreateWithUtf8(nullptr, "MapUserBackground"));
  CFHolder<CFBase> path(StringCreateWithUtf8(nullptr, "/pictures/sky.jpg"));
  DictionarySetValue(d, k.get(), path.get());
  number("MapBackgroundStyle", kCFNumberCharType, &style);
  CityRecordBytes london = EncodeCityRecord(LondonCityRecord());
  SetDataValue(d, "CenterLocation", london.data(), london.size());
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(SerializeToBytes(d, bytes));
  EXPECT_EQ(StoredEntry("Display 1"), bytes);
}

TEST_F(PreferencesTest, StoredKeyForms) {
  prefs_->Lock();
  prefs_->SetShowTrayIcon(false);
  prefs_->SetLocalDSTActive(true);
  prefs_->SetFavorites({City("Only", 0, 0)});
  prefs_->Unlock();
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  prefs_->Lock();
  prefs_->SetFavorites({});
  prefs_->Unlock();
  ASSERT_EQ(SaveGeneralSettings(), S_OK);

  CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, kGeneralPrefsKey));
  CFHolder<CFBase> stored(PreferencesCopyAppValue(key.get(), StringConstant(kPrefsDomain)));
  auto* general = CFCast<__CFDictionary>(stored.get());
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(GetBooleanValue(general, "HideTrayIcon", false));  // the negation of the tray flag
  EXPECT_FALSE(GetBooleanValue(general, "LocalDSTActive", true));  // always written as false
  // An empty favourites list removes the key instead of storing empty data.
  CFHolder<__CFString> fav(StringCreateWithUtf8(nullptr, "FavoritesList"));
  EXPECT_EQ(DictionaryGetValue(general, fav.get()), nullptr);
  std::int16_t tab = -1;
  CFHolder<__CFString> tab_key(StringCreateWithUtf8(nullptr, "CurrentTab"));
  auto* tab_number = CFCast<__CFNumber>(DictionaryGetValue(general, tab_key.get()));
  ASSERT_NE(tab_number, nullptr);
  EXPECT_EQ(NumberGetKind(tab_number), kCFNumberSInt16Type);
  NumberGetValue(tab_number, kCFNumberSInt16Type, &tab);
  EXPECT_EQ(tab, 0);
}

// Clearing "Remember password" removes the stored copy; a set flag with no password held
// (the keyring was out of reach when loading) leaves it alone.
TEST_F(PreferencesTest, RememberFlagDecidesTheStoredPassword) {
  struct Row {
    const char* what;
    bool remember;
    std::optional<std::string> password;
    bool stored;  // "InactiveSession" is in the file afterwards
    std::optional<std::string> loaded;
  };
  const Row rows[] = {
      {"cleared flag", false, "second", false, std::nullopt},
      {"cleared flag, no password", false, std::nullopt, false, std::nullopt},
      {"set flag, no password held", true, std::nullopt, true, "first"},
      {"set flag, a new password", true, "second", true, "second"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ProxySettings proxy;
    proxy.password = "first";
    proxy.remember_password = true;
    prefs_->SetProxySettings(proxy);
    ASSERT_EQ(SaveGeneralSettings(), S_OK);
    ASSERT_TRUE(Contains(ReadBytes(PrefsFile()), u"InactiveSession"));
    proxy.password = r.password;
    proxy.remember_password = r.remember;
    prefs_->SetProxySettings(proxy);
    ASSERT_EQ(SaveGeneralSettings(), S_OK);
    EXPECT_EQ(Contains(ReadBytes(PrefsFile()), u"InactiveSession"), r.stored);
    ASSERT_EQ(LoadGeneralSettings(), S_OK);
    ProxySettings got;
    prefs_->GetProxySettings(&got);
    EXPECT_EQ(got.password, r.loaded);
  }
}

// A record overwrites its password before letting go of it: destroyed, or assigned over
// (here with one too long for the record's own buffer, so the string moves to the heap).
TEST(ProxySettingsRecord, PasswordIsWipedWhenLetGo) {
  const std::string secret = "Qz7!kP3#wX9@";  // short enough to live inside the record
  // Any four characters of it in a row (part of the record's buffer is reused for other
  // values when the string moves to the heap).
  auto holds = [&](const unsigned char* bytes) {
    for (std::size_t i = 0; i + 4 <= secret.size(); ++i) {
      if (std::search(bytes, bytes + sizeof(ProxySettings), secret.begin() + i,
                      secret.begin() + i + 4) != bytes + sizeof(ProxySettings))
        return true;
    }
    return false;
  };
  alignas(ProxySettings) unsigned char storage[sizeof(ProxySettings)];
  auto* record = new (storage) ProxySettings;
  record->password = secret;
  ASSERT_TRUE(holds(storage));
  record->~ProxySettings();
  EXPECT_FALSE(holds(storage)) << "destroyed";

  record = new (storage) ProxySettings;
  record->password = secret;
  ProxySettings longer;
  longer.password = std::string(64, 'x');
  *record = longer;
  EXPECT_FALSE(holds(storage)) << "assigned over";
  record->~ProxySettings();
}

TEST_F(PreferencesTest, ShortHomeLocationKeepsLondonTail) {
  CityRecordBytes london = EncodeCityRecord(LondonCityRecord());
  std::vector<std::uint8_t> half(50, 'Z');
  half[49] = 0;
  WriteGeneralPrefs(PrefsFile(), [&](CFDictionaryRef d) {
    SetDataValue(d, "Home Location", half.data(), half.size());
  });
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  CityRecord home{};
  prefs_->GetHomeLocation(&home);
  CityRecordBytes got = EncodeCityRecord(home);
  EXPECT_TRUE(std::equal(half.begin(), half.end(), got.begin()));
  EXPECT_TRUE(std::equal(london.begin() + 50, london.end(), got.begin() + 50));
}

TEST_F(PreferencesTest, DisplaySettingsDefaultsAndRoundTrip) {
  DisplaySettings fresh;
  fresh.MapZoom = 9;
  ASSERT_EQ(ReadDisplaySettings(&fresh, 3), S_OK);
  EXPECT_EQ(fresh, DefaultDisplaySettings(3));

  DisplaySettings s = DefaultDisplaySettings(1);
  s.MapActive = false;
  s.MapShowClouds = true;
  s.MapGraphic = 3;
  s.MapShading = 7;
  s.MapProjection = 13;
  s.MapCenter = 0x8002;
  s.MapZoom = 2.35;
  s.Contrast = 150;
  s.MapCloudIntensity = 40;
  s.MapInvert = true;
  s.UpdateFrequency = 15;
  s.MapOverlay = true;
  s.MapWinDesktopPicture = false;
  s.MapUserBackground = "/home/jo/Pictures/st\xC3\xA4rne.jpg";
  s.MapBackgroundStyle = 6;
  s.CenterLocation = City("Centre", 0x00100000, 0x80200000);
  ASSERT_EQ(WriteDisplaySettings(s, 1), S_OK);
  DisplaySettings got;
  ASSERT_EQ(ReadDisplaySettings(&got, 1), S_OK);
  EXPECT_EQ(got, s);
  // The same through a preference file named by a tool.
  DisplaySettings from_file;
  ASSERT_EQ(ReadDisplaySettingsFromFile(PrefsFile(), 1, &from_file), S_OK);
  EXPECT_EQ(from_file, s);
  ASSERT_EQ(ReadDisplaySettingsFromFile(PrefsFile(), 2, &from_file), S_OK);
  EXPECT_EQ(from_file, DefaultDisplaySettings(2));
  EXPECT_EQ(ReadDisplaySettingsFromFile((root_ / "missing").string(), 1, &from_file), E_FAIL);
}

TEST_F(PreferencesTest, WritingOneMonitorLeavesTheOthers) {
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  DisplaySettings one = DefaultDisplaySettings(1);
  one.MapProjection = 8;
  ASSERT_EQ(WriteDisplaySettings(one, 1), S_OK);
  const auto general = StoredEntry("GeneralPrefs");
  const auto display1 = StoredEntry("Display 1");
  ASSERT_FALSE(general.empty());
  ASSERT_FALSE(display1.empty());
  DisplaySettings two = DefaultDisplaySettings(2);
  two.MapZoom = 3.0;
  ASSERT_EQ(WriteDisplaySettings(two, 2), S_OK);
  EXPECT_EQ(StoredEntry("GeneralPrefs"), general);
  EXPECT_EQ(StoredEntry("Display 1"), display1);
  DisplaySettings got;
  ReadDisplaySettings(&got, 2);
  EXPECT_EQ(got.MapZoom, 3.0);
}

// Stored values of other kinds: numbers for flags count, anything else falls back; keys the
// record does not write are kept.
TEST_F(PreferencesTest, DisplayValuesOfOtherKinds) {
  CFHolder<__CFDictionary> top(DictionaryCreateMutable(nullptr));
  CFHolder<__CFDictionary> display(DictionaryCreateMutable(nullptr));
  CFDictionaryRef d = display.get();
  std::int32_t zero = 0;
  double tab = 7.9;
  SetNumberValue(d, "MapActive", kCFNumberSInt32Type, &zero);  // a number for a flag
  SetStringValue(d, "MapZoom", "2.0");                         // a string for a number
  SetNumberValue(d, "UpdateFrequency", kCFNumberFloat64Type, &tab);  // truncated to 7
  SetBooleanValue(d, "MapGraphic", true);                      // a flag for a number
  SetStringValue(d, "DisplayDeviceName", "\\\\.\\DISPLAY9-with-a-very-long-name-beyond-31");
  CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, "Display 1"));
  DictionarySetValue(top.get(), key.get(), d);
  std::vector<std::uint8_t> bytes;
  SerializeToBytes(top.get(), bytes);
  WriteBytes(PrefsFile(), bytes);

  DisplaySettings got;
  ASSERT_EQ(ReadDisplaySettings(&got, 1), S_OK);
  EXPECT_FALSE(got.MapActive);
  EXPECT_EQ(got.MapZoom, 1.0);
  EXPECT_EQ(got.UpdateFrequency, 7);
  EXPECT_EQ(got.MapGraphic, 1);
  EXPECT_EQ(got.DisplayDeviceName.size(), 31u);  // cut to the field's capacity less one
  ASSERT_EQ(WriteDisplaySettings(got, 1), S_OK);
  DisplaySettings again;
  ReadDisplaySettings(&again, 1);
  EXPECT_EQ(again.DisplayDeviceName, got.DisplayDeviceName);  // kept, never written
}

TEST_F(PreferencesTest, DamagedFilesReadAsNothing) {
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {},
      {0x74, 0x63, 0x69},
      {'l', 'i', 's', 't', 0, 0, 0, 0},                          // not a dictionary code
      {0x74, 0x63, 0x69, 0x64, 5, 0, 0, 0, 0x72, 0x61, 0x68},    // cut short
  };
  for (const auto& bytes : damaged) {
    WriteBytes(PrefsFile(), bytes);
    ASSERT_EQ(LoadGeneralSettings(), S_OK);
    EXPECT_EQ(prefs_->GetCurrentTab(), 0);
    DisplaySettings got;
    ReadDisplaySettings(&got, 1);
    EXPECT_EQ(got, DefaultDisplaySettings(1));
  }
  // The next save replaces the damaged file with a good one.
  prefs_->SetCurrentTab(4);
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  prefs_->SetCurrentTab(0);
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  EXPECT_EQ(prefs_->GetCurrentTab(), 4);
}

TEST_F(PreferencesTest, CfgNameIsUsedWhenPresent) {
  const fs::path cfg = PrefsFile().string() + ".cfg";
  WriteGeneralPrefs(cfg, [](CFDictionaryRef d) {
    std::int16_t tab = 5;
    SetNumberValue(d, "CurrentTab", kCFNumberSInt16Type, &tab);
  });
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  EXPECT_EQ(prefs_->GetCurrentTab(), 5);
  prefs_->SetCurrentTab(6);
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  EXPECT_FALSE(fs::exists(PrefsFile()));
  EXPECT_EQ(PreferencesFilePath(kPrefsDomain), cfg.string());
  prefs_->SetCurrentTab(0);
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  EXPECT_EQ(prefs_->GetCurrentTab(), 6);
}

// A failed write leaves the previous file, is reported, and blocks writes until synchronised.
// The write is made to fail by a file size limit below the file's size.
TEST_F(PreferencesTest, FailedWriteIsReportedAndKeepsTheOldFile) {
  ProxySettings proxy;
  proxy.address = std::string(4000, 'p');  // a file of some 8 kB
  prefs_->SetProxySettings(proxy);
  prefs_->SetCurrentTab(1);
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  const auto before = ReadBytes(PrefsFile());
  ASSERT_GT(before.size(), 8000u);
  fs::create_directories(root_ / "log");
  SetUpLog((root_ / "log").string() + "/");

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  prefs_->SetCurrentTab(2);
  const HRESULT failed = SaveGeneralSettings();
  CFStringRef domain = StringConstant(kPrefsDomain);
  CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, "Other"));
  PreferencesSetAppValue(key.get(), BooleanTrue(), domain);  // fails
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ShutDownLog();

  EXPECT_EQ(failed, E_FAIL);
  EXPECT_EQ(ReadBytes(PrefsFile()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(PrefsFolder()), fs::directory_iterator()), 1)
      << "a temporary file was left";
  const auto log = ReadBytes(root_ / "log" / "Orbiscape.log");
  EXPECT_NE(std::string(log.begin(), log.end()).find("Cannot write the preference file"),
            std::string::npos);

  PreferencesSetAppValue(key.get(), BooleanTrue(), domain);  // skipped: not yet synchronised
  EXPECT_EQ(ReadBytes(PrefsFile()), before);
  EXPECT_FALSE(PreferencesAppSynchronize(domain));
  PreferencesSetAppValue(key.get(), BooleanTrue(), domain);
  EXPECT_TRUE(PreferencesAppSynchronize(domain));
  CFHolder<CFBase> value(PreferencesCopyAppValue(key.get(), domain));
  EXPECT_EQ(value.get(), BooleanTrue());
}

TEST_F(PreferencesTest, NoConfigurationHomeFailsWrites) {
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  ::unsetenv("HOME");
  EXPECT_EQ(PreferencesFolder(), "");
  EXPECT_EQ(SaveGeneralSettings(), E_FAIL);
  EXPECT_EQ(LoadGeneralSettings(), S_OK);
  ::setenv("HOME", home.c_str(), 1);
}

TEST_F(PreferencesTest, DataFolderVariableLeavesPreferencesInPlace) {
  ::setenv("ORBISCAPEDATA", (root_ / "data").c_str(), 1);
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  EXPECT_TRUE(fs::exists(PrefsFile()));
  EXPECT_FALSE(fs::exists(root_ / "data" / "com.quillfern.orbiscape3"));
  EXPECT_EQ(GetDataFolder(), (root_ / "data").string() + "/");
}

// Settings of version 5.0, else 4.6, are copied over once when there are none.
TEST_F(PreferencesTest, MigratesEarlierVersions) {
  struct Case {
    const char* version;
    std::int16_t tab;
  };
  for (const Case& c : {Case{"5.0", 7}, Case{"4.6", 8}}) {
    SCOPED_TRACE(c.version);
    fs::remove_all(root_ / "config");
    ResetSettingsMigration();
    const fs::path old = root_ / "config/Quillfern/Orbiscape" / c.version;
    WriteGeneralPrefs(old / "com.quillfern.orbiscape3", [&](CFDictionaryRef d) {
      SetNumberValue(d, "CurrentTab", kCFNumberSInt16Type, &c.tab);
    });
    WriteBytes(old / "Orbiscape Clouds.jpg", {1, 2, 3});
    ASSERT_EQ(LoadGeneralSettings(), S_OK);
    EXPECT_EQ(prefs_->GetCurrentTab(), c.tab);
    EXPECT_EQ(ReadBytes(PrefsFolder() / "Orbiscape Clouds.jpg"),
              (std::vector<std::uint8_t>{1, 2, 3}));
    // At most once: another empty load copies nothing more.
    fs::remove(PrefsFile());
    ASSERT_EQ(LoadGeneralSettings(), S_OK);
    EXPECT_EQ(prefs_->GetCurrentTab(), 0);
    EXPECT_FALSE(fs::exists(PrefsFolder() / "Orbiscape Clouds (2).jpg"));
  }
}

TEST_F(PreferencesTest, MigrationRenamesOnCollision) {
  const fs::path old = root_ / "config/Quillfern/Orbiscape/5.0";
  WriteBytes(old / "notes.txt", {'o', 'l', 'd'});
  WriteBytes(PrefsFolder() / "notes.txt", {'n', 'e', 'w'});
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  EXPECT_EQ(ReadBytes(PrefsFolder() / "notes.txt"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(ReadBytes(PrefsFolder() / "notes (2).txt"),
            (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

// A favourite centre beyond the end of the list centres on the origin.
TEST_F(PreferencesTest, FavoriteCentreFollowsTheList) {
  const CityRecord third = City("Third", 0x00140000, 0x801E0000);  // 20° N, 30° W
  const std::uint16_t center = FavoriteCenter(2);
  ASSERT_EQ(center, 0x8002);
  struct Case {
    std::vector<CityRecord> favorites;
    double lat, lon;
  };
  const Case cases[] = {
      {{City("A", 0x00010000, 0), City("B", 0x00020000, 0)}, 0, 0},
      {{City("A", 0x00010000, 0), City("B", 0x00020000, 0), third}, 20, -30},
  };
  for (const Case& c : cases) {
    prefs_->SetFavorites(c.favorites);
    double lat = 99, lon = 99;
    ASSERT_EQ(ComputeMapCenterAt(TimeValue{3900000000u}, [] { return 0u; }, center,
                                 LondonCityRecord(), false, 5, prefs_->Favorites(), &lat, &lon),
              S_OK);
    EXPECT_NEAR(lat, c.lat, 1e-9);
    EXPECT_NEAR(lon, c.lon, 1e-9);
  }
}

TEST_F(PreferencesTest, TypedAccessorArguments) {
  CFHolder<__CFDictionary> d(DictionaryCreateMutable(nullptr));
  std::int16_t v = 1;
  EXPECT_EQ(SetNumberValue(nullptr, "k", kCFNumberSInt16Type, &v), kErrParam);
  EXPECT_EQ(SetNumberValue(d.get(), nullptr, kCFNumberSInt16Type, &v), kErrParam);
  EXPECT_EQ(SetNumberValue(d.get(), "k", kCFNumberSInt16Type, nullptr), kErrParam);
  EXPECT_EQ(SetDataValue(d.get(), "k", nullptr, 3), kErrParam);
  EXPECT_EQ(GetDataValue(nullptr, "k", nullptr, 0, nullptr), -1);
  const std::uint8_t fallback[3] = {7, 8, 9};
  std::uint8_t out[3] = {};
  EXPECT_EQ(GetDataValue(d.get(), "k", out, 3, fallback), 0);
  EXPECT_EQ(out[2], 9);
  const std::uint8_t stored[5] = {1, 2, 3, 4, 5};
  SetDataValue(d.get(), "k", stored, 5);
  EXPECT_EQ(GetDataValue(d.get(), "k", out, 3, fallback), 3);
  EXPECT_EQ(out[2], 3);
  // Strings are cut to the capacity less one, never inside a surrogate pair.
  SetStringValue(d.get(), "s", "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(GetStringValue(d.get(), "s", 4, ""), "ab");
  EXPECT_EQ(GetStringValue(d.get(), "s", 5, ""), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(GetStringValue(d.get(), "missing", 3, "xyz"), "xy");
}

// With a Secret Service the remembered password goes there and not into the file. Opt-in
// (ORB_TEST_SECRET_SERVICE=1, on a private session bus with a keyring daemon: see
// secret_service.sh), since these replace the stored proxy password of the user running them.
class SecretServiceTest : public PreferencesTest {
 protected:
  void SetUp() override {
    const char* opt_in = std::getenv("ORB_TEST_SECRET_SERVICE");
    if (!opt_in || std::string(opt_in) != "1" || SessionBus().empty())
      GTEST_SKIP() << "set ORB_TEST_SECRET_SERVICE=1 on a private session bus with a keyring";
    PreferencesTest::SetUp();
    UseKeyring(true);
  }
  void TearDown() override {
    if (!root_.empty()) {
      UseKeyring(true);
      ClearSecretPassword(kPrefsDomain);
      PreferencesTest::TearDown();
    }
  }
  static void UseKeyring(bool on) {
    on ? ::setenv("DBUS_SESSION_BUS_ADDRESS", SessionBus().c_str(), 1)
       : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void Remember(const char* password, bool flag = true) {
    ProxySettings proxy;
    proxy.password = password;
    proxy.remember_password = flag;
    prefs_->SetProxySettings(proxy);
    ASSERT_EQ(SaveGeneralSettings(), S_OK);
  }
  std::optional<std::string> Loaded() {
    prefs_->SetProxySettings(ProxySettings());
    EXPECT_EQ(LoadGeneralSettings(), S_OK);
    ProxySettings got;
    prefs_->GetProxySettings(&got);
    return got.password;
  }
};

TEST_F(SecretServiceTest, KeepsThePassword) {
  Remember("in-the-keyring");
  EXPECT_FALSE(Contains(ReadBytes(PrefsFile()), u"InactiveSession"));
  EXPECT_EQ(LookupSecretPassword(kPrefsDomain), "in-the-keyring");
  EXPECT_EQ(Loaded(), "in-the-keyring");
}

TEST_F(SecretServiceTest, ClearedFlagRemovesTheKeyringCopy) {
  Remember("in-the-keyring");
  Remember("ignored", false);
  EXPECT_EQ(LookupSecretPassword(kPrefsDomain), std::nullopt);
  EXPECT_FALSE(Contains(ReadBytes(PrefsFile()), u"InactiveSession"));
}

// A password saved while the keyring was out of reach is newer than the keyring's copy.
TEST_F(SecretServiceTest, NewestCopyWins) {
  Remember("older");
  UseKeyring(false);
  Remember("newer");
  EXPECT_TRUE(Contains(ReadBytes(PrefsFile()), u"InactiveSession"));
  UseKeyring(true);
  EXPECT_EQ(Loaded(), "newer");
  // The next save with the keyring moves it there.
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  EXPECT_EQ(LookupSecretPassword(kPrefsDomain), "newer");
  EXPECT_FALSE(Contains(ReadBytes(PrefsFile()), u"InactiveSession"));
  EXPECT_EQ(Loaded(), "newer");
}

TEST(PasswordScrambling, IsReversibleAndHidesText) {
  std::u16string text = u"correct horse";
  std::u16string scrambled = text;
  ScramblePassword(scrambled);
  EXPECT_NE(scrambled, text);
  EXPECT_EQ(scrambled.find(u"horse"), std::u16string::npos);
  ScramblePassword(scrambled);
  EXPECT_EQ(scrambled, text);
}

// Several threads saving and writing monitors: every write lands and the file stays good.
TEST_F(PreferencesTest, ConcurrentWriters) {
  std::vector<std::thread> threads;
  for (int t = 1; t <= 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        DisplaySettings s = DefaultDisplaySettings(t);
        s.UpdateFrequency = static_cast<std::int16_t>(i + 1);
        EXPECT_EQ(WriteDisplaySettings(s, t), S_OK);
        EXPECT_EQ(SaveGeneralSettings(), S_OK);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t <= 3; ++t) {
    DisplaySettings got;
    ReadDisplaySettings(&got, t);
    EXPECT_EQ(got.UpdateFrequency, 10);
  }
}

// A process killed at any moment of a save leaves a loadable file.
TEST_F(PreferencesTest, KilledWriterLeavesLoadableFile) {
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        DisplaySettings s = DefaultDisplaySettings(1 + i % 4);
        s.MapUserBackground = std::string(static_cast<std::size_t>(i % 200), 'x');
        WriteDisplaySettings(s, 1 + i % 4);
      }
    }
    ::usleep(static_cast<useconds_t>(2000 + 3000 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, "GeneralPrefs"));
    CFHolder<CFBase> general(PreferencesCopyAppValue(key.get(), StringConstant(kPrefsDomain)));
    EXPECT_NE(CFCast<__CFDictionary>(general.get()), nullptr) << "round " << round;
  }
}

}  // namespace
}  // namespace orbiscape
