/*
 * Maps picture pixels back to points of the Earth for the view the VIEW options describe.
 * TakeLocateView reduces the full view options to size, projection, centre, zoom and inversion,
 * resolving a random projection once so that every pixel uses the same one. Locate builds a
 * ProjectionView from that and asks LocatePixel for the map coordinate. RunLocateCommand answers
 * either one X,Y pair from the command line or one "X Y" line of stdin at a time, checking first
 * that each pixel lies inside the picture.
 */
#include "cli/locate_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "astronomy/map_center.h"
#include "astronomy/time.h"
#include "cli/view_options.h"
#include "renderer/map_coordinate.h"
#include "renderer/map_renderer.h"
#include "renderer/projection.h"

namespace orbiscape::cli {
namespace {

// The parts of the view that decide where a pixel lies.
struct LocateView {
  // These defaults are overwritten from the view options by TakeLocateView.
  int width = 1920, height = 1080;
  int projection = 1;
  double latitude = 0, longitude = 0;
  double zoom = 1;
  bool invert = false;
};

// Only whole base-10 text passes: "12" is accepted, "12a" and "" are not, and an out-of-range
// number fails through errno.
bool ParseInt(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

// "A<sep>B" into two numbers.
template <class T, class Parse>
bool ParsePair(const std::string& text, char separator, T* a, T* b, Parse parse) {
  // The text is split at the first separator, so "3,4,5" gives "3" and "4,5", and the second half
  // then fails to parse.
  const std::size_t at = text.find(separator);
  return at != std::string::npos && parse(text.substr(0, at), a) && parse(text.substr(at + 1), b);
}

LocateView TakeLocateView(Arguments& args) {
  const ViewOptions view = TakeViewOptions(args);
  LocateView v;
  v.width = view.width;
  v.height = view.height;
  v.projection = view.settings.MapProjection;
  v.zoom = view.settings.MapZoom;
  v.invert = view.settings.MapInvert;
  ComputeViewCenter(view, &v.latitude, &v.longitude);
  // A renderer is made only to pick a concrete projection and read it back, because LocatePixel
  // needs a real projection code rather than the random one.
  if (v.projection == kProjectionCodeRandom) {
    // Drawn as the renderer draws it for a picture.
    Ref<IMapRenderer> renderer;
    if (CreateMapRenderer(nullptr, renderer.Put()) != S_OK) throw std::runtime_error("cannot make a renderer");
    renderer->SetProjection(kProjectionCodeRandom);
    v.projection = renderer->GetProjection();
  }
  return v;
}

std::string Locate(const LocateView& v, long x, long y) {
  const ProjectionView view{static_cast<double>(v.width), static_cast<double>(v.height), v.latitude, v.longitude,
                            v.zoom, v.invert};
  MapCoordinate coordinate = 0;
  // A pixel the projection does not cover prints "off-map" rather than failing the command.
  if (!LocatePixel(v.projection, view, static_cast<int>(x), static_cast<int>(y), &coordinate)) return "off-map";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f %.6f", MapLatitude(coordinate), MapLongitude(coordinate));
  return text;
}

// The bounds are half-open: with a width of 1920, x = 1919 is inside and x = 1920 is not.
bool InPicture(const LocateView& v, long x, long y) { return x >= 0 && y >= 0 && x < v.width && y < v.height; }

}  // namespace

int RunLocateCommand(Arguments& args) {
  std::string where;
  args.TakeValue("--locate", &where);
  const LocateView view = TakeLocateView(args);
  args.Finish();

  if (where != "-") {
    long x = 0, y = 0;
    if (!ParsePair(where, ',', &x, &y, ParseInt)) throw UsageError("--locate: expected X,Y or -, got \"" + where + "\"");
    if (!InPicture(view, x, y)) throw UsageError("--locate: pixel " + where + " lies outside the picture");
    std::printf("%s\n", Locate(view, x, y).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  std::string line;
  for (long number = 1; std::getline(std::cin, line); ++number) {
    // Blank lines are skipped, but the counter still advances, so error messages name the right
    // input line.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    long x = 0, y = 0;
    char extra = 0;
    // The trailing %c catches a third token: "10 20 x" makes sscanf return 3 and is rejected. Such
    // a line stops the run with exit status 1 after the earlier answers have already been printed.
    if (std::sscanf(line.c_str(), "%ld %ld %c", &x, &y, &extra) != 2 || !InPicture(view, x, y)) {
      std::fprintf(stderr, "%s: line %ld: expected \"X Y\" inside the %dx%d picture, got \"%s\"\n", kProgramName,
                   number, view.width, view.height, line.c_str());
      return kExitFailure;
    }
    std::printf("%s\n", Locate(view, x, y).c_str());
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace orbiscape::cli
