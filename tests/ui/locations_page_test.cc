// The Locations page on real atlas files (written by the tests) and the real preference
// store's favourites, driven by mouse and keyboard events under Qt's offscreen platform.
#include "ui/locations_page.h"

#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../atlas/atlas_fixture.h"
#include "atlas/atlas_data_provider.h"
#include "prefs/preferences.h"
#include "toolbox/unknown.h"
#include "ui/locations_model.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;
using testing::AtlasFolders;
using testing::FixtureCities;
using testing::FixtureCity;

// Forwards to a real provider and counts the reads that can reach the database.
class CountingAtlas final : public ComObject<IAtlasDataProvider> {
 public:
  explicit CountingAtlas(IAtlasDataProvider* inner) : inner_(Ref<IAtlasDataProvider>::Share(inner)) {}

  // Rows the provider may have read: every row of every CacheRows range, every GetCity and
  // IsFavorite (a single-row query when outside the row window).
  long RowsRead() const { return rows_cached_ + get_city_ + is_favorite_; }
  void Clear() { rows_cached_ = get_city_ = is_favorite_ = 0; }

  std::int32_t GetSortDirection() override { return inner_->GetSortDirection(); }
  void SetSortDirection(std::int32_t d) override { inner_->SetSortDirection(d); }
  int GetSortColumn() override { return inner_->GetSortColumn(); }
  void SetSortColumn(int c) override { inner_->SetSortColumn(c); }
  bool GetCity(long i, CityRecord* out) override {
    ++get_city_;
    return inner_->GetCity(i, out);
  }
  bool GetCityRecord(long i, CityRecord* out) override {
    ++get_city_;
    return inner_->GetCityRecord(i, out);
  }
  long GetCount() override { return inner_->GetCount(); }
  bool IsFavorite(long i) override {
    ++is_favorite_;
    return inner_->IsFavorite(i);
  }
  int SetFavorite(long i, bool f) override { return inner_->SetFavorite(i, f); }
  bool GetFavorites(std::vector<CityRecord>* out) override { return inner_->GetFavorites(out); }
  bool SetFavorites(const std::vector<CityRecord>& list) override { return inner_->SetFavorites(list); }
  const AtlasFiles* GetAtlasFiles() override { return inner_->GetAtlasFiles(); }
  void CacheRows(long first, long last) override {
    rows_cached_ += last - first + 1;
    inner_->CacheRows(first, last);
  }
  void SetFilter(std::string_view text) override { inner_->SetFilter(text); }
  void GetFilter(std::string* out) override { inner_->GetFilter(out); }

 private:
  Ref<IAtlasDataProvider> inner_;
  long rows_cached_ = 0;
  long get_city_ = 0;
  long is_favorite_ = 0;
};

// An atlas of `n` made-up cities: names of four syllables in title case ("Lonekaba"), so
// that case-blind and byte order agree, as in an atlas of proper names.
struct GeneratedAtlas {
  explicit GeneratedAtlas(int n) {
    static const char* const kSyllables[] = {"ba", "ce", "do", "fi", "ga", "he", "jo", "ka", "lo", "mi",
                                             "ne", "no", "pa", "ri", "sa", "te", "vu", "wa", "xe", "zo"};
    static const char* const kCountries[] = {"Lonvia", "Ostria", "Norland", "Brasta", "Kelmar", "Tessin"};
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::string name;
      for (int k = 0, v = i; k < 4; ++k, v /= 20) name += kSyllables[(v + k * 7) % 20];
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      names.push_back(name);
    }
    for (int i = 0; i < n; ++i)
      cities.push_back(FixtureCity{names[static_cast<std::size_t>(i)].c_str(), kCountries[i % 6],
                                   static_cast<int>(MakeAngle(i % 90, i % 60, (i * 7) % 60, i % 2)),
                                   static_cast<int>(MakeAngle(i % 180, (i * 3) % 60, i % 60, (i / 2) % 2)), "N"});
  }
  // Rows in the provider's first order: by city, ties in the database's order.
  std::vector<FixtureCity> ByCity() const {
    std::vector<FixtureCity> sorted = cities;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FixtureCity& a, const FixtureCity& b) { return std::string(a.city) < std::string(b.city); });
    return sorted;
  }
  std::vector<std::string> names;
  std::vector<FixtureCity> cities;
};

CityRecord RecordOf(const char* city, const char* country) {
  CityRecord r{};
  SetFieldText(r.city, city);
  SetFieldText(r.country, country);
  return r;
}

