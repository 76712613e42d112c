/*
 * Builds the map kind objects from a fixed table of per-kind facts. Each CMap pairs one table row
 * with the caller's options: it reports the image and strip geometry and builds strip paths. When
 * no folder is given, the paths start at the folder GetProgramFolder finds. The seasonal kind also
 * carries an atomic month that picks its strips, and the other kinds refuse the seasonal
 * interface. PairMapKinds chooses the night and city-light kinds that go with a day kind.
 */
#include "maps/map_kinds.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

#include "toolbox/files.h"

namespace orbiscape {
namespace {

struct KindFacts {
  std::uint32_t kind;
  const char* prefix;  // the strip file prefix in Maps/
  const char* name;
  const char* display_name;
};

// CreateOrbiscapeMap searches this table linearly by kind, so a code that is missing here is
// rejected.
constexpr KindFacts kKinds[] = {
    {kMapKindSatellite, "SOL", "Orbiscape Satelite Solar Map", "Satelite - Verdance\u2122"},
    {kMapKindSeasonal, "NAT", "Orbiscape Seasonal Map", "Satelite - Seasonal"},
    {kMapKindPolitical, "POL", "Orbiscape Political Map", "Political"},
    {kMapKindShadedRelief, "REL", "Orbiscape Shaded Relief Map", "Shaded Relief Map"},
    {kMapKindLunar, "LUN", "Orbiscape Satelite Lunar Map", "Lunar Map"},
    {kMapKindCityLights, "DRK", "Orbiscape CityLight Map", "City-Light Map"},
    {kMapKindPoliticalNight, "PNT", "Orbiscape Political Night Map", "Political Night Map"},
};

// tm_mon counts from 0, so adding 1 gives a month from 1 to 12.
std::int32_t LocalMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mon + 1;
}

class CMap final : public ComObject<IOrbiscapeSeasonalMap> {
 public:
  // A month of 0 takes the local month once, at construction; it does not follow the date
  // afterwards.
  CMap(const KindFacts& facts, const MapKindOptions& options)
      : facts_(facts), options_(options), month_(options.month ? options.month : LocalMonth()) {}

  // CMap itself derives from the seasonal interface, so the base class would answer for every
  // kind; this check refuses it first.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Only the seasonal map answers for the seasonal interface.
    if (iid == IOrbiscapeSeasonalMap::kIid && facts_.kind != kMapKindSeasonal) {
      if (out == nullptr) return E_INVALIDARG;
      *out = nullptr;
      return E_NOINTERFACE;
    }
    if (iid == IOrbiscapeMap::kIid) {
      if (out == nullptr) return E_INVALIDARG;
      *out = static_cast<IOrbiscapeMap*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
  }

  HRESULT GetTileSize(MapSize* size) override {
    if (size == nullptr) return E_INVALIDARG;
    *size = options_.tile;
    return S_OK;
  }
  HRESULT GetImageSize(MapSize* size) override {
    if (size == nullptr) return E_INVALIDARG;
    *size = options_.image;
    return S_OK;
  }
  // The division is exact, because CreateOrbiscapeMap requires whole strips: 2700 / 450 gives 6
  // rows, and 5400 / 5400 gives 1 column.
  std::int32_t GetTileRowCount() override { return options_.image.height / options_.tile.height; }
  std::int32_t GetTileColumnCount() override { return options_.image.width / options_.tile.width; }

  HRESULT GetTileFileName(std::int32_t index, char* buffer, std::size_t capacity) override {
    if (buffer == nullptr || capacity == 0) return E_INVALIDARG;
    buffer[0] = 0;
    std::string folder = options_.folder;
    if (folder.empty() && !GetProgramFolder(&folder)) return E_FAIL;
    // The folder is never empty here, so back() is valid.
    if (folder.back() != '/') folder += '/';
    char name[64];
    // The seasonal month is written as two digits and the index counts from 1: index 0 in March
    // gives Maps/NAT-03-1.jpg.
    if (facts_.kind == kMapKindSeasonal)
      std::snprintf(name, sizeof name, "Maps/%s-%.2d-%d.jpg", facts_.prefix, GetMonth(), index + 1);
    else
      std::snprintf(name, sizeof name, "Maps/%s-%d.jpg", facts_.prefix, index + 1);
    // A path that does not fit is cut, yet the call still returns S_OK.
    std::snprintf(buffer, capacity, "%s%s", folder.c_str(), name);  // cut and terminated
    return S_OK;
  }

  const char* GetName() override { return facts_.name; }
  const char* GetDisplayName() override { return facts_.display_name; }
  std::uint32_t GetKind() override { return facts_.kind; }

  // Every kind accepts a month, but only the seasonal strip names use it.
  HRESULT SetMonth(std::int32_t month) override {
    if (month < 1 || month > 12) return E_INVALIDARG;
    month_.store(month, std::memory_order_relaxed);
    return S_OK;
  }
  std::int32_t GetMonth() override { return month_.load(std::memory_order_relaxed); }

 private:
  const KindFacts facts_;
  const MapKindOptions options_;
  std::atomic<std::int32_t> month_;
};

}  // namespace

HRESULT CreateOrbiscapeMap(std::uint32_t kind, const MapKindOptions& options, IOrbiscapeMap** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  const MapSize& i = options.image;
  const MapSize& t = options.tile;
  // The month may be 0 here, which stands for the local month; 13 or a negative value is refused.
  if (i.width < 1 || i.height < 1 || t.width < 1 || t.height < 1 || i.width % t.width != 0 ||
      i.height % t.height != 0 || options.month < 0 || options.month > 12)
    return E_INVALIDARG;
  for (const KindFacts& facts : kKinds) {
    if (facts.kind != kind) continue;
    auto* map = new (std::nothrow) CMap(facts, options);
    if (map == nullptr) return E_OUTOFMEMORY;
    *out = static_cast<IOrbiscapeMap*>(map);
    return S_OK;
  }
  return E_INVALIDARG;
}

bool GetProgramFolder(std::string* folder) {
  // The search runs once per process, and a failure is kept as well, so later calls return false
  // without retrying.
  static std::once_flag once;
  static std::string found;
  std::call_once(once, [] {
    char exe[4096];
    // readlink does not terminate the buffer, so n bytes are taken as the length.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    std::string path(exe, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string dir = path.substr(0, slash + 1);
    const std::string installed = dir + "../share/orbiscape/";
    // The installed share folder wins only when the executable's own folder has no Maps/ and the
    // share folder has one.
    found = !IsFolder(dir + "Maps") && IsFolder(installed + "Maps") ? installed : dir;
  });
  if (found.empty()) return false;
  *folder = found;
  return true;
}

// For example, the political map (3) pairs with the political night map, while any other day kind
// pairs with the lunar map.
MapPairing PairMapKinds(std::int32_t map_graphic) {
  return {static_cast<std::uint32_t>(map_graphic),
          map_graphic == static_cast<std::int32_t>(kMapKindPolitical) ? kMapKindPoliticalNight : kMapKindLunar,
          kMapKindCityLights};
}

}  // namespace orbiscape
