// orbiscape-render --locate: the point under a pixel, as the built program prints it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace orbiscape {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with `args` (shell words without metacharacters) and `input` on stdin.
Outcome Locate(const std::string& args, const std::string& input = "") {
  const std::string base = testing::TempDir() + "locate_" + std::to_string(getpid());
  std::ofstream(base + ".in") << input;
  const std::string command = std::string(ORB_RENDER_PATH) + " " + args + " <" + base + ".in >" + base +
                              ".out 2>" + base + ".err";
  const int raw = std::system(command.c_str());
  Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(base + ".out"), Slurp(base + ".err")};
  for (const char* ext : {".in", ".out", ".err"}) std::remove((base + ext).c_str());
  return r;
}

// "LAT LON\n" within one step of the packed map coordinate.
void ExpectPoint(const std::string& line, double lat, double lon) {
  std::istringstream in(line);
  double a = NAN, b = NAN;
  in >> a >> b;
  EXPECT_NEAR(a, lat, 180.0 / 65535) << line;
  EXPECT_NEAR(std::remainder(b - lon, 360.0), 0.0, 360.0 / 65535) << line;
}

TEST(LocateCommand, PointsOfKnownPixels) {
  struct Row {
    const char* args;
    double lat, lon;
  };
  const Row rows[] = {
      // Equirectangular 2:1: the top-left corner is the pole on the antimeridian.
      {"--locate 0,0 --size 400x200", 90, -180},
      {"--locate 200,100 --size 400x200", 0, 0},
      {"--locate 300,50 --size 400x200 --invert", -45, -90},
      // The middle of a globe is its centre point.
      {"--locate 150,100 --size 300x200 --projection globe --center -33.9,18.4", -33.9, 18.4},
      {"--locate 150,100 --size 300x200 --projection 13 --center 51.5,-0.1 --zoom 2", 51.5, -0.1},
      // The rim of the azimuthal disc is the antipode of its centre.
      {"--locate 100,0 --size 200x200 --projection azimuthal --center 40,10", -40, -170},
      // A longitude any number of turns around names its meridian: 1e20 is 280 (mod 360).
      {"--locate 150,100 --size 300x200 --projection globe --center 10,1e20", 10, -80},
      {"--locate 200,100 --size 400x200 --center 0,1e300", 0, std::fmod(1e300, 360.0)},
      {"--locate 200,100 --size 400x200 --center 0,-1e300", 0, std::fmod(-1e300, 360.0)},
  };
  for (const Row& r : rows) {
    const Outcome run = Locate(r.args);
    EXPECT_EQ(run.status, 0) << r.args << ": " << run.err;
    ExpectPoint(run.out, r.lat, r.lon);
  }
}

TEST(LocateCommand, LinesFromStandardInput) {
  const Outcome run = Locate("--locate - --size 400x200 --projection robinson", "0 0\n200 100\n\n399 100\n");
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_EQ(first, "off-map");  // Robinson's corners are empty
  ExpectPoint(second, 0, 0);
  EXPECT_EQ(third, "off-map");  // the equator ends at x = 1.9716 of 2
}

TEST(LocateCommand, BadInputIsRefusedWithOneLine) {
  struct Row {
    const char* args;
    const char* input;
    int status;
  };
  const Row rows[] = {
      {"--locate 5", "", 2},
      {"--locate 400,0 --size 400x200", "", 2},
      {"--locate 1,1 --projection 6", "", 2},
      {"--locate 1,1 --size 0x10", "", 2},
      {"--locate 1,1 --zoom -1", "", 2},
      {"--locate 1,1 --center 95,0", "", 2},
      {"--locate 1,1 --center city", "", 2},
      {"--locate 1,1 --bogus", "", 2},
      {"--locate - --size 10x10", "3 4\n10 2\n", 1},
      {"--locate - --size 10x10", "3 x\n", 1},
  };
  for (const Row& r : rows) {
    const Outcome run = Locate(r.args, r.input);
    EXPECT_EQ(run.status, r.status) << r.args;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << r.args << ": " << run.err;
  }
}

}  // namespace
}  // namespace orbiscape
