/*
 * Tests the atlas look-ups and the orbiscape-render --find-city command against the fixture atlas
 * that AtlasFolders writes under a fresh temporary root. FindCities and FindFirstCity read
 * Atlas.db directly and fill CityRecord values, which the tests read through FieldText. The
 * command tests start the built program through a shell and compare its combined output and exit
 * status. The last test copies the program into its own prefix to check where it looks for an
 * atlas when no --atlas is given.
 */
#include "atlas/atlas_lookup.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas_fixture.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::AtlasFolders;

// Each test gets its own temporary root, so files written here never outlive the test.
class AtlasLookupTest : public AtlasFolders {
 protected:
  // The fixture's shipped atlas, written by SetUp in the folded form.
  std::string Atlas() const { return (shipped_ / "Atlas.db").string(); }
};

TEST_F(AtlasLookupTest, FindCitiesInCityOrder) {
  std::vector<CityRecord> found;
  // "lon" matches on city or country: Port Edda and Zed Harbour are only found through the country
  // Lonvia/LONVIA, so they sort among the cities by their own names.
  ASSERT_EQ(FindCities(Atlas(), "lon", &found), S_OK);
  std::vector<std::string> names;
  for (const CityRecord& r : found) names.emplace_back(FieldText(r.city));
  // Byte order: capitals first; the two Londons in row order.
  EXPECT_THAT(names, ElementsAre("LONGFORD", "London", "London", "Londrina", "Longyearbyen", "Port Edda", "Zed Harbour"));
  EXPECT_EQ(FieldText(found[1].country), "United Kingdom");
  // London's dst_end in the fixture row is 21609, which is 0x5469, so this checks that the row's
  // later columns reach the record too.
  EXPECT_EQ(found[1].daylight_end, 0x5469u);  // full rows

  // An empty prefix matches every row, so the limit of 3 decides the count.
  ASSERT_EQ(FindCities(Atlas(), "", &found, 3), S_OK);
  EXPECT_EQ(found.size(), 3u);
  // '%' is matched as a literal character, not as a wildcard: no city or country begins with it,
  // while "100% Lake" only holds it later in the name.
  ASSERT_EQ(FindCities(Atlas(), "%", &found), S_OK);
  EXPECT_TRUE(found.empty());
}

TEST_F(AtlasLookupTest, FindFirstCity) {
  struct Case {
    const char* prefix;
    HRESULT result;
    const char* city;
    const char* country;
  };
  // The stored forms hold '_' for an apostrophe, and the returned records hold the apostrophe
  // again ("Xi_an" comes back as "Xi'an"). The last case shows that quoting in a prefix does not
  // widen the match.
  const Case cases[] = {
      {"London", S_OK, "London", "United Kingdom"},
      {"lONDRI", S_OK, "Londrina", "Brazil"},
      {"xi'", S_OK, "Xi'an", "China"},
      {"cote d'", S_OK, "Abidjan", "Cote d'Ivoire"},
      {"Atlantis", kErrNothing, "", ""},
      {"' or 1=1 --", kErrNothing, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    CityRecord r{};
    r.latitude = 7;
    EXPECT_EQ(FindFirstCity(Atlas(), c.prefix, &r), c.result);
    EXPECT_EQ(FieldText(r.city), c.city);
    EXPECT_EQ(FieldText(r.country), c.country);
  }
  CityRecord r{};
  // A file that is not an SQLite database fails in the same way as a missing one.
  testing::WriteFile(root_ / "garbage.db", std::string(1000, 'g'));
  EXPECT_EQ(FindFirstCity((root_ / "garbage.db").string(), "L", &r), E_UNEXPECTED);
  EXPECT_EQ(FindFirstCity((root_ / "missing.db").string(), "L", &r), E_UNEXPECTED);
  EXPECT_EQ(FindFirstCity(Atlas(), "L", nullptr), E_INVALIDARG);
}

// The look-ups match accents and case aside, with the folded names stored or without them.
TEST_F(AtlasLookupTest, FindCitiesIgnoresAccents) {
  for (testing::AtlasForm form : {testing::AtlasForm::kFolded, testing::AtlasForm::kWithoutFolded}) {
    SCOPED_TRACE(form == testing::AtlasForm::kFolded ? "folded columns" : "without folded columns");
    // Each form gets its own file because WriteAtlas creates the cities table, and that would fail
    // on a file that already holds one.
    const fs::path path = root_ / (form == testing::AtlasForm::kFolded ? "folded.db" : "older.db");
    testing::WriteAtlas(path, testing::AccentedCities(), form);
    for (const testing::AccentedFilterCase& c : testing::AccentedFilterCases()) {
      SCOPED_TRACE(c.filter);
      std::vector<CityRecord> found;
      // The same expected names are used for both forms, so matching cannot rely only on the
      // stored folded columns.
      ASSERT_EQ(FindCities(path.string(), c.filter, &found), S_OK);
      std::vector<std::string> names;
      for (const CityRecord& r : found) names.emplace_back(FieldText(r.city));
      EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(c.cities));
    }
  }
}

