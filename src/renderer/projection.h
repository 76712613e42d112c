// The map projections: each turns picture pixels into points of the globe (inverse
// projection). A pass writes the MapCoordinate of every pixel that shows the Earth and sets
// that pixel's marker byte (its top byte) to 0xFF; other pixels are left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "renderer/map_coordinate.h"

namespace orbiscape {

// Projection codes of the `MapProjection` menu; 6, 11 and 14 are separators.
inline constexpr int kProjectionCodeRandom = 15;

// What a picture shows: its size in pixels, the centre point in degrees, the zoom (1 = 100 %)
// and whether it is turned by 180 degrees.
struct ProjectionView {
  double width = 0;
  double height = 0;
  double center_latitude = 0;
  double center_longitude = 0;
  double zoom = 1;
  bool invert = false;
};

// Where a pass writes. Pixel (c, r) is the 32-bit value at pixels + r * row_bytes +
// 4 * (c - first_column), its coordinate coordinates[r * coordinates_per_row + c - first_column].
struct ProjectionTarget {
  std::uint8_t* pixels = nullptr;
  std::ptrdiff_t row_bytes = 0;
  MapCoordinate* coordinates = nullptr;
  std::ptrdiff_t coordinates_per_row = 0;
  int first_column = 0;
};

// The rows of one band: first, first + step, ... below end; the columns [column_begin, column_end).
struct PixelRange {
  int first_row = 0;
  int row_step = 1;
  int row_end = 0;
  int column_begin = 0;
  int column_end = 0;
};

using ProjectFunction = void (*)(const ProjectionView& view, const PixelRange& range,
                                 const ProjectionTarget& target);

struct ProjectionEntry {
  int code;               // the `MapProjection` value
  const char* name;       // the command-line name
  const char* title;      // the menu text
  ProjectFunction project;
};

// The eleven projections in code order.
std::span<const ProjectionEntry> Projections();

// The entry of `code`, or null for codes that project nothing (6, 11, 14, 15 and others).
const ProjectionEntry* FindProjection(int code);
// The entry whose command-line name is `name`, or null.
const ProjectionEntry* FindProjection(std::string_view name);

// Projects `range` with projection `code`; codes without an entry mark nothing.
void ProjectPixels(int code, const ProjectionView& view, const PixelRange& range,
                   const ProjectionTarget& target);

// The point under pixel (column, row): true and *out set when the Earth is there.
bool LocatePixel(int code, const ProjectionView& view, int column, int row, MapCoordinate* out);

}  // namespace orbiscape
