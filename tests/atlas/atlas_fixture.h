// A small atlas written by the tests: a program folder with the shipped "Orbiscape Atlas
// Files" (Atlas.db of about twenty cities, in the form the atlas builder writes, and the
// three empty files of the older form) and an empty data folder, both in a fresh temporary
// folder.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbiscape::testing {

struct FixtureCity {
  const char* city;  // stored form: an apostrophe is '_'
  const char* country;
  int lat;
  int lon;
  const char* favorite;
  // The search forms as the atlas builder stores them; none: the stored name with A-Z in
  // lower case (the fixture's own rows are ASCII).
  const char* city_folded = nullptr;
  const char* country_folded = nullptr;
};

// The two forms of the `cities` table: with the folded names after the 13 columns of a
// city record, as the atlas builder writes it, and the earlier form without them.
enum class AtlasForm { kFolded, kWithoutFolded };

// Rows in this order (ids 1..n). Positions are packed angles; a few carry the sign bit.
inline const std::vector<FixtureCity>& FixtureCities() {
  static const std::vector<FixtureCity> cities = {
      {"London", "United Kingdom", 0x00331E1F, static_cast<int>(0x80000721u), "N"},
      {"Londrina", "Brazil", static_cast<int>(0x80171226u), static_cast<int>(0x80330937u), "N"},
      {"London", "Canada", 0x002A3B00, static_cast<int>(0x80510E0Cu), "N"},
      {"Longyearbyen", "Svalbard", 0x004E0D00, 0x000F0E00, "N"},
      {"Port Edda", "Lonvia", 0x00010000, 0x00020000, "N"},
      {"Zed Harbour", "LONVIA", 0x00010100, 0x00020100, "N"},
      {"LONGFORD", "Ireland", 0x00351700, static_cast<int>(0x80074700u), "N"},
      {"St John_s", "Antigua and Barbuda", 0x00110700, static_cast<int>(0x803D3200u), "N"},
      {"Abidjan", "Cote d_Ivoire", 0x00051900, static_cast<int>(0x80040100u), "N"},
      {"Xi_an", "China", 0x00220F1E, 0x006C3A0B, "N"},
      {"Xiamen", "China", 0x00182800, 0x00760500, "N"},
      {"100% Lake", "Testland", 0x00010000, 0x00010000, "N"},
      {"1000 Palms", "Testland", 0x00010100, 0x00010100, "N"},
      {"Dash--Town", "Testland", 0x00010200, 0x00010200, "N"},
      {"Back\\slash", "Testland", 0x00010300, 0x00010300, "N"},
      {"Paris", "France", 0x00300D00, 0x00022100, "Y"},
      {"Sydney", "Australia", static_cast<int>(0x80213407u), 0x00970C1A, "N"},
      {"Tokyo", "Japan", 0x00232908, 0x008B2928, "Y"},
      {"Oslo", "Norway", 0x003B0B00, 0x000A2700, "N"},
      {"Nuuk", "Greenland", 0x00400B00, static_cast<int>(0x80330B00u), "N"},
  };
  return cities;
}

inline void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
}

inline std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Writes an atlas of `cities` (ids 1..n in this order) to `path`.
inline void WriteAtlas(const std::filesystem::path& path, const std::vector<FixtureCity>& cities, AtlasForm form) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const bool folded = form == AtlasForm::kFolded;
  Exec(db, std::string("create table cities (id integer primary key, city text, country text, lat integer, "
                       "lon integer, gmt_offset integer, std_zone text, dst_zone text, dst_start integer, "
                       "dst_end integer, dst_shift integer, station text, favorite text") +
               (folded ? ", city_folded text, country_folded text);" : ");"));
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               folded ? "insert into cities values (null,?,?,?,?,0,'GMT','BST',9833,21609,3600,?,?,?,?);"
                                      : "insert into cities values (null,?,?,?,?,0,'GMT','BST',9833,21609,3600,?,?);",
                               -1, &insert, nullptr),
            SQLITE_OK);
  Exec(db, "begin;");  // one write for all rows
  for (const FixtureCity& c : cities) {
    sqlite3_bind_text(insert, 1, c.city, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, c.country, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, c.lat);
    sqlite3_bind_int(insert, 4, c.lon);
    if (std::string(c.country) == "United Kingdom")
      sqlite3_bind_text(insert, 5, "EGLL", -1, SQLITE_STATIC);
    else
      sqlite3_bind_null(insert, 5);
    sqlite3_bind_text(insert, 6, c.favorite, -1, SQLITE_STATIC);
    if (folded) {
      const std::string city = c.city_folded ? c.city_folded : AsciiLower(c.city);
      const std::string country = c.country_folded ? c.country_folded : AsciiLower(c.country);
      sqlite3_bind_text(insert, 7, city.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 8, country.c_str(), -1, SQLITE_TRANSIENT);
    }
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "commit;");
  sqlite3_close(db);
}