bool BeginsWith(const std::string& text, const std::string& prefix) {
  return testing::AsciiLower(text).rfind(testing::AsciiLower(prefix), 0) == 0;
}

class LocationsPageTest : public AtlasFolders {
 protected:
  void SetUp() override {
    AtlasFolders::SetUp();
    ASSERT_EQ(CreateMainPrefs(prefs_.Put()), S_OK);
    prefs_->SetFavorites({});
    LocationsSortDirections() = {kAtlasSortAscending, kAtlasSortAscending, kAtlasSortAscending};
  }
  void TearDown() override {
    page_.reset();
    prefs_->SetFavorites({});
    AtlasFolders::TearDown();
  }

  // The shipped atlas becomes `cities` (before the provider is made).
  void ShipAtlas(const std::vector<FixtureCity>& cities) {
    fs::remove(shipped_ / "Atlas.db");
    testing::WriteAtlas(shipped_ / "Atlas.db", cities, testing::AtlasForm::kFolded);
  }

  Ref<IAtlasDataProvider> MakeAtlas() {
    Ref<IAtlasDataProvider> atlas;
    EXPECT_EQ(CreateAtlasDataProvider(nullptr, AtlasLocation{data_.string(), program_.string(), {}}, atlas.Put()), S_OK);
    return atlas;
  }

  // A page on `atlas`, shown and painted.
  void Open(IAtlasDataProvider* atlas) {
    page_ = std::make_unique<LocationsPage>(prefs_.get(), atlas);
    page_->resize(760, 480);
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    Paint();
  }
  void Paint() {
    QApplication::processEvents();
    View()->viewport()->repaint();
  }

  QTableView* View() const { return page_->findChild<QTableView*>("locations"); }
  QLineEdit* Filter() const { return page_->findChild<QLineEdit*>("filter"); }
  QString Found() const { return page_->findChild<QLabel*>("found")->text(); }
  QAbstractItemModel* Model() const { return View()->model(); }
  int Rows() const { return Model()->rowCount(); }
  QString Cell(int row, int column) const { return Model()->index(row, column).data().toString(); }
  bool Checked(int row) const {
    return Model()->index(row, LocationsModel::kMarkColumn).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  int CurrentRow() const { return View()->currentIndex().row(); }
  std::vector<int> SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : View()->selectionModel()->selectedRows()) rows.push_back(i.row());
    return rows;
  }
  int RowOf(const QString& city, const QString& country) const {
    for (int r = 0; r < Rows(); ++r)
      if (Cell(r, LocationsModel::kCityColumn) == city && Cell(r, LocationsModel::kCountryColumn) == country) return r;
    return -1;
  }
  bool Visible(int row) const {
    return View()->viewport()->rect().contains(View()->visualRect(Model()->index(row, LocationsModel::kCityColumn)));
  }

  QPoint CellCentre(int row, int column) const { return View()->visualRect(Model()->index(row, column)).center(); }
  void ClickMark(int row) {
    View()->scrollTo(Model()->index(row, 0));
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(row, LocationsModel::kMarkColumn));
    Paint();
  }
  // Press, release, double click, release: what a double click delivers to a widget.
  void DoubleClick(int row, int column) {
    const QPoint at = CellCentre(row, column);
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    Paint();
  }
  void ClickHeader(int column) {
    QHeaderView* header = View()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    Paint();
  }
  std::pair<int, Qt::SortOrder> Indicator() const {
    QHeaderView* header = View()->horizontalHeader();
    return {header->sortIndicatorSection(), header->sortIndicatorOrder()};
  }

  // The favourite cities as the database file says, read on a connection of the test's own.
  std::vector<std::string> DatabaseFavorites() const {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((atlas_ / "Atlas.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "select city, country from cities where favorite='Y' order by city, country;", -1,
                                 &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW)
      names.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + "/" +
                      reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return names;
  }
  std::vector<std::string> StoredFavorites() const {
    std::vector<CityRecord> list;
    prefs_->GetFavorites(&list);
    std::vector<std::string> names;
    for (const CityRecord& r : list) names.push_back(std::string(FieldText(r.city)) + "/" + std::string(FieldText(r.country)));
    return names;
  }

  Ref<IMainPrefs> prefs_;
  std::unique_ptr<LocationsPage> page_;
};

// ---- filter --------------------------------------------------------------------------------

