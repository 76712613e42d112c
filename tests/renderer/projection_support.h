// A whole projection pass for tests: the rows of a band projected into a picture and a
// buffer of coordinates, as the renderer's bands do it a row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "renderer/projection.h"

namespace orbiscape::testing_support {

// Where a pass writes. Pixel (c, r) is the 32-bit value at pixels + r * row_bytes +
// 4 * (c - first_column), its coordinate coordinates[r * coordinates_per_row + c - first_column].
struct ProjectionTarget {
  std::uint8_t* pixels = nullptr;
  std::ptrdiff_t row_bytes = 0;
  MapCoordinate* coordinates = nullptr;
  std::ptrdiff_t coordinates_per_row = 0;
  int first_column = 0;
};

// The rows first, first + step, ... below end; the columns [column_begin, column_end).
struct PixelRange {
  int first_row = 0;
  int row_step = 1;
  int row_end = 0;
  int column_begin = 0;
  int column_end = 0;
};

// Projects `range` with projection `code` through its row projector; codes without an entry
// mark nothing.
inline void ProjectPixels(int code, const ProjectionView& view, const PixelRange& range,
                          const ProjectionTarget& target) {
  const std::unique_ptr<RowProjector> projector = MakeRowProjector(code, view, range.column_begin, range.column_end);
  if (!projector) return;
  const std::ptrdiff_t skip = range.column_begin - target.first_column;
  for (int row = range.first_row; row < range.row_end; row += range.row_step)
    projector->ProjectRow(row, target.coordinates + row * target.coordinates_per_row + skip,
                          target.pixels + row * target.row_bytes + 4 * skip);
}

}  // namespace orbiscape::testing_support
