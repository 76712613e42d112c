// The map projections: each turns picture pixels into points of the globe (inverse
// projection). A pass writes the MapCoordinate of every pixel that shows the Earth and sets
// that pixel's marker byte (its top byte) to 0xFF; other pixels are left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// One picture's projection over a fixed span of columns, a row at a time; the per-picture
// and per-column work is done once, when it is made.
class RowProjector {
 public:
  virtual ~RowProjector() = default;
  // Row `row` of the picture: for every column c of the span that shows the Earth, writes
  // its MapCoordinate to coordinates[c - column_begin] and sets the marker byte of the 32-bit
  // pixel at pixels + 4 (c - column_begin) to 0xFF. Other pixels and coordinates are left as
  // they are. Answers true when it marked every column of the span (a row of a cylindrical
  // projection that is on the map); false says nothing of how many it marked.
  virtual bool ProjectRow(int row, MapCoordinate* coordinates, std::uint8_t* pixels) = 0;
  // For the cylindrical projections: the longitude halves (bits 31-16) of the span's
  // columns, one per column from column_begin. A row of these projections that is on the
  // map marks every column c of the span with halves[c - column_begin] | (the row's
  // latitude half). Null for the other projections.
  virtual const MapCoordinate* ColumnHalves() const { return nullptr; }
};

// Makes the row projector of a picture for the columns [column_begin, column_end).
using MakeRowProjectorFunction = std::unique_ptr<RowProjector> (*)(const ProjectionView& view, int column_begin,
                                                                   int column_end);

struct ProjectionEntry {
  int code;               // the `MapProjection` value
  const char* name;       // the command-line name
  const char* title;      // the menu text
  MakeRowProjectorFunction make;
};

// The eleven projections in code order.
std::span<const ProjectionEntry> Projections();

// The entry of `code`, or null for codes that project nothing (6, 11, 14, 15 and others).
const ProjectionEntry* FindProjection(int code);
// The entry whose command-line name is `name`, or null.
const ProjectionEntry* FindProjection(std::string_view name);

// The row projector of projection `code`, or null for codes that project nothing.
std::unique_ptr<RowProjector> MakeRowProjector(int code, const ProjectionView& view, int column_begin,
                                               int column_end);

// The point under pixel (column, row): true and *out set when the Earth is there.
bool LocatePixel(int code, const ProjectionView& view, int column, int row, MapCoordinate* out);

}  // namespace orbiscape
