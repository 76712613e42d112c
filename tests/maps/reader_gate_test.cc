// The reader gate under real threads: readers between BeginRead and EndRead keep the view
// mapped, however the mappings come and go around them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "maps/map_cache.h"
#include "maps/map_kinds.h"
#include "maps_test_support.h"

namespace orbiscape {
namespace {

using testing_support::MakeMap;
using testing_support::MapsFolder;
using testing_support::WriteStrips;

struct Built {
  MapsFolder folder;
  Ref<IOrbiscapeMap> map;
  Ref<IMapLoader> loader;
  std::uint64_t sum = 0;  // of every byte of the raster
  std::size_t size = 0;

  Built() {
    map = MakeMap(kMapKindSatellite, folder.path(), {64, 32}, {64, 16});
    WriteStrips(map.get(), "image/png");
    EXPECT_EQ(CreateMapLoader(folder.cache(), loader.Put()), S_OK);
    Ref<IOrbiscapeMap>::Adopt(loader->SetMap(map.get()));
    EXPECT_EQ(loader->BuildCache(nullptr), S_OK);
    size = static_cast<std::size_t>(MapCacheFileSize({64, 32}));
    EXPECT_EQ(loader->MapView(), S_OK);
    const std::uint8_t* p = loader->BeginRead();
    for (std::size_t i = 0; i < size; ++i) sum += p[i];
    loader->EndRead();
    EXPECT_EQ(loader->UnmapView(), S_OK);
  }
};

TEST(ReaderGate, ConcurrentReadersWhileTheViewComesAndGoes) {
  Built b;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 300; ++round) {
        if (b.loader->MapView() != S_OK) {
          ++bad;
          continue;
        }
        const std::uint8_t* p = b.loader->BeginRead();
        std::uint64_t sum = 0;
        if (p == nullptr) {
          ++bad;
        } else {
          for (std::size_t i = 0; i < b.size; ++i) sum += p[i];
          if (sum != b.sum) ++bad;
        }
        b.loader->EndRead();
        if (b.loader->UnmapView() != S_OK) ++bad;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(b.loader->BeginRead(), nullptr);  // every mapping was given back
  b.loader->EndRead();
}

TEST(ReaderGate, LastUnmapWaitsForTheReaders) {
  Built b;
  ASSERT_EQ(b.loader->MapView(), S_OK);
  const std::uint8_t* p = b.loader->BeginRead();
  ASSERT_NE(p, nullptr);
  std::atomic<bool> unmapped{false};
  std::thread unmapper([&] {
    EXPECT_EQ(b.loader->UnmapView(), S_OK);
    unmapped = true;
  });
  // While the reader is inside, the view stays readable and the unmap cannot finish.
  std::uint64_t sum = 0;
  for (int pass = 0; pass < 20; ++pass) {
    sum = 0;
    for (std::size_t i = 0; i < b.size; ++i) sum += p[i];
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(sum, b.sum);
  EXPECT_FALSE(unmapped.load());
  b.loader->EndRead();
  unmapper.join();
  EXPECT_TRUE(unmapped.load());
  EXPECT_EQ(b.loader->BeginRead(), nullptr);
  b.loader->EndRead();
}

TEST(ReaderGate, ReadersWaitForAMappingInProgress) {
  Built b;
  // A second reader arriving while the first waits for the gate must not slip past it:
  // every reader that gets a view gets the whole, mapped raster.
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::thread mapper([&] {
    while (!stop) {
      if (b.loader->MapView() != S_OK) ++bad;
      if (b.loader->UnmapView() != S_OK) ++bad;
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        const std::uint8_t* p = b.loader->BeginRead();
        if (p != nullptr && (p[0] != p[3 * 64] || p[1] != p[3 * 64 + 1])) ++bad;  // the seam pixel
        b.loader->EndRead();
      }
    });
  for (std::thread& t : readers) t.join();
  stop = true;
  mapper.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orbiscape
