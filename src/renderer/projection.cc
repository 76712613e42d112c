/*
 * Keeps the eleven projection entries and looks them up by code or name. It also builds row
 * projectors through an entry's factory. Table holds pointers to entries defined in other
 * translation units and fills them inside a function-local static on first use. Copy then stores
 * the values once in Projections' static array. Every lookup walks that array linearly.
 */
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

// The first entry whose code matches wins; unknown codes answer null.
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

std::unique_ptr<RowProjector> MakeRowProjector(int code, const ProjectionView& view, int column_begin,
                                               int column_end) {
  const ProjectionEntry* e = FindProjection(code);
  return e ? e->make(view, column_begin, column_end) : nullptr;
}

bool LocatePixel(int code, const ProjectionView& view, int column, int row, MapCoordinate* out) {
  if (out == nullptr) return false;
  // A one-column span means the projector computes only this pixel.
  const std::unique_ptr<RowProjector> projector = MakeRowProjector(code, view, column, column + 1);
  if (!projector) return false;
  // The pixel starts at zero, and ProjectRow leaves unmarked pixels untouched, so a zero top byte
  // means no Earth here.
  std::uint32_t pixel = 0;
  MapCoordinate coordinate = 0;
  projector->ProjectRow(row, &coordinate, reinterpret_cast<std::uint8_t*>(&pixel));
  // The marker decides, not ProjectRow's answer, because false does not say that nothing was
  // marked.
  if ((pixel >> 24) == 0) return false;
  *out = coordinate;
  return true;
}

}  // namespace orbiscape