TEST_F(LocationsPageTest, FilterLettersCountTheMatchesAndSelectTheFirstRow) {
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  EXPECT_EQ(Found(), QString("Found %1 locations.").arg(FixtureCities().size()));

  struct Step {
    const char* keys;  // typed on top of what is in the box
    const char* filter;
    const char* found;  // nullptr: "Found N locations." with N counted from the fixture
  };
  const Step steps[] = {
      {"l", "l", nullptr},
      {"o", "lo", nullptr},
      {"n", "lon", nullptr},
      {"g", "long", nullptr},
      {"yearbyen", "longyearbyen", "Found 1 location."},
      {"x", "longyearbyenx", "Found 0 locations."},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.filter);
    QTest::keyClicks(Filter(), step.keys);
    Paint();
    int expected = 0;
    for (const FixtureCity& c : FixtureCities()) expected += BeginsWith(c.city, step.filter) || BeginsWith(c.country, step.filter);
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(Found(), step.found ? QString(step.found) : QString("Found %1 locations.").arg(expected));
    for (int r = 0; r < Rows(); ++r)
      EXPECT_TRUE(BeginsWith(Cell(r, 1).toStdString(), step.filter) || BeginsWith(Cell(r, 2).toStdString(), step.filter))
          << Cell(r, 1).toStdString();
    if (expected > 0) {
      EXPECT_EQ(CurrentRow(), 0);
      EXPECT_EQ(SelectedRows(), std::vector<int>{0});
    }
  }
}

// ---- rows on demand ------------------------------------------------------------------------

// The page on 24 000 generated cities, through a provider that counts its reads.
class LocationsPageWholeAtlasTest : public LocationsPageTest {
 protected:
  void SetUp() override {
    LocationsPageTest::SetUp();
    ShipAtlas(generated_.cities);
    real_ = MakeAtlas();
    counted_ = Ref<CountingAtlas>::Adopt(new CountingAtlas(real_.get()));
    Open(counted_.get());
  }

  const GeneratedAtlas generated_{24000};
  const std::vector<FixtureCity> by_city_ = generated_.ByCity();
  Ref<IAtlasDataProvider> real_;
  Ref<CountingAtlas> counted_;
};

TEST_F(LocationsPageWholeAtlasTest, ShownWithoutReadingEveryRow) {

  const int n = static_cast<int>(by_city_.size());
  EXPECT_EQ(Rows(), n);
  EXPECT_EQ(Found(), QString("Found %1 locations.").arg(n));
  auto expect_row = [&](int row) {
    SCOPED_TRACE(row);
    const FixtureCity& c = by_city_[static_cast<std::size_t>(row)];
    EXPECT_EQ(Cell(row, 1).toStdString(), c.city);
    EXPECT_EQ(Cell(row, 2).toStdString(), c.country);
    EXPECT_EQ(Cell(row, 3).toStdString(), FormatAngle(static_cast<std::uint32_t>(c.lat), AngleAxis::kLatitude));
    EXPECT_EQ(Cell(row, 4).toStdString(), FormatAngle(static_cast<std::uint32_t>(c.lon), AngleAxis::kLongitude));
  };
  expect_row(0);
  expect_row(1);
  View()->scrollToBottom();
  Paint();
  expect_row(n - 1);
  View()->scrollTo(Model()->index(n / 2, 1), QAbstractItemView::PositionAtCenter);
  Paint();
  expect_row(n / 2);
  // Three screenfuls painted and read: a few hundred rows at most, of 24 000.
  EXPECT_LT(counted_->RowsRead(), n / 20) << "rows read: " << counted_->RowsRead();
}

// Typed into the list, the letters find the first city that begins with them, by a binary
// search that reads a handful of rows.
TEST_F(LocationsPageWholeAtlasTest, TypeAheadFindsTheFirstCityWithThePrefix) {
  View()->setFocus();

  for (const std::string typed : {"lon", "Zozo", "b", "CEDO", "mine", "ta", "Zozozozo"}) {
    SCOPED_TRACE(typed);
    // Each letter searches for all the letters so far; the list stays on the last find.
    int expected = 7;
    for (std::size_t length = 1; length <= typed.size(); ++length) {
      for (std::size_t i = 0; i < by_city_.size(); ++i) {
        if (BeginsWith(by_city_[i].city, typed.substr(0, length))) {
          expected = static_cast<int>(i);
          break;
        }
      }
    }
    View()->setCurrentIndex(Model()->index(7, 1));
    counted_->Clear();
    QTest::qWait(QApplication::keyboardInputInterval() + 50);  // a new search
    QTest::keyClicks(View(), QString::fromStdString(typed));
    Paint();
    EXPECT_EQ(CurrentRow(), expected);
    EXPECT_TRUE(Visible(expected)) << View()->visualRect(Model()->index(expected, 1)).y() << " in "
                                   << View()->viewport()->height();
    // A few rows and one block per letter; a search along the rows would read them all.
    EXPECT_LT(counted_->RowsRead(), static_cast<long>(typed.size() * by_city_.size() / 8)) << "rows read: " << counted_->RowsRead();
  }
}

