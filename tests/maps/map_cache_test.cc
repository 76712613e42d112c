#include "maps/map_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "maps/map_kinds.h"
#include "maps_test_support.h"
#include "toolbox/callback.h"

namespace orbiscape {
namespace {

using testing_support::MakeMap;
using testing_support::MapsFolder;
using testing_support::ReadFile;
using testing_support::WriteStrips;

static_assert(MapCacheFileSize({5400, 2700}) == 43764303);

Ref<IMapLoader> NewLoader(const std::string& folder, IOrbiscapeMap* map) {
  Ref<IMapLoader> loader;
  EXPECT_EQ(CreateMapLoader(folder, loader.Put()), S_OK);
  if (map) Ref<IOrbiscapeMap>::Adopt(loader->SetMap(map));
  return loader;
}

// The cache file must be the strips' rows, each followed by its first pixel, and a copy of
// the last row; checked for strip grids of one and of several columns, with strips decoded
// in place (JPEG of the strip size) and through the strip surface (PNG).
TEST(MapCache, FileLayoutByteForByte) {
  struct Row {
    const char* name;
    MapSize image, tile;
    const char* mime;
  };
  const Row rows[] = {
      {"one column of JPEG strips", {12, 9}, {12, 3}, "image/jpeg"},
      {"two columns of JPEG strips", {14, 6}, {7, 2}, "image/jpeg"},
      {"two columns of PNG strips", {10, 8}, {5, 4}, "image/png"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MapsFolder folder;
    Ref<IOrbiscapeMap> map = MakeMap(kMapKindPolitical, folder.path(), r.image, r.tile);
    const std::vector<Image> strips = WriteStrips(map.get(), r.mime);
    Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
    ASSERT_EQ(loader->BuildCache(nullptr), S_OK);
    const std::vector<std::uint8_t> file = ReadFile(folder.cache() + "Orbiscape Political Map");
    const int W = r.image.width, H = r.image.height, w = r.tile.width, h = r.tile.height;
    const std::size_t pitch = 3 * W + 3;
    ASSERT_EQ(file.size(), pitch * (H + 1));
    const int rows_of_strips = H / h;
    for (int y = 0; y <= H; ++y)
      for (int x = 0; x <= W; ++x) {
        // The image pixel this file pixel repeats.
        const int iy = y == H ? H - 1 : y, ix = x == W ? 0 : x;
        const int column = ix / w, row = iy / h;
        const Image& strip = strips[rows_of_strips * column + row];
        const std::uint8_t* want = &strip.pixels[(iy % h) * strip.stride + 3 * (ix % w)];
        const std::uint8_t* got = &file[y * pitch + 3 * x];
        ASSERT_EQ(std::memcmp(want, got, 3), 0) << "pixel " << x << "," << y;
      }
    // The file stays until the loader goes.
    loader.Reset();
    EXPECT_FALSE(std::filesystem::exists(folder.cache() + "Orbiscape Political Map"));
  }
}

TEST(MapCache, ShippedSizeGivesTheShippedFile) {
  MapsFolder folder;
  Ref<IOrbiscapeMap> map = MakeMap(kMapKindSatellite, folder.path(), kMapImageSize, kMapTileSize);
  WriteStrips(map.get(), "image/jpeg");
  Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
  ASSERT_EQ(loader->BuildCache(nullptr), S_OK);
  const std::vector<std::uint8_t> file = ReadFile(folder.cache() + "Orbiscape Satelite Solar Map");
  ASSERT_EQ(file.size(), 43764303u);
  const std::size_t pitch = 16203;
  for (std::size_t y = 0; y < 2701; ++y)
    ASSERT_EQ(std::memcmp(&file[y * pitch + 16200], &file[y * pitch], 3), 0) << y;
  EXPECT_EQ(std::memcmp(&file[2700 * pitch], &file[2699 * pitch], pitch), 0);
}

TEST(MapCache, ReadersSeeTheRasterThroughTheView) {
  MapsFolder folder;
  Ref<IOrbiscapeMap> map = MakeMap(kMapKindLunar, folder.path(), {8, 4}, {8, 2});
  const std::vector<Image> strips = WriteStrips(map.get(), "image/png");
  Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
  // Never built: nothing to map, and the count is taken back.
  EXPECT_EQ(loader->MapView(), EBADF);
  EXPECT_EQ(loader->BeginRead(), nullptr);
  loader->EndRead();
  ASSERT_EQ(loader->BuildCache(nullptr), S_OK);
  EXPECT_EQ(loader->BeginRead(), nullptr);  // the build gave its view back
  loader->EndRead();
  ASSERT_EQ(loader->MapView(), S_OK);
  ASSERT_EQ(loader->MapView(), S_OK);
  const std::uint8_t* raster = loader->BeginRead();
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(std::memcmp(raster + 27 * 3 + 3 * 2, &strips[1].pixels[strips[1].stride + 3 * 2], 3), 0);  // (2, 3)
  loader->EndRead();
  EXPECT_EQ(loader->UnmapView(), S_OK);
  EXPECT_NE(loader->BeginRead(), nullptr);  // one mapping left
  loader->EndRead();
  EXPECT_EQ(loader->UnmapView(), S_OK);
  EXPECT_EQ(loader->BeginRead(), nullptr);
  loader->EndRead();
  EXPECT_EQ(loader->UnmapView(), S_OK);  // one too many is clamped
  // A rebuild while a reader keeps the view mapped is refused rather than pulling the
  // raster from under it.
  ASSERT_EQ(loader->MapView(), S_OK);
  EXPECT_EQ(loader->BuildCache(nullptr), EBUSY);
  EXPECT_EQ(loader->UnmapView(), S_OK);
  EXPECT_EQ(loader->BuildCache(nullptr), S_OK);
}

TEST(MapCache, FailuresStopTheBuild) {
  MapsFolder folder;
  Ref<IMapLoader> empty = NewLoader(folder.cache(), nullptr);
  EXPECT_EQ(empty->BuildCache(nullptr), kErrNothing);
  EXPECT_EQ(empty->GetMap(), nullptr);

  Ref<IOrbiscapeMap> map = MakeMap(kMapKindCityLights, folder.path(), {6, 6}, {6, 2});
  WriteStrips(map.get(), "image/jpeg");
  Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
  struct Row {
    const char* name;
    const char* strip_bytes;  // the third strip's new content; null: the file is removed
    HRESULT result;
    bool padded = false;  // the third strip is the first one, padded (sparse) to too_long
  };
  // A strip of 6 x 2 pixels is at most 8 bytes a pixel and 1 MiB of headers and metadata:
  // a longer file is refused before it is read, even one whose picture would decode.
  const std::uintmax_t too_long = 8 * 6 * 2 + (1 << 20) + 1;
  const Row rows[] = {
      {"missing strip", nullptr, -43},
      {"corrupt strip", "\xFF\xD8\xFF\xE0 not really a JPEG", kErrNoMemory},
      {"not a picture", "plain text", kErrUnsupported},
      {"strip longer than any picture of its size", nullptr, kErrNoMemory, true},
  };
  char first[4096];
  ASSERT_EQ(map->GetTileFileName(0, first, sizeof first), S_OK);
  char third[4096];
  ASSERT_EQ(map->GetTileFileName(2, third, sizeof third), S_OK);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(third);
    if (r.strip_bytes) std::ofstream(third) << r.strip_bytes;
    if (r.padded) {
      std::filesystem::copy_file(first, third);
      std::filesystem::resize_file(third, too_long);
    }
    EXPECT_EQ(loader->BuildCache(nullptr), r.result);
    EXPECT_EQ(loader->GetProgress(), 0);
    EXPECT_EQ(loader->BeginRead(), nullptr);  // the view is given back
    loader->EndRead();
    // The file keeps what was written: the first two strips.
    EXPECT_EQ(ReadFile(folder.cache() + "Orbiscape CityLight Map").size(), 21u * 7);
  }
}

struct ProgressLog {
  std::vector<std::int32_t> seen;
  std::int32_t answer_after = -1;  // answer -128 once this many lines went by
};

std::int32_t RecordProgress(ICallback*, void* context, std::intptr_t argument) {
  auto* log = static_cast<ProgressLog*>(context);
  auto* loader = reinterpret_cast<IMapLoader*>(argument);
  log->seen.push_back(loader->GetProgress());
  return log->answer_after >= 0 && static_cast<std::int32_t>(log->seen.size()) >= log->answer_after ? kErrCancelled
                                                                                                    : 0;
}

TEST(MapCache, ProgressAndCancellationThroughTheCallback) {
  MapsFolder folder;
  Ref<IOrbiscapeMap> map = MakeMap(kMapKindPoliticalNight, folder.path(), {4, 8}, {4, 2});
  WriteStrips(map.get(), "image/jpeg");
  Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
  Ref<ICallback> callback;
  ASSERT_EQ(CreateCallback(callback.Put()), S_OK);
  ProgressLog log;
  CallbackRegistration registration = 0;
  ASSERT_EQ(callback->Register(RecordProgress, &log, &registration), S_OK);
  ASSERT_EQ(loader->BuildCache(callback.get()), S_OK);
  // One call per line: 100 x lines ÷ 8, integer division.
  EXPECT_EQ(log.seen, (std::vector<std::int32_t>{12, 25, 37, 50, 62, 75, 87, 100}));
  EXPECT_EQ(loader->GetProgress(), 0);

  log.seen.clear();
  log.answer_after = 3;
  EXPECT_EQ(loader->BuildCache(callback.get()), kErrCancelled);
  EXPECT_EQ(log.seen.size(), 3u);
  EXPECT_EQ(loader->GetProgress(), 0);
}

TEST(MapCache, CacheFileNameFolderAndDeletion) {
  MapsFolder folder;
  Ref<IOrbiscapeMap> map = MakeMap(kMapKindShadedRelief, folder.path(), {4, 2}, {4, 2});
  const std::string path = folder.cache() + "Orbiscape Shaded Relief Map";
  {
    // Never built: a file lying at its path still goes with the loader.
    std::ofstream(path) << "left over";
    Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    // Without a map nothing is deleted.
    std::ofstream(path) << "left over";
    Ref<IMapLoader> loader = NewLoader(folder.cache(), nullptr);
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  // SetMap hands the map back with a reference; GetMap adds none.
  Ref<IMapLoader> loader = NewLoader(folder.cache(), nullptr);
  Ref<IOrbiscapeMap> held = Ref<IOrbiscapeMap>::Adopt(loader->SetMap(map.get()));
  EXPECT_EQ(held.get(), map.get());
  EXPECT_EQ(loader->GetMap(), map.get());
  held.Reset();
  loader.Reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(map->AddRef(), 2u);  // only the test's own reference and this one are left
  map->Release();
}

// $ORBISCAPEDATA, else the user's own cache folder (made, private); never $TMPDIR.
TEST(MapCache, CacheFolderFromTheEnvironment) {
  MapsFolder folder;
  const std::string root = folder.path();
  struct Row {
    const char* data;   // $ORBISCAPEDATA (nullptr: unset)
    const char* cache;  // $XDG_CACHE_HOME below root (nullptr: unset)
    const char* home;   // $HOME below root (nullptr: unset)
    const char* found;  // the folder ("" none); below root unless absolute
  };
  const Row rows[] = {
      {"/srv/orbiscape/", "cache", "home", "/srv/orbiscape/"},
      {"/srv/orbiscape", nullptr, nullptr, "/srv/orbiscape/"},
      {nullptr, "cache", "home", "cache/orbiscape/"},
      {"", "cache", "home", "cache/orbiscape/"},
      {nullptr, nullptr, "home", "home/.cache/orbiscape/"},
      {nullptr, nullptr, nullptr, ""},
  };
  const char* names[] = {"ORBISCAPEDATA", "XDG_CACHE_HOME", "HOME", "TMPDIR"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("TMPDIR", (root + "tmp").c_str(), 1);
  for (const Row& r : rows) {
    r.data ? ::setenv("ORBISCAPEDATA", r.data, 1) : ::unsetenv("ORBISCAPEDATA");
    r.cache ? ::setenv("XDG_CACHE_HOME", (root + r.cache).c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    r.home ? ::setenv("HOME", (root + r.home).c_str(), 1) : ::unsetenv("HOME");
    const std::string expected = *r.found == '/' || !*r.found ? r.found : root + r.found;
    EXPECT_EQ(GetMapCacheFolder(), expected);
    if (!r.data && *r.found) {
      EXPECT_EQ(std::filesystem::status(expected).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all);
    }
  }
  Ref<IMapLoader> loader;
  EXPECT_EQ(CreateMapLoader(loader.Put()), E_FAIL);  // no folder of the user's own
  EXPECT_FALSE(loader);
  for (std::size_t i = 0; i < std::size(names); ++i)
    saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}

TEST(MapCache, NeverWritesThroughALink) {
  MapsFolder folder;
  Ref<IOrbiscapeMap> map = MakeMap(kMapKindSatellite, folder.path(), {4, 2}, {4, 2});
  WriteStrips(map.get(), "image/jpeg");
  const std::string victim = folder.path() + "victim";
  std::ofstream(victim) << "precious";
  const std::string path = folder.cache() + "Orbiscape Satelite Solar Map";
  std::filesystem::create_symlink(victim, path);
  Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
  EXPECT_EQ(loader->BuildCache(nullptr), S_OK);
  EXPECT_EQ(ReadFile(victim).size(), 8u);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
}

TEST(MapCache, AnotherMappingOfTheOldFileKeepsItsRaster) {
  // Another process (here: a mapping of our own) that still maps the previous cache file
  // keeps reading it whole while the cache is rebuilt.
  MapsFolder folder;
  Ref<IOrbiscapeMap> map = MakeMap(kMapKindSatellite, folder.path(), {40, 20}, {40, 10});
  WriteStrips(map.get(), "image/png");
  Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
  ASSERT_EQ(loader->BuildCache(nullptr), S_OK);
  const std::string path = folder.cache() + "Orbiscape Satelite Solar Map";
  const std::size_t size = static_cast<std::size_t>(MapCacheFileSize({40, 20}));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* other = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(other, MAP_FAILED);
  const std::vector<std::uint8_t> before(static_cast<std::uint8_t*>(other), static_cast<std::uint8_t*>(other) + size);
  // New strips of one grey, and the cache rebuilt from them.
  Image grey;
  grey.width = 40;
  grey.height = 10;
  grey.bits_per_pixel = 24;
  grey.stride = 120;
  grey.pixels.assign(1200, 0x55);
  for (int index = 0; index < 2; ++index) {
    char name[4096];
    ASSERT_EQ(map->GetTileFileName(index, name, sizeof name), S_OK);
    ASSERT_EQ(SaveImage(grey.View(), name, "image/png"), S_OK);
  }
  ASSERT_EQ(loader->BuildCache(nullptr), S_OK);
  const std::vector<std::uint8_t> rebuilt = ReadFile(path);
  ASSERT_EQ(rebuilt.size(), size);
  EXPECT_EQ(rebuilt[size / 2], 0x55);
  EXPECT_EQ(std::memcmp(other, before.data(), size), 0);
  ::munmap(other, size);
}

// The program and orbiscape-render build caches of the same names in the same folder. Several
// processes that build the same cache over and over at the same time must all succeed, and
// each must keep reading a whole raster of its own while the others replace the file.
TEST(MapCache, ProcessesBuildingTheSameCacheAtOnceAllSucceed) {
  MapsFolder folder;
  Ref<IOrbiscapeMap> map = MakeMap(kMapKindSatellite, folder.path(), {16, 8}, {16, 4});
  WriteStrips(map.get(), "image/jpeg");
  const std::string name = "Orbiscape Satelite Solar Map";
  std::vector<std::uint8_t> expected;
  {
    Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
    ASSERT_EQ(loader->BuildCache(nullptr), S_OK);
    expected = ReadFile(folder.cache() + name);
  }
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(MapCacheFileSize({16, 8})));

  constexpr int kProcesses = 4, kRounds = 150;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go;
      (void)!::read(start[0], &go, 1);  // all start together when the parent closes the pipe
      int failure = 0;
      {
        Ref<IMapLoader> loader;
        if (CreateMapLoader(folder.cache(), loader.Put()) != S_OK) ::_exit(1);
        Ref<IOrbiscapeMap>::Adopt(loader->SetMap(map.get()));
        for (int round = 0; round < kRounds && failure == 0; ++round) {
          if (HRESULT hr = loader->BuildCache(nullptr); hr != S_OK) {
            std::fprintf(stderr, "process %d, round %d: BuildCache returned %d (%s)\n", p, round, hr,
                         hr > 0 ? std::strerror(hr) : "");
            failure = 2;
          } else if (loader->MapView() != S_OK) {
            failure = 3;
          } else {
            const std::uint8_t* raster = loader->BeginRead();
            if (raster == nullptr || std::memcmp(raster, expected.data(), expected.size()) != 0) failure = 4;
            loader->EndRead();
            loader->UnmapView();
          }
        }
      }
      ::_exit(failure);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 no loader, 2 a build failed, 3 no view, 4 a wrong raster";
  }
  // Nothing is left behind but, at most, the cache file itself.
  for (const auto& entry : std::filesystem::directory_iterator(folder.cache()))
    EXPECT_EQ(entry.path().filename(), name);
}

TEST(MapCache, LogsTheFileSteps) {
  std::ostringstream out;
  log4cpp::Category& main = log4cpp::Category::getInstance("main");
  auto* appender = new log4cpp::OstreamAppender("maps-test", &out);
  auto* layout = new log4cpp::PatternLayout();
  layout->setConversionPattern("%m");
  appender->setLayout(layout);
  main.addAppender(appender);
  const auto priority = main.getPriority();
  main.setPriority(log4cpp::Priority::INFO);
  {
    MapsFolder folder;
    Ref<IOrbiscapeMap> map = MakeMap(kMapKindSatellite, folder.path(), {4, 2}, {4, 2});
    WriteStrips(map.get(), "image/jpeg");
    Ref<IMapLoader> loader = NewLoader(folder.cache(), map.get());
    ASSERT_EQ(loader->BuildCache(nullptr), S_OK);
    const std::string text = out.str();
    for (const std::string& line :
         {std::string("CloseVMFile returned 0\n"), "mCachePath=" + folder.cache() + "Orbiscape Satelite Solar Map\n",
          std::string("CreateFileW returned 0\n"), std::string("CreateFileMappingW returned 0\n")})
      EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    EXPECT_NE(text.find("CMapLoader:"), std::string::npos);
  }
  main.removeAppender(appender);
  main.setPriority(priority);
}

}  // namespace
}  // namespace orbiscape
