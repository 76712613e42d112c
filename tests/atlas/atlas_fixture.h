// A small atlas written by the tests: a program folder with the shipped "Orbiscape Atlas
// Files" (Atlas.db of about twenty cities and the three empty files of the older form) and
// an empty data folder, both in a fresh temporary folder.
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
};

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

// Writes the fixture atlas to `path` with the table of 13 columns.
inline void WriteFixtureAtlas(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  Exec(db,
       "create table cities (id integer primary key, city text, country text, lat integer, lon integer, "
       "gmt_offset integer, std_zone text, dst_zone text, dst_start integer, dst_end integer, "
       "dst_shift integer, station text, favorite text);");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "insert into cities values (null,?,?,?,?,0,'GMT','BST',9833,21609,3600,?,?);", -1,
                               &insert, nullptr),
            SQLITE_OK);
  for (const FixtureCity& c : FixtureCities()) {
    sqlite3_bind_text(insert, 1, c.city, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, c.country, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, c.lat);
    sqlite3_bind_int(insert, 4, c.lon);
    if (std::string(c.country) == "United Kingdom")
      sqlite3_bind_text(insert, 5, "EGLL", -1, SQLITE_STATIC);
    else
      sqlite3_bind_null(insert, 5);
    sqlite3_bind_text(insert, 6, c.favorite, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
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