// ---- sorting -------------------------------------------------------------------------------

TEST_F(LocationsPageTest, MarkHeaderPutsFavouritesFirstThenLast) {
  prefs_->SetFavorites({RecordOf("Tokyo", "Japan"), RecordOf("Oslo", "Norway")});
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  EXPECT_EQ(Indicator(), std::make_pair(1, Qt::AscendingOrder));
  const int n = Rows();
  auto marked_rows = [&] {
    std::vector<int> rows;
    for (int r = 0; r < n; ++r)
      if (Checked(r)) rows.push_back(r);
    return rows;
  };
  EXPECT_EQ(marked_rows().size(), 2u);

  ClickHeader(LocationsModel::kMarkColumn);
  EXPECT_EQ(Indicator(), std::make_pair(0, Qt::DescendingOrder));
  EXPECT_EQ(marked_rows(), (std::vector<int>{0, 1}));
  ClickHeader(LocationsModel::kMarkColumn);
  EXPECT_EQ(Indicator(), std::make_pair(0, Qt::AscendingOrder));
  EXPECT_EQ(marked_rows(), (std::vector<int>{n - 2, n - 1}));

  // The position columns do not sort.
  const QString first = Cell(0, 1);
  ClickHeader(LocationsModel::kLatitudeColumn);
  ClickHeader(LocationsModel::kLongitudeColumn);
  EXPECT_EQ(Indicator(), std::make_pair(0, Qt::AscendingOrder));
  EXPECT_EQ(Cell(0, 1), first);
  EXPECT_EQ(marked_rows(), (std::vector<int>{n - 2, n - 1}));
}

// The directions are remembered for the process: a new page starts sorted by city
// ascending, and its first click on City sorts by the direction after the remembered one.
TEST_F(LocationsPageTest, SortDirectionsAreRememberedAcrossPages) {
  std::vector<std::string> cities;
  for (const FixtureCity& c : FixtureCities()) cities.push_back(c.city);
  std::sort(cities.begin(), cities.end());
  auto first_city = [&] {
    std::string s = Cell(0, 1).toStdString();
    std::replace(s.begin(), s.end(), '\'', '_');
    return s;
  };

  struct Click {
    int column;
    Qt::SortOrder order;
  };
  // Page after page: the clicks on one page and the order each leaves.
  const std::vector<std::vector<Click>> pages = {
      {{1, Qt::DescendingOrder}, {2, Qt::DescendingOrder}},
      {{1, Qt::AscendingOrder}, {1, Qt::DescendingOrder}, {2, Qt::AscendingOrder}},
      {{1, Qt::AscendingOrder}, {2, Qt::DescendingOrder}},
  };
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    Ref<IAtlasDataProvider> atlas = MakeAtlas();
    Open(atlas.get());
    EXPECT_EQ(Indicator(), std::make_pair(1, Qt::AscendingOrder));
    EXPECT_EQ(first_city(), cities.front());
    for (const Click& click : pages[p]) {
      ClickHeader(click.column);
      EXPECT_EQ(Indicator(), std::make_pair(click.column, click.order));
      if (click.column == 1) {
        EXPECT_EQ(first_city(), click.order == Qt::AscendingOrder ? cities.front() : cities.back());
      }
    }
    page_.reset();
  }
}

// ---- marking -------------------------------------------------------------------------------

TEST_F(LocationsPageTest, MarkingWhileSortedByCityKeepsTheRowSelected) {
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  const int oslo = RowOf("Oslo", "Norway");
  ASSERT_GE(oslo, 0);
  ClickMark(oslo);
  EXPECT_EQ(Cell(oslo, 1), "Oslo");
  EXPECT_TRUE(Checked(oslo));
  EXPECT_EQ(SelectedRows(), std::vector<int>{oslo});
  EXPECT_EQ(DatabaseFavorites(), std::vector<std::string>{"Oslo/Norway"});

  // Space turns the current row's mark over as well.
  View()->setFocus();
  QTest::qWait(QApplication::keyboardInputInterval() + 50);
  QTest::keyClick(View(), Qt::Key_Space);
  Paint();
  EXPECT_FALSE(Checked(oslo));
  EXPECT_EQ(SelectedRows(), std::vector<int>{oslo});
  EXPECT_EQ(DatabaseFavorites(), std::vector<std::string>{});
}