// Writes the fixture atlas to `path`.
inline void WriteFixtureAtlas(const std::filesystem::path& path, AtlasForm form = AtlasForm::kFolded) {
  WriteAtlas(path, FixtureCities(), form);
}

// Cities with accents and letters beyond ASCII, with their search forms as the atlas builder
// writes them (stored form: an apostrophe is '_').
inline const std::vector<FixtureCity>& AccentedCities() {
  static const std::vector<FixtureCity> cities = {
      {"São Paulo", "Brazil", 1, 1, "N", "sao paulo", "brazil"},
      {"Zürich", "Switzerland", 2, 2, "N", "zurich", "switzerland"},
      {"Québec", "Canada", 3, 3, "N", "quebec", "canada"},
      {"Abidjan", "Côte d_Ivoire", 4, 4, "N", "abidjan", "cote d_ivoire"},
      {"Łódź", "Poland", 5, 5, "N", "lodz", "poland"},
      {"Hà Nội", "Vietnam", 6, 6, "N", "ha noi", "vietnam"},
      {"Ærøskøbing", "Denmark", 7, 7, "N", "aeroskobing", "denmark"},
      {"Gießen", "Germany", 8, 8, "N", "giessen", "germany"},
      {"Москва", "Russia", 9, 9, "N", "Москва", "russia"},
      {"Saint-Étienne", "France", 10, 10, "N", "saint-etienne", "france"},
  };
  return cities;
}

// Typed filters and the cities of AccentedCities() whose name or country begins with them,
// accents and case aside.
struct AccentedFilterCase {
  const char* filter;
  std::vector<std::string> cities;
};
inline const std::vector<AccentedFilterCase>& AccentedFilterCases() {
  static const std::vector<AccentedFilterCase> cases = {
      {"Sao Paulo", {"São Paulo"}},
      {"são", {"São Paulo"}},
      {"SÃO P", {"São Paulo"}},
      {"Sa\xCC\x83o", {"São Paulo"}},  // "São" with a combining tilde
      {"Zur", {"Zürich"}},
      {"ZÜR", {"Zürich"}},
      {"Quebec", {"Québec"}},
      {"québ", {"Québec"}},
      {"cote d'", {"Abidjan"}},
      {"Côte d\xE2\x80\x99", {"Abidjan"}},  // a typographic apostrophe
      {"lodz", {"Łódź"}},
      {"ŁÓD", {"Łódź"}},
      {"ha noi", {"Hà Nội"}},
      {"ÆRØ", {"Ærøskøbing"}},
      {"aero", {"Ærøskøbing"}},
      {"giess", {"Gießen"}},
      {"Москва", {"Москва"}},
      {"saint-e", {"Saint-Étienne"}},
      {"sao paulo x", {}},
      {"zz", {}},
  };
  return cases;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class AtlasFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orb-atlas-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    program_ = root_ / "program";
    data_ = root_ / "data";
    shipped_ = program_ / "Orbiscape Atlas Files";
    atlas_ = data_ / "Orbiscape Atlas Files";
    std::filesystem::create_directories(shipped_);
    std::filesystem::create_directories(data_);
    WriteFixtureAtlas(shipped_ / "Atlas.db");
    for (const char* name : {"Orbiscape Main Atlas", "cityIndex.dat", "countryIndex.dat"}) WriteFile(shipped_ / name, "");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root_, program_, data_, shipped_, atlas_;
};

}  // namespace orbiscape::testing
