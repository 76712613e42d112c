#include "renderer/projection.h"

#include <array>

#include "renderer/projection_list.h"

namespace orbiscape {
namespace {

using namespace projection;

// Filled on first use: the entries live in other translation units.
const std::array<const ProjectionEntry*, 11>& Table() {
  static const std::array<const ProjectionEntry*, 11> table = {
      &kEquirectangularEntry, &kVanDerGrintenEntry, &kMillerEntry,     &kMercatorEntry,
      &kTransverseMercatorEntry, &kRobinsonEntry,  &kMollweideEntry,  &kHammerEntry,
      &kSinusoidalEntry,     &kAzimuthalEntry,     &kGlobeEntry};
  return table;
}

std::array<ProjectionEntry, 11> Copy() {
  std::array<ProjectionEntry, 11> entries{};
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = *Table()[i];
  return entries;
}

}  // namespace

std::span<const ProjectionEntry> Projections() {
  static const std::array<ProjectionEntry, 11> entries = Copy();
  return entries;
}

const ProjectionEntry* FindProjection(int code) {
  for (const ProjectionEntry& e : Projections())
    if (e.code == code) return &e;
  return nullptr;
}

const ProjectionEntry* FindProjection(std::string_view name) {
  for (const ProjectionEntry& e : Projections())
    if (name == e.name) return &e;
  return nullptr;
}

void ProjectPixels(int code, const ProjectionView& view, const PixelRange& range,
                   const ProjectionTarget& target) {
  if (const ProjectionEntry* e = FindProjection(code)) e->project(view, range, target);
}

bool LocatePixel(int code, const ProjectionView& view, int column, int row, MapCoordinate* out) {
  const ProjectionEntry* e = FindProjection(code);
  if (e == nullptr || out == nullptr) return false;
  std::uint32_t pixel = 0;
  MapCoordinate coordinate = 0;
  const ProjectionTarget target{reinterpret_cast<std::uint8_t*>(&pixel), 0, &coordinate, 0, column};
  e->project(view, PixelRange{row, 1, row + 1, column, column + 1}, target);
  if ((pixel >> 24) == 0) return false;
  *out = coordinate;
  return true;
}

}  // namespace orbiscape