// Sorted by the mark, the clicked city moves to the other block of rows; it is found again,
// selected and scrolled into view, whichever way it moves.
TEST_F(LocationsPageTest, MarkingWhileSortedByMarkFollowsTheRow) {
  const GeneratedAtlas generated(3000);
  ShipAtlas(generated.cities);
  // Rows 6 and 2901 of the database: sorted by the mark, the second goes back far down.
  prefs_->SetFavorites({RecordOf(generated.cities[5].city, generated.cities[5].country),
                        RecordOf(generated.cities[2900].city, generated.cities[2900].country)});
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  ClickHeader(LocationsModel::kMarkColumn);  // descending: favourites first
  ASSERT_TRUE(Checked(0) && Checked(1) && !Checked(2));

  for (int from : {1, 1500, 2999}) {
    SCOPED_TRACE(from);
    const QString city = Cell(from, 1), country = Cell(from, 2);
    const bool was = Checked(from);
    ClickMark(from);
    const int now = RowOf(city, country);
    ASSERT_GE(now, 0);
    EXPECT_NE(now, from);
    EXPECT_EQ(Checked(now), !was);
    EXPECT_EQ(SelectedRows(), std::vector<int>{now});
    EXPECT_EQ(CurrentRow(), now);
    EXPECT_TRUE(Visible(now));
  }
  EXPECT_EQ(DatabaseFavorites().size(), 3u);
}

// A double click is one click: the mark turns over once, a city is not edited.
TEST_F(LocationsPageTest, DoubleClickChangesNothingMore) {
  prefs_->SetFavorites({RecordOf("Tokyo", "Japan")});
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  const int paris = RowOf("Paris", "France");
  DoubleClick(paris, LocationsModel::kCityColumn);
  EXPECT_EQ(DatabaseFavorites(), std::vector<std::string>{"Tokyo/Japan"});
  EXPECT_TRUE(View()->viewport()->findChildren<QLineEdit*>().isEmpty());  // no editor
  EXPECT_EQ(Cell(paris, 1), "Paris");

  struct Case {
    int sort_clicks;  // clicks on the X header first
    std::vector<std::string> favourites;
  };
  const Case cases[] = {
      {0, {"Paris/France", "Tokyo/Japan"}},
      {1, {"Oslo/Norway", "Paris/France", "Tokyo/Japan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort_clicks);
    for (int i = 0; i < c.sort_clicks; ++i) ClickHeader(LocationsModel::kMarkColumn);
    const int row = c.sort_clicks ? RowOf("Oslo", "Norway") : RowOf("Paris", "France");
    DoubleClick(row, LocationsModel::kMarkColumn);
    EXPECT_EQ(DatabaseFavorites(), c.favourites);
  }
}

// A change the database refuses (another connection holds it locked) leaves the mark as the
// database has it.
TEST_F(LocationsPageTest, RefusedMarkStaysAsTheDatabaseSays) {
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  const int oslo = RowOf("Oslo", "Norway");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((atlas_ / "Atlas.db").c_str(), &other), SQLITE_OK);
  testing::Exec(other, "begin exclusive;");
  ClickMark(oslo);
  testing::Exec(other, "rollback;");
  sqlite3_close(other);
  Paint();
  EXPECT_FALSE(Checked(oslo));
  EXPECT_EQ(DatabaseFavorites(), std::vector<std::string>{});
}

// ---- favourites between the database and the stored list ----------------------------------

TEST_F(LocationsPageTest, FavouritesFollowTheStoredListWhileAwayAndTheDatabaseWhileShown) {
  prefs_->SetFavorites({RecordOf("Tokyo", "Japan"), RecordOf("London", "Canada")});
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  // Shown: the database holds exactly the stored list (the fixture's own flags are gone).
  EXPECT_EQ(DatabaseFavorites(), (std::vector<std::string>{"London/Canada", "Tokyo/Japan"}));
  EXPECT_TRUE(Checked(RowOf("Tokyo", "Japan")));
  EXPECT_FALSE(Checked(RowOf("Paris", "France")));

  ClickMark(RowOf("Abidjan", "Cote d'Ivoire"));
  ClickMark(RowOf("Tokyo", "Japan"));
  page_->hide();
  // Hidden: the stored list is the database's, in city-name order, with the whole records.
  EXPECT_EQ(StoredFavorites(), (std::vector<std::string>{"Abidjan/Cote d'Ivoire", "London/Canada"}));
  std::vector<CityRecord> stored;
  prefs_->GetFavorites(&stored);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(FieldText(stored[0].standard_zone), "GMT");
  EXPECT_EQ(stored[1].daylight_shift, 3600);

  // Away, the stored list changes (the Display page cannot, but a reload can): shown again,
  // the database follows it.
  prefs_->SetFavorites({RecordOf("Nuuk", "Greenland")});
  page_->show();
  Paint();
  EXPECT_EQ(DatabaseFavorites(), std::vector<std::string>{"Nuuk/Greenland"});
  EXPECT_TRUE(Checked(RowOf("Nuuk", "Greenland")));
  EXPECT_FALSE(Checked(RowOf("London", "Canada")));

  // Apply while shown stores the database's list.
  ClickMark(RowOf("Oslo", "Norway"));
  page_->Apply();
  EXPECT_EQ(StoredFavorites(), (std::vector<std::string>{"Nuuk/Greenland", "Oslo/Norway"}));
}

TEST_F(LocationsPageTest, UnreadableDatabaseLeavesTheStoredListAlone) {
  prefs_->SetFavorites({RecordOf("Tokyo", "Japan")});
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((atlas_ / "Atlas.db").c_str(), &other), SQLITE_OK);
  testing::Exec(other, "begin exclusive;");
  page_->hide();
  page_->Apply();
  testing::Exec(other, "rollback;");
  sqlite3_close(other);
  EXPECT_EQ(StoredFavorites(), std::vector<std::string>{"Tokyo/Japan"});
}

