// Runs the built orbiscape-render and checks its output and exit statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "astronomy/moon.h"
#include "astronomy/sun.h"

// The test's own environment is handed on to the spawned program.
extern char** environ;

namespace orbiscape {
namespace {

// The status stays -1 when the program could not be started or did not exit normally.
struct RunResult {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// posix_spawn runs the program with no shell, so each argument reaches it as one word, unquoted.
// stdout and stderr go to files named after this process's id, which are read back and then
// removed.
RunResult RunRender(const std::vector<std::string>& args) {
  const std::string dir = testing::TempDir();
  const std::string out_path = dir + "render_out_" + std::to_string(getpid());
  const std::string err_path = dir + "render_err_" + std::to_string(getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  std::string program = ORB_RENDER_PATH;
  argv.push_back(program.data());
  // argv needs non-const char pointers, so a copy of the arguments supplies them; the copy must
  // outlive the spawn.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult run;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return run;
}

// Every quoted lowercase-and-underscore name followed by a colon, in order of appearance, so a key
// that both the sun and moon objects hold is listed once for each.
std::vector<std::string> Keys(const std::string& json) {
  std::vector<std::string> keys;
  const std::regex key("\"([a-z_]+)\":");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), key); it != std::sregex_iterator(); ++it)
    keys.push_back((*it)[1]);
  return keys;
}

// With an object name, the search for the key starts at that object's opening brace, so "sun",
// "sub_lat" finds the Sun's value, not the Moon's. If either search fails, npos carries through
// and the answer is NAN.
double Number(const std::string& json, const std::string& object, const std::string& key) {
  std::size_t at = object.empty() ? 0 : json.find("\"" + object + "\":{");
  at = json.find("\"" + key + "\":", at);
  if (at == std::string::npos) return NAN;
  // The number starts past the two quotes and the colon: for "julian_day" (10 characters) that is
  // 13 characters after the match.
  return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

TEST(RenderCli, EphemerisPrintsOneJsonObjectWithTheKeysInOrder) {
  const RunResult run = RunRender({"--ephemeris", "--time", "2000-01-01T12:00:00Z"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.front(), '{');
  // The moon object closes just before the outer object, which ends the single line.
  EXPECT_EQ(run.out.substr(run.out.size() - 3), "}}\n");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  const std::vector<std::string> expected = {
      "time",    "julian_day", "sun",     "ra_deg",  "dec_deg",        "ecliptic_longitude_deg",
      "distance_au", "sub_lat", "sub_lon", "moon",   "ra_deg",         "dec_deg",
      "ecliptic_latitude_deg", "ecliptic_longitude_deg", "distance_km", "sub_lat", "sub_lon",
      "illuminated_fraction"};
  EXPECT_EQ(Keys(run.out), expected);
  EXPECT_NE(run.out.find("\"time\":\"2000-01-01T12:00:00Z\""), std::string::npos);
  EXPECT_DOUBLE_EQ(Number(run.out, "", "julian_day"), 2451545.0);
  EXPECT_NEAR(Number(run.out, "sun", "sub_lat"), -23.0326, 0.0001);
  EXPECT_NEAR(Number(run.out, "sun", "sub_lon"), 0.8213, 0.0001);
  const BodyPosition moon = ComputeMoonPosition(2451545.0);
  const double moon_lon = Number(run.out, "moon", "sub_lon");
  EXPECT_GT(moon_lon, -180.0);
  EXPECT_LE(moon_lon, 180.0);
  // The longitude is compared modulo 360 against the library's value, since the program prints it
  // in the range (-180, 180].
  EXPECT_NEAR(std::remainder(moon_lon - moon.sub_longitude, 360.0), 0.0, 1e-7);
  EXPECT_NEAR(Number(run.out, "moon", "distance_km"), moon.distance, 1e-3);
  EXPECT_NEAR(Number(run.out, "moon", "illuminated_fraction"), ComputeMoonIlluminatedFraction(2451545.0), 1e-7);
}

// Meeus example 45.a through the command line: the Moon on 1992 April 12 at 0h.
TEST(RenderCli, EphemerisOfTheBookExample) {
  // The --time=VALUE form, written before the command it belongs to, must work like the two-word
  // form.
  const RunResult run = RunRender({"--time=1992-04-12T00:00:00Z", "--ephemeris"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NEAR(Number(run.out, "moon", "ra_deg"), 134.688470, 0.0001);
  EXPECT_NEAR(Number(run.out, "moon", "dec_deg"), 13.768368, 0.0001);
  EXPECT_NEAR(Number(run.out, "moon", "distance_km"), 368409.7, 1);
  EXPECT_NEAR(Number(run.out, "moon", "illuminated_fraction"), 0.6786, 0.0005);
}

// Each command line must fail with status 2, print nothing on stdout, and give one stderr line
// that starts with the program's name; the empty command line is among them.
TEST(RenderCli, BadCommandLinesExitWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--ephemeris", "--time", "2041-01-01T00:00:00Z"},
      {"--ephemeris", "--time", "1903-12-31T23:59:59Z"},
      {"--ephemeris", "--time", "2000-02-30T00:00:00Z"},
      {"--ephemeris", "--time", "yesterday"},
      {"--ephemeris", "--time"},
      {"--ephemeris", "--no-such-option"},
      {"--no-such-option"},
      {"--ephemeris", "stray"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult run = RunRender(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // rfind from position 0 matches only at the start, so this checks that the prefix begins the
    // line.
    EXPECT_EQ(run.err.rfind("orbiscape-render: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(RenderCli, HelpNamesTheCommands) {
  const RunResult run = RunRender({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--ephemeris [--time T]"), std::string::npos);
  EXPECT_NE(run.out.find("YYYY-MM-DDTHH:MM:SSZ"), std::string::npos);
}

}  // namespace
}  // namespace orbiscape
