// The Locations page with the whole atlas, as the preferences window opens it: from making the
// atlas provider to the list's first paint, a letter typed into the filter until the list is
// painted again, and a letter of type-ahead in the list.
//
// The atlas is the program's own "Orbiscape Atlas Files/Atlas.db": in the folder named by
// $ORBISCAPE_ATLAS_PROGRAM_DIR, else beside the program (built by the orbiscape-data target),
// else a generated one of 24 000 cities. The run prints which.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "atlas/atlas_data_provider.h"
#include "atlas/atlas_lookup.h"
#include "atlas/city_record.h"
#include "prefs/preferences.h"
#include "ui/locations_model.h"
#include "ui/locations_page.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;

constexpr int kGeneratedCities = 24000;

// Writes an atlas of made-up cities, in the form the atlas builder writes, into
// `program`/"Orbiscape Atlas Files".
bool WriteGeneratedAtlas(const fs::path& program) {
  static const char* const kSyllables[] = {"ba", "ce", "do", "fi", "ga", "he", "jo", "ka", "lo", "mi",
                                           "ne", "no", "pa", "ri", "sa", "te", "vu", "wa", "xe", "zo"};
  static const char* const kCountries[] = {"Lonvia", "Ostria", "Norland", "Brasta", "Kelmar", "Tessin"};
  const fs::path folder = program / kAtlasFolderName;
  fs::create_directories(folder);
  sqlite3* db = nullptr;
  if (sqlite3_open((folder / kAtlasDatabaseFileName).c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db,
                         "create table cities (id integer primary key, city text, country text, lat integer, "
                         "lon integer, gmt_offset integer, std_zone text, dst_zone text, dst_start integer, "
                         "dst_end integer, dst_shift integer, station text, favorite text, city_folded text, "
                         "country_folded text); begin;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "insert into cities values (null,?1,?2,?3,?4,0,'GMT','',0,0,0,null,'N',?5,?6);",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < kGeneratedCities; ++i) {
    std::string city;
    for (int k = 0, v = i; k < 4; ++k, v /= 20) city += kSyllables[(v + k * 7) % 20];
    const std::string folded = city;
    city[0] = static_cast<char>(city[0] - 'a' + 'A');
    const std::string country = kCountries[i % 6];
    const std::string country_folded = std::string(1, static_cast<char>(country[0] - 'A' + 'a')) + country.substr(1);
    sqlite3_bind_text(insert, 1, city.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, country.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, MakeAngle(i % 90, i % 60, 0, i % 2));
    sqlite3_bind_int64(insert, 4, MakeAngle(i % 180, i % 60, 0, (i / 2) % 2));
    sqlite3_bind_text(insert, 5, folded.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, country_folded.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  for (const char* name : {kMainAtlasFileName, kCityIndexFileName, kCountryIndexFileName})
    std::fclose(std::fopen((folder / name).c_str(), "w"));
  return ok;
}

struct BenchAtlas {
  std::string program;  // holds "Orbiscape Atlas Files"
  std::string data;     // the data folder the provider copies the atlas into
  std::string source;
};

const BenchAtlas& Atlas() {
  static const BenchAtlas atlas = [] {
    BenchAtlas a;
    std::string temp = (fs::temp_directory_path() / "orb-ui-bench-XXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr) return a;
    const char* named = std::getenv("ORBISCAPE_ATLAS_PROGRAM_DIR");
    if (named && *named) {
      a.program = named;
      a.source = a.program + "/" + kAtlasFolderName + "/" + kAtlasDatabaseFileName;
    } else if (!(a.program = FindProgramAtlasFolder()).empty()) {
      a.source = FindProgramAtlas();
    } else {
      a.program = temp + "/program";
      if (WriteGeneratedAtlas(a.program)) a.source = "generated, 24000 cities";
    }
    a.data = temp + "/data";
    fs::create_directories(a.data);
    // The first opening copies the atlas into the data folder; the benchmarks time the later ones.
    Ref<IAtlasDataProvider> provider;
    if (CreateAtlasDataProvider(nullptr, AtlasLocation{a.data, a.program, {}}, provider.Put()) != S_OK) a.source.clear();
    if (provider) std::fprintf(stderr, "atlas: %s (%ld cities)\n", a.source.c_str(), provider->GetCount());
    return a;
  }();
  return atlas;
}

IMainPrefs* Prefs() {
  static Ref<IMainPrefs> prefs = [] {
    Ref<IMainPrefs> p;
    CreateMainPrefs(p.Put());
    return p;
  }();
  return prefs.get();
}

// Paints the page's list now, as the event loop would.
void PaintList(LocationsPage* page) {
  QApplication::processEvents();
  page->findChild<QTableView*>("locations")->viewport()->repaint();
}

// Opening: the provider is made, the page built and shown, and the list painted once.
void BM_OpenToFirstPaint(benchmark::State& state) {
  const BenchAtlas& atlas = Atlas();
  if (atlas.source.empty()) return state.SkipWithError("no atlas");
  for (auto _ : state) {
    Ref<IAtlasDataProvider> provider;
    CreateAtlasDataProvider(nullptr, AtlasLocation{atlas.data, atlas.program, {}}, provider.Put());
    auto page = std::make_unique<LocationsPage>(Prefs(), provider.get());
    page->resize(760, 480);
    page->show();
    PaintList(page.get());
    state.PauseTiming();
    page.reset();
    provider.Reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);

// One letter typed into the filter box (the box holding the letters before it), until the
// list with the found text is painted again.
void BM_FilterLetter(benchmark::State& state) {
  const BenchAtlas& atlas = Atlas();
  if (atlas.source.empty()) return state.SkipWithError("no atlas");
  static const char* const kBefore[] = {"", "lo", "l"};
  static const char* const kAfter[] = {"l", "lon", ""};
  const int step = static_cast<int>(state.range(0));
  Ref<IAtlasDataProvider> provider;
  CreateAtlasDataProvider(nullptr, AtlasLocation{atlas.data, atlas.program, {}}, provider.Put());
  LocationsPage page(Prefs(), provider.get());
  page.resize(760, 480);
  page.show();
  PaintList(&page);
  QLineEdit* filter = page.findChild<QLineEdit*>("filter");
  for (auto _ : state) {
    state.PauseTiming();
    filter->setText(kBefore[step]);
    PaintList(&page);
    state.ResumeTiming();
    filter->setText(kAfter[step]);
    PaintList(&page);
  }
  state.SetLabel(std::string("\"") + kBefore[step] + "\" -> \"" + kAfter[step] + "\"");
}
BENCHMARK(BM_FilterLetter)->ArgName("step")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One type-ahead search in the list sorted by city (a binary search over the rows).
void BM_TypeAheadSearch(benchmark::State& state) {
  const BenchAtlas& atlas = Atlas();
  if (atlas.source.empty()) return state.SkipWithError("no atlas");
  Ref<IAtlasDataProvider> provider;
  CreateAtlasDataProvider(nullptr, AtlasLocation{atlas.data, atlas.program, {}}, provider.Put());
  LocationsModel model(provider.get());
  int row = -1;
  for (auto _ : state) {
    model.CacheRows(0, 30);  // what the list holds before the key
    row = model.FindCityPrefix("Lon");
    benchmark::DoNotOptimize(row);
  }
  state.SetLabel("\"Lon\" at row " + std::to_string(row));
}
BENCHMARK(BM_TypeAheadSearch)->Unit(benchmark::kMillisecond);

// Sorted by the mark (favourites first), a city is marked and unmarked again, each time found
// again by its name and position, as a click in the mark column does. The unmarked city goes
// back to its place among all the others, which are read in blocks from the top until it is
// found: the figure depends on where that is (the last city of the atlas here, the far end).
void BM_MarkWhileSortedByMark(benchmark::State& state) {
  const BenchAtlas& atlas = Atlas();
  if (atlas.source.empty()) return state.SkipWithError("no atlas");
  Ref<IAtlasDataProvider> provider;
  CreateAtlasDataProvider(nullptr, AtlasLocation{atlas.data, atlas.program, {}}, provider.Put());
  provider->SetFavorites({});
  LocationsModel model(provider.get());
  model.SetSort(kAtlasSortByFavorite, kAtlasSortDescending);
  const int last = model.rowCount() - 1;
  CityRecord city{};
  model.City(last, &city);
  int found = -1;
  for (auto _ : state) {
    model.ToggleFavorite(last);
    found = model.FindRow(city);  // now the first row
    model.ToggleFavorite(found);
    found = model.FindRow(city);  // the last row again
  }
  provider->SetFavorites({});
  state.SetLabel("found again at row " + std::to_string(found));
}
BENCHMARK(BM_MarkWhileSortedByMark)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orbiscape

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