TEST_F(LocationsPageTest, WithoutAnAtlasThePageIsEmptyAndChangesNothing) {
  prefs_->SetFavorites({RecordOf("Tokyo", "Japan")});
  Open(nullptr);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Model()->columnCount(), 0);
  EXPECT_EQ(Found(), "");
  QTest::keyClicks(Filter(), "lon");
  QTest::keyClicks(View(), "lon ");
  QTest::mouseClick(View()->horizontalHeader()->viewport(), Qt::LeftButton);
  page_->hide();
  page_->show();
  page_->Apply();
  page_->hide();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(StoredFavorites(), std::vector<std::string>{"Tokyo/Japan"});
}

// ---- what a person sees and hears ------------------------------------------------------------

TEST_F(LocationsPageTest, ControlsCarryTheirNamesAndLabels) {
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  EXPECT_EQ(View()->accessibleName(), "Select Map Centering Cities");
  EXPECT_EQ(Filter()->accessibleName(), "Filter");
  std::vector<std::pair<QString, QWidget*>> labels;
  for (QLabel* label : page_->findChildren<QLabel*>())
    if (label->buddy()) labels.emplace_back(label->text(), label->buddy());
  EXPECT_EQ(labels, (std::vector<std::pair<QString, QWidget*>>{{"Select Map Centering Cities:", View()},
                                                                {"Filter:", Filter()}}));
  QStringList titles;
  for (int c = 0; c < Model()->columnCount(); ++c) titles << Model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles, QStringList({"X", "City", "Country", "Latitude", "Longitude"}));
  QHeaderView* header = View()->horizontalHeader();
  EXPECT_EQ(header->sectionSize(0), 32);
  EXPECT_EQ(header->sectionSize(3), 120);
  EXPECT_EQ(header->sectionSize(4), 120);
  EXPECT_LE(std::abs(header->sectionSize(1) - header->sectionSize(2)), 1);
  EXPECT_EQ(page_->focusWidget(), Filter());
}

TEST_F(LocationsPageTest, Screenshots) {
  prefs_->SetFavorites({RecordOf("Tokyo", "Japan"), RecordOf("Oslo", "Norway"), RecordOf("Xi'an", "China")});
  Ref<IAtlasDataProvider> atlas = MakeAtlas();
  Open(atlas.get());
  const QString folder = ORB_UI_SCREENSHOTS;
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(page_->grab().save(folder + "/locations-by-city.png"));
  ClickHeader(LocationsModel::kMarkColumn);
  EXPECT_TRUE(page_->grab().save(folder + "/locations-by-mark.png"));
  QTest::keyClicks(Filter(), "lon");
  Paint();
  EXPECT_TRUE(page_->grab().save(folder + "/locations-filtered.png"));
}

}  // namespace
}  // namespace orbiscape