// orbiscape-render --find-city, run as a program.
struct ProgramRun {
  int status;
  std::string out;
};

// Runs `command` through the shell with stderr merged into the output. Status is the exit code, or
// -1 when popen fails or the child did not exit normally.
ProgramRun RunProgram(const std::string& command) {
  ProgramRun run{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep paths such as "Orbiscape Atlas Files" as one shell word.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST_F(AtlasLookupTest, FindCityCommand) {
  const std::string program = Quoted(ORB_RENDER_PATH);
  ProgramRun run = RunProgram(program + " --find-city lond --atlas " + Quoted(Atlas()));
  EXPECT_EQ(run.status, 0);
  // Coordinates are decimal degrees, negative south and west. London's 0x00331E1F is 51 + 30/60 +
  // 31/3600 = 51.508611, and 0x80000721 is -(7/60 + 33/3600) = -0.125833. LONGFORD is left out,
  // since "long" does not begin with "lond".
  EXPECT_EQ(run.out,
            "3 locations\n"
            "London|United Kingdom|51.508611|-0.125833\n"
            "London|Canada|42.983333|-81.236667\n"
            "Londrina|Brazil|-23.310556|-51.165278\n");
  // The stored "St John_s" is printed with its apostrophe.
  run = RunProgram(program + " --find-city \"st john's\" --atlas " + Quoted(Atlas()));
  EXPECT_EQ(run.out, "1 locations\nSt John's|Antigua and Barbuda|17.116667|-61.833333\n");
  run = RunProgram(program + " --find-city zzz --atlas " + Quoted(Atlas()));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0 locations\n");
  // Accents aside, in the atlas builder's form.
  testing::WriteAtlas(root_ / "accented.db", testing::AccentedCities(), testing::AtlasForm::kFolded);
  run = RunProgram(program + " --find-city 'Sao Paulo' --atlas " + Quoted(root_ / "accented.db"));
  EXPECT_EQ(run.status, 0);
  // Compares only the text up to the second '|', which is the count line, the name and the
  // country.
  EXPECT_EQ(run.out.substr(0, run.out.find('|', run.out.find('|') + 1)), "1 locations\nSão Paulo|Brazil");

  // A missing or unreadable atlas: one line, status 1.
  for (const fs::path& bad : {root_ / "missing.db", root_}) {
    // The second path is a folder, not a file.
    run = RunProgram(program + " --find-city lon --atlas " + Quoted(bad));
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
  // --find-city with no value is a usage error, status 2.
  run = RunProgram(program + " --find-city");
  EXPECT_EQ(run.status, 2);
}

// Without --atlas: the atlas beside the program, then in ../share/orbiscape.
TEST_F(AtlasLookupTest, FindCityCommandFindsTheProgramAtlas) {
  const fs::path bin = root_ / "prefix" / "bin";
  fs::create_directories(bin);
  fs::copy_file(ORB_RENDER_PATH, bin / "orbiscape-render");
  const std::string program = Quoted(bin / "orbiscape-render");

  // Neither place has an atlas yet.
  ProgramRun run = RunProgram(program + " --find-city tok");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;

  const fs::path share = root_ / "prefix" / "share" / "orbiscape" / "Orbiscape Atlas Files";
  fs::create_directories(share);
  fs::copy_file(Atlas(), share / "Atlas.db");
  // Tokyo's 0x00232908 is 35 + 41/60 + 8/3600 = 35.685556.
  run = RunProgram(program + " --find-city tok");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "1 locations\nTokyo|Japan|35.685556|139.694444\n");

  // Beside the program comes first.
  fs::create_directories(bin / "Orbiscape Atlas Files");
  testing::WriteFile(bin / "Orbiscape Atlas Files" / "Atlas.db", "not an atlas");
  run = RunProgram(program + " --find-city tok");
  // The unreadable atlas beside the program is not passed over for the valid one in share.
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace orbiscape
