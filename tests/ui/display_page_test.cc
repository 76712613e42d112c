// The Display page against a real preference file in a temporary configuration folder, with a
// context that counts the restarts of the rendering task; and its drop-down list on its own.
#include "ui/display_page.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "prefs/preferences.h"
#include "prefs/settings.h"
#include "ui/choice_list.h"
#include "private_home.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;

CityRecord City(const char* name) {
  CityRecord r{};
  SetFieldText(r.city, name);
  SetFieldText(r.country, "Testland");
  return r;
}

// A private home per test (no session bus, so no keyring).
class DisplayPageTest : public ::testing::Test {
 protected:
  // Creates the private home before the preferences, so CreateMainPrefs and Init run with the
  // temporary configuration folder already in place; an ASSERT failure here stops the test before
  // its body runs.
  void SetUp() override {
    home_.emplace("display-page");
    root_ = home_->Root();
    ASSERT_EQ(CreateMainPrefs(prefs_.Put()), S_OK);
    ASSERT_EQ(prefs_->Init(), S_OK);
  }
  // Tears down in reverse order: the preferences reference goes before the private home, so
  // nothing still holds the preferences when the folder is removed.
  void TearDown() override {
    prefs_.Reset();
    home_.reset();
  }

  // Each callback reads or bumps a fixture field through the captured this, so a test steers the
  // page by setting clouds_enabled_, enlarged_ or chosen_picture_ and checks restarts_; the page
  // must not outlive the fixture.
  DisplayPageContext Context() {
    DisplayPageContext c;
    c.prefs = prefs_.get();
    c.restart = [this] { ++restarts_; };
    c.clouds_enabled = [this] { return clouds_enabled_; };
    c.enlarged = [this] { return enlarged_; };
    c.choose_picture = [this](QWidget*) { return chosen_picture_; };
    return c;
  }
  // The number is the monitor the page edits; its default of 1 matches the defaults of Stored and
  // Store, so single-monitor tests need not pass it.
  std::unique_ptr<DisplayPage> MakePage(int number = 1) {
    return std::make_unique<DisplayPage>(Context(), number);
  }
  // Shows the page as a window of its own, as the preferences window shows its pages.
  static void Show(DisplayPage& page) {
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  }
  // Reads the settings back from the preference file on each call, so it shows what the page has
  // written, not what its controls hold; EXPECT rather than ASSERT because an ASSERT cannot be
  // used in a function that returns a value.
  static DisplaySettings Stored(int number = 1) {
    DisplaySettings s;
    EXPECT_EQ(ReadDisplaySettings(&s, number), S_OK);
    return s;
  }
  // The ASSERT here only returns from this helper, so a failed write is reported but the calling
  // test goes on.
  static void Store(const DisplaySettings& s, int number = 1) { ASSERT_EQ(WriteDisplaySettings(s, number), S_OK); }

  template <class T>
  static T* Control(DisplayPage& page, const char* name) {
    // Controls are looked up by object name; a missing one is reported with its name in the
    // failure message and null is returned.
    T* control = page.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  static QLabel* ValueLabel(DisplayPage& page, QSlider* slider) {
    // Value labels are found by name, the slider's object name plus "Label", for example "MapZoom"
    // gives "MapZoomLabel"; the result is null if no such label exists.
    return page.findChild<QLabel*>(slider->objectName() + QStringLiteral("Label"));
  }
  static QPoint HandleCentre(QSlider* slider) {
    // Fills the style option from the slider's current state, so the style computes the handle's
    // rectangle where the slider will draw it; a press at that centre grabs the handle instead of
    // paging the slider.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.upsideDown = slider->invertedAppearance();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
  }
  std::string WriteFile(const char* name, const std::string& bytes) {
    // Writes the bytes unchanged in binary mode under the temporary root and returns the path as a
    // string, ready for MapUserBackground.
    const fs::path p = root_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string WritePng(const char* name) {
    const fs::path p = root_ / name;
    // An 8x6 image saved as PNG gives a real picture that both Qt and the page can load.
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(QString::fromStdString(p.string()), "PNG"));
    return p.string();
  }
  static void Screenshot(DisplayPage& page, const char* name) {
    // The folder is created first because QImage's save does not create missing folders; each shot
    // is written as name.png.
    QDir().mkpath(QStringLiteral(ORB_UI_SCREENSHOTS));
    EXPECT_TRUE(page.grab().save(QStringLiteral(ORB_UI_SCREENSHOTS "/%1.png").arg(QString::fromLatin1(name))));
  }

  // Held in an optional so SetUp can create it and TearDown can destroy it at a chosen point,
  // after the preferences.
  std::optional<PrivateHome> home_;
  fs::path root_;
  Ref<IMainPrefs> prefs_;
  // Counts calls to the restart callback; tests compare it, or its change across a step, against
  // what each action should cost.
  int restarts_ = 0;
  bool clouds_enabled_ = true;
  bool enlarged_ = false;
  QString chosen_picture_;
};

// Monitor 2 has nothing stored, so every control must show the default value.
TEST_F(DisplayPageTest, AMonitorWithoutSettingsShowsTheDefaults) {
  auto page = MakePage(2);
  struct Check {
    const char* control;
    QString shown;
  };
  // Turns each control into comparable text: buttons give "checked" or "unchecked", lists their
  // current text, sliders their position and label (so "20 100%" is position 20 shown as 100%),
  // and line edits their text in quotes.
  auto shown = [&](const char* name) -> QString {
    QWidget* w = Control<QWidget>(*page, name);
    if (auto* box = qobject_cast<QAbstractButton*>(w)) return box->isChecked() ? "checked" : "unchecked";
    if (auto* list = qobject_cast<ChoiceList*>(w)) return list->currentText();
    if (auto* slider = qobject_cast<QSlider*>(w))
      return QString::number(slider->value()) + " " + ValueLabel(*page, slider)->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return "\"" + edit->text() + "\"";
    return "?";
  };
  const Check checks[] = {
      {"MapActive", "checked"},
      {"MapGraphic", QString::fromUtf8("Verdance\u2122 Satellite")},
      {"MapShading", "Real Moonlight"},
      {"MapProjection", "Equirectangular"},
      {"MapCenter", QString::fromUtf8("Map Origin (0\u00B0N 0\u00B0E)")},
      {"MapZoom", "20 100%"},
      {"Contrast", "100 100%"},
      {"MapShowClouds", "unchecked"},
      {"MapCloudIntensity", "100 100%"},
      {"UpdateFrequency", "5 5 min."},
      {"MapInvert", "unchecked"},
      {"MapOverlay", "unchecked"},
      {"MapWinDesktopPicture", "checked"},
      {"OwnPicture", "unchecked"},
      {"MapUserBackground", "\"\""},
      {"MapBackgroundStyle", "Use Windows Settings"},
  };
  // The control name is streamed into each failure so a mismatch names the control.
  for (const Check& c : checks) EXPECT_EQ(shown(c.control), c.shown) << c.control;
  EXPECT_EQ(Control<QCheckBox>(*page, "MapActive")->text(), "Show Orbiscape image on this monitor");
  EXPECT_TRUE(Control<QLabel>(*page, "CannotLoad")->isHidden());
  // Building the page only reads settings, so no restart is expected.
  EXPECT_EQ(restarts_, 0);
}

// Every field goes through its control and back unchanged, and the two fields without a
// control (CenterLocation, DisplayDeviceName) are written back as stored.
TEST_F(DisplayPageTest, SavingAnUntouchedPageWritesBackWhatIsStored) {
  // Two favourites make the favourite centre chosen below a real entry of the centring list, so it
  // survives the round trip.
  prefs_->SetFavorites({City("Oslo"), City("Quito")});
  const std::string picture = WritePng("picture.png");
  // Monitor 3 is used so the stored values start from that monitor's own defaults, not monitor
  // 1's.
  DisplaySettings s = DefaultDisplaySettings(3);
  s.MapActive = false;
  s.MapShowClouds = true;
  s.MapGraphic = kGraphicShadedRelief;
  s.MapShading = kShadingDaylightOnly;
  s.MapProjection = kProjectionGlobe;
  s.MapCenter = FavoriteCenter(1);
  // From the zoom cases in this file, a slider position over 20 gives the zoom factor; 2.35 is 47
  // over 20, a position the slider can hold.
  s.MapZoom = 2.35;
  s.Contrast = 150;
  s.MapCloudIntensity = 40;
  s.MapInvert = true;
  s.UpdateFrequency = 12;
  s.MapOverlay = true;
  s.MapWinDesktopPicture = false;
  s.MapUserBackground = picture;
  s.MapBackgroundStyle = kBackgroundStretchFit;
  s.CenterLocation = City("Nowhere Special");
  Store(s, 3);
  auto page = MakePage(3);
  // Apply writes every field from the controls; comparing the whole struct catches any control
  // that rounds or remaps its field.
  page->Apply();
  EXPECT_EQ(Stored(3), s);
  // The device name is never written: it reads as the monitor's own.
  EXPECT_EQ(Stored(3).DisplayDeviceName, DisplayDeviceNameFor(3));
  // Apply only writes; it does not restart the rendering task.
  EXPECT_EQ(restarts_, 0);
}

TEST_F(DisplayPageTest, OwnPictureSwitchesUseWindowsSettingsToCenterAndGreysIt) {
  auto page = MakePage();
  auto* placement = Control<ChoiceList>(*page, "MapBackgroundStyle");
  auto* path = Control<QLineEdit>(*page, "MapUserBackground");
  auto* browse = Control<QPushButton>(*page, "Browse");
  // With the overlay off, placement starts disabled.
  EXPECT_FALSE(placement->isEnabled());
  // Turning the overlay on enables placement, while path and Browse stay disabled because the
  // desktop's picture is still chosen; the click also stores and restarts once.
  Control<QCheckBox>(*page, "MapOverlay")->click();
  EXPECT_TRUE(placement->isEnabled());
  EXPECT_FALSE(path->isEnabled());
  EXPECT_FALSE(browse->isEnabled());
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(Stored().MapOverlay);

  // Choosing an own picture greys item 0 by giving it the "\-" mark and moves the selection from
  // that item to Center, storing kBackgroundCenter with a second restart.
  Control<QRadioButton>(*page, "OwnPicture")->click();
  EXPECT_EQ(placement->currentText(), "Center");
  EXPECT_FALSE(placement->IsSelectable(0));
  EXPECT_EQ(placement->ItemText(0), "\\-Use Windows Settings");
  EXPECT_TRUE(path->isEnabled());
  EXPECT_TRUE(browse->isEnabled());
  EXPECT_EQ(restarts_, 2);
  EXPECT_FALSE(Stored().MapWinDesktopPicture);
  EXPECT_EQ(Stored().MapBackgroundStyle, kBackgroundCenter);

  // Back on the desktop's picture, item 0 is selectable again, but the selection stays on Center
  // rather than returning to it.
  Control<QRadioButton>(*page, "MapWinDesktopPicture")->click();
  EXPECT_TRUE(placement->IsSelectable(0));
  EXPECT_EQ(placement->currentText(), "Center");
  EXPECT_FALSE(path->isEnabled());
  EXPECT_EQ(restarts_, 3);
  EXPECT_TRUE(Stored().MapWinDesktopPicture);
}

TEST_F(DisplayPageTest, ZoomDragShowsTheLabelAndTakesEffectOnRelease) {
  auto page = MakePage();
  // The page must be shown so the slider has real geometry for mouse events.
  Show(*page);
  auto* zoom = Control<QSlider>(*page, "MapZoom");
  QLabel* label = ValueLabel(*page, zoom);
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(label->text(), "100%");
  const QPoint start = HandleCentre(zoom);
  QTest::mousePress(zoom, Qt::LeftButton, {}, start);
  ASSERT_TRUE(zoom->isSliderDown());
  // Moves in 7-pixel steps to 20 pixels past the right edge, so the handle reaches the end;
  // position 80 is shown as 400% at once.
  for (int x = start.x(); x <= zoom->width() + 20; x += 7) QTest::mouseMove(zoom, QPoint(x, start.y()));
  EXPECT_EQ(zoom->sliderPosition(), 80);
  EXPECT_EQ(label->text(), "400%");
  // During the drag only the label follows: nothing is stored and nothing restarts.
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(Stored().MapZoom, 1.0);

  // Release commits the drag: the stored zoom becomes 4.0, that is 80 over 20, with one restart.
  QTest::mouseRelease(zoom, Qt::LeftButton, {}, QPoint(zoom->width() - 1, start.y()));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(Stored().MapZoom, 4.0);
}

// Keyboard and wheel steps of the live sliders take effect at once.
TEST_F(DisplayPageTest, SliderStepsSaveAndRestartAtOnce) {
  // The pointer to member lets one loop check whichever stored field the slider drives.
  struct Case {
    const char* slider;
    Qt::Key key;
    int position;
    double DisplaySettings::*field;
    double stored;
  };
  // Single steps move by 1; PageDown takes Contrast from 100 to 90 and PageUp takes zoom from 20
  // to 25 (1.25); Home takes zoom to its minimum position 10, stored as 0.5.
  const Case cases[] = {
      {"Contrast", Qt::Key_Right, 101, &DisplaySettings::Contrast, 101.0},
      {"Contrast", Qt::Key_PageDown, 90, &DisplaySettings::Contrast, 90.0},
      {"MapZoom", Qt::Key_PageUp, 25, &DisplaySettings::MapZoom, 1.25},
      {"MapZoom", Qt::Key_Home, 10, &DisplaySettings::MapZoom, 0.5},
      {"MapCloudIntensity", Qt::Key_Left, 99, &DisplaySettings::MapCloudIntensity, 99.0},
  };
  // Clouds are shown so the cloud intensity slider is enabled and takes keys.
  DisplaySettings clouds = DefaultDisplaySettings(1);
  clouds.MapShowClouds = true;
  for (const Case& c : cases) {
    const std::unique_ptr<char[]> key(QTest::toString(c.key));  // QTest's strings are the caller's
    SCOPED_TRACE(std::string(c.slider) + " " + key.get());
    // Each case rewrites the stored settings, resets the counter and builds a fresh page, so cases
    // do not depend on one another.
    Store(clouds);
    restarts_ = 0;
    auto page = MakePage();
    Show(*page);
    auto* slider = Control<QSlider>(*page, c.slider);
    // Focus is needed for keyClick to reach the slider's key handling.
    slider->setFocus();
    QTest::keyClick(slider, c.key);
    EXPECT_EQ(slider->value(), c.position);
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(Stored().*c.field, c.stored);
  }
  // A wheel step is a step, not a drag.
  Store(DefaultDisplaySettings(1));
  restarts_ = 0;
  auto page = MakePage();
  Show(*page);
  auto* contrast = Control<QSlider>(*page, "Contrast");
  const QPoint at = HandleCentre(contrast);
  // An angle delta of 120 upward is one wheel notch raising the value; there are no buttons or
  // modifiers, so it is a plain step.
  QWheelEvent wheel(at, contrast->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(contrast, &wheel);
  EXPECT_EQ(contrast->value(), 103);  // three lines per wheel notch
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(Stored().Contrast, 103.0);
}

// The update frequency is the one slider that never restarts: its value is kept in the control
// until the page is hidden.
TEST_F(DisplayPageTest, FrequencyNeverRestartsAndIsStoredWhenThePageHides) {
  auto page = MakePage();
  Show(*page);
  auto* frequency = Control<QSlider>(*page, "UpdateFrequency");
  frequency->setFocus();
  // Three Right steps take 5 to 8; the drag then carries it on to 15.
  for (int i = 0; i < 3; ++i) QTest::keyClick(frequency, Qt::Key_Right);
  QTest::mousePress(frequency, Qt::LeftButton, {}, HandleCentre(frequency));
  QTest::mouseMove(frequency, HandleCentre(frequency) + QPoint(frequency->width(), 0));
  // HandleCentre is taken again at release, from the handle's moved position.
  QTest::mouseRelease(frequency, Qt::LeftButton, {}, HandleCentre(frequency));
  EXPECT_EQ(frequency->value(), 15);
  EXPECT_EQ(ValueLabel(*page, frequency)->text(), "15 min.");
  // Neither keys nor the drag store anything while the page is visible.
  EXPECT_EQ(Stored().UpdateFrequency, 5);
  // Hiding the page is what writes the frequency, still without a restart.
  page->hide();
  EXPECT_EQ(Stored().UpdateFrequency, 15);
  EXPECT_EQ(restarts_, 0);
}

TEST_F(DisplayPageTest, CloudControlsFollowTheGeneralBoxAndTheShowBox) {
  struct Case {
    bool clouds_enabled;  // the General page's box
    bool show_clouds;     // MapShowClouds
    bool map_active;      // MapActive
    bool box_enabled;
    bool slider_enabled;
  };
  // The cases show the rules: the cloud box needs both the General page's box and MapActive, the
  // intensity slider also needs MapShowClouds, and zoom and projection follow MapActive alone.
  const Case cases[] = {
      {false, true, true, false, false},
      {true, false, true, true, false},
      {true, true, true, true, true},
      {true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.clouds_enabled << c.show_clouds << c.map_active);
    DisplaySettings s = DefaultDisplaySettings(1);
    s.MapShowClouds = c.show_clouds;
    s.MapActive = c.map_active;
    Store(s);
    clouds_enabled_ = c.clouds_enabled;
    auto page = MakePage();
    EXPECT_EQ(Control<QCheckBox>(*page, "MapShowClouds")->isEnabled(), c.box_enabled);
    EXPECT_EQ(Control<QSlider>(*page, "MapCloudIntensity")->isEnabled(), c.slider_enabled);
    EXPECT_EQ(Control<QSlider>(*page, "MapZoom")->isEnabled(), c.map_active);
    EXPECT_EQ(Control<ChoiceList>(*page, "MapProjection")->isEnabled(), c.map_active);
  }
  // The General page's box changes while the page is open.
  Store(DefaultDisplaySettings(1));
  clouds_enabled_ = true;
  auto page = MakePage();
  auto* box = Control<QCheckBox>(*page, "MapShowClouds");
  ASSERT_TRUE(box->isEnabled());
  clouds_enabled_ = false;
  // The page does not watch the callbacks; UpdateRules re-reads them and re-applies enabling,
  // without storing or restarting.
  page->UpdateRules();
  EXPECT_FALSE(box->isEnabled());
  EXPECT_EQ(restarts_, 0);
}

TEST_F(DisplayPageTest, FavouritesEndTheCenteringList) {
  // Three favourites give a fixed tail of the list to check.
  prefs_->SetFavorites({City("Lima"), City("Oslo"), City("Perth")});
  auto page = MakePage();
  auto* centering = Control<ChoiceList>(*page, "MapCenter");
  const int n = centering->count();
  ASSERT_GT(n, 3);
  for (int i = 0; i < 3; ++i) {
    // Favourites are the last items, in stored order, valued 0x8000 plus their index.
    EXPECT_EQ(centering->itemText(n - 3 + i), QString::fromLatin1(std::vector{"Lima", "Oslo", "Perth"}[i]));
    EXPECT_EQ(centering->ItemValue(n - 3 + i), 0x8000 + i);
  }
  // The menu's own items before them, separators valued 0.
  EXPECT_EQ(centering->ItemValue(0), 1);
  EXPECT_EQ(centering->ItemValue(1), 0);
  // n - 4 is the item just before the favourites, a separator, which is why the list must hold
  // more than three items.
  EXPECT_EQ(centering->ItemValue(n - 4), 0);

  // n - 2 is Oslo, favourite 1, so 0x8001 is stored with one restart.
  centering->setCurrentIndex(n - 2);  // what choosing it in the popup does
  EXPECT_EQ(Stored().MapCenter, 0x8001);
  EXPECT_EQ(restarts_, 1);

  // Favourites changed elsewhere appear when the page is shown, and the monitor stays on its
  // city, now first in the list.
  prefs_->SetFavorites({City("Oslo")});
  Show(*page);
  // Two favourites fewer leaves two items fewer; Oslo is now favourite 0, so the page keeps the
  // selection on it and rewrites the stored centre to 0x8000 without a restart.
  EXPECT_EQ(centering->count(), n - 2);
  EXPECT_EQ(centering->itemText(centering->count() - 1), "Oslo");
  EXPECT_EQ(centering->currentIndex(), centering->count() - 1);
  EXPECT_EQ(Stored().MapCenter, 0x8000);
  EXPECT_EQ(restarts_, 1);

  // A centre beyond the list shows the first item.
  DisplaySettings beyond = Stored();
  // 0x8004 points past the single remaining favourite.
  beyond.MapCenter = 0x8004;
  ASSERT_EQ(WriteDisplaySettings(beyond, 1), S_OK);
  // Reload(false) re-reads the settings without saving, so the unknown centre falls back to item 0
  // and nothing restarts.
  page->Reload(false);
  EXPECT_EQ(centering->currentIndex(), 0);
  EXPECT_EQ(restarts_, 1);
}

TEST_F(DisplayPageTest, KeyboardAndWheelSkipSeparatorsInTheProjectionList) {
  auto page = MakePage();
  Show(*page);
  // From the steps below, separators sit at indices 5, 10 and 13; a move onto one goes on to the
  // next item in the same direction.
  auto* projection = Control<ChoiceList>(*page, "MapProjection");
  projection->setFocus();
  struct Step {
    int from;        // index before
    int key;         // a key, or 0 for a wheel notch down / 1 up
    int to;          // index after
    int restarts;    // restarts the step adds
  };
  const Step steps[] = {
      {4, Qt::Key_Down, 6, 1},   // Transverse Mercator → over the separator → Robinson
      {6, Qt::Key_Up, 4, 1},     // and back
      {9, Qt::Key_Down, 11, 1},  // Sinusoidal → Azimuthal
      {12, Qt::Key_Down, 14, 1}, // Globe → Random
      {14, Qt::Key_Down, 14, 0}, // off the end: stays
      {0, Qt::Key_Up, 0, 0},
      {4, 0, 6, 1},              // the wheel moves the same way
      {6, 1, 4, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.from << " " << s.key);
    projection->Select(s.from);
    const int before = restarts_;
    // Key codes used here are all greater than 1, so the key field doubles as the wheel selector:
    // 0 for a notch down, 1 for a notch up.
    if (s.key > 1) {
      QTest::keyClick(projection, static_cast<Qt::Key>(s.key));
    } else {
      const QPoint at = projection->rect().center();
      // A negative delta is a notch down, which moves to the next item, like the Down key.
      QWheelEvent wheel(at, projection->mapToGlobal(at), QPoint(), QPoint(0, s.key == 0 ? -120 : 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(projection, &wheel);
    }
    EXPECT_EQ(projection->currentIndex(), s.to);
    EXPECT_EQ(restarts_ - before, s.restarts);
    // For every landing index here, the stored projection value is the index plus 1, separators
    // counted.
    if (s.restarts > 0) {
      EXPECT_EQ(Stored().MapProjection, s.to + 1);
    }
  }
}

TEST_F(DisplayPageTest, TheGreyedPlacementIsSkippedOffTheEndBackToTheSelection) {
  DisplaySettings s = DefaultDisplaySettings(1);
  s.MapOverlay = true;
  s.MapWinDesktopPicture = false;
  Store(s);
  auto page = MakePage();
  Show(*page);
  auto* placement = Control<ChoiceList>(*page, "MapBackgroundStyle");
  // The stored choice is greyed while an own picture is used, so the list shows index 2 instead.
  ASSERT_EQ(placement->currentIndex(), 2);  // "Use Windows Settings" was stored
  placement->setFocus();
  // Up finds nothing selectable above and returns to index 2, neither storing nor restarting.
  QTest::keyClick(placement, Qt::Key_Up);
  EXPECT_EQ(placement->currentIndex(), 2);
  EXPECT_EQ(restarts_, 0);
  // Down to index 3 stores kBackgroundTile.
  QTest::keyClick(placement, Qt::Key_Down);
  EXPECT_EQ(placement->currentIndex(), 3);
  EXPECT_EQ(Stored().MapBackgroundStyle, kBackgroundTile);
}

TEST_F(DisplayPageTest, CannotLoadPictureFlagsWhatTheDesktopCannotDraw) {
  const std::string good = WritePng("good.png");
  const std::string bad = WriteFile("bad.png", "not a picture at all");
  // A 1x1 GIF: Qt reads it, the decoder that draws the background does not.
  const std::string gif = WriteFile("one.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                                                           "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                                                           "\x01\x00\x00\x02\x02D\x01\x00;",
                                                           43));
  // Qt must load the GIF, so the case checks the page's own test of what the desktop can draw, not
  // a file every reader rejects.
  ASSERT_FALSE(QImage(QString::fromStdString(gif)).isNull());
  struct Case {
    const char* name;
    std::string path;
    bool own_picture;
    bool flagged;
  };
  // The flag shows only for an own picture with a non-empty path that cannot be drawn; an empty
  // path is not flagged, and a bad path is ignored while the desktop's picture is chosen.
  const Case cases[] = {
      {"a good PNG", good, true, false},
      {"text named .png", bad, true, true},
      {"a GIF", gif, true, true},
      {"a missing file", (root_ / "missing.jpg").string(), true, true},
      {"no path", "", true, false},
      {"the desktop's picture", bad, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplaySettings s = DefaultDisplaySettings(1);
    s.MapOverlay = true;
    s.MapWinDesktopPicture = !c.own_picture;
    s.MapUserBackground = c.path;
    Store(s);
    auto page = MakePage();
    EXPECT_EQ(!Control<QLabel>(*page, "CannotLoad")->isHidden(), c.flagged);
  }
}

TEST_F(DisplayPageTest, BrowseWritesTheChosenPathThenSavesAndCancelDoesNothing) {
  DisplaySettings s = DefaultDisplaySettings(1);
  s.MapOverlay = true;
  s.MapWinDesktopPicture = false;
  s.MapUserBackground = WritePng("good.png");
  Store(s);
  auto page = MakePage();
  auto* flag = Control<QLabel>(*page, "CannotLoad");
  ASSERT_TRUE(flag->isHidden());

  // An empty result from the chooser is taken as cancel: no write, no restart.
  chosen_picture_.clear();  // cancelled
  Control<QPushButton>(*page, "Browse")->click();
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(Stored().MapUserBackground, s.MapUserBackground);

  // A file that is not a picture is still accepted from the chooser: it goes into the field, is
  // stored with one restart, and raises the flag.
  const std::string bad = WriteFile("bad.jpg", "JFIF but nothing else");
  chosen_picture_ = QString::fromStdString(bad);
  Control<QPushButton>(*page, "Browse")->click();
  EXPECT_EQ(Control<QLineEdit>(*page, "MapUserBackground")->text(), chosen_picture_);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(Stored().MapUserBackground, bad);
  EXPECT_FALSE(flag->isHidden());
}

TEST_F(DisplayPageTest, ShowBoxLabelNamesTheMonitorUnlessOnePictureSpansThemAll) {
  struct Case {
    bool stored_enlarged;  // MultimonitorSupport at initialisation
    bool enlarged;         // the General page's box later
    int number;
    const char* at_init;
    const char* after_reload;
  };
  // Monitor 1 drops "on this monitor" while one picture spans all monitors: at construction that
  // comes from the stored MultimonitorSupport, after Reload from the enlarged callback; monitor 2
  // always names the monitor.
  const Case cases[] = {
      {true, true, 1, "Show Orbiscape image", "Show Orbiscape image"},
      {true, false, 1, "Show Orbiscape image", "Show Orbiscape image on this monitor"},
      {false, true, 1, "Show Orbiscape image on this monitor", "Show Orbiscape image"},
      {true, true, 2, "Show Orbiscape image on this monitor", "Show Orbiscape image on this monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored_enlarged << c.enlarged << c.number);
    prefs_->SetMultimonitorSupport(c.stored_enlarged);
    enlarged_ = c.enlarged;
    auto page = MakePage(c.number);
    auto* show = Control<QCheckBox>(*page, "MapActive");
    EXPECT_EQ(show->text(), c.at_init);
    page->Reload(false);
    EXPECT_EQ(show->text(), c.after_reload);
  }
  EXPECT_EQ(restarts_, 0);
}

TEST_F(DisplayPageTest, ReloadWithSavingWritesAndRestarts) {
  auto page = MakePage(2);
  // setText alone stores nothing.
  Control<QLineEdit>(*page, "MapUserBackground")->setText("/somewhere/picture.jpg");  // saved with the page
  // Reload(false) neither writes nor restarts; the typed path still reaches the store on
  // Reload(true), so it was kept in the field.
  page->Reload(false);
  EXPECT_EQ(Stored(2).MapUserBackground, "");
  EXPECT_EQ(restarts_, 0);
  // Reload(true) writes the page first, then restarts once.
  page->Reload(true);
  EXPECT_EQ(Stored(2).MapUserBackground, "/somewhere/picture.jpg");
  EXPECT_EQ(restarts_, 1);
}

TEST_F(DisplayPageTest, EveryControlHasAnAccessibleName) {
  auto page = MakePage();
  for (QWidget* w : page->findChildren<QWidget*>()) {
    // Labels with text are read aloud by their text, so they need no separate name.
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) continue;  // read by its text
    // Widgets that take no focus are skipped unless they are labels, so empty labels are still
    // checked.
    if (!w->focusPolicy() && !qobject_cast<QLabel*>(w)) continue;           // not a control
    // Only direct children of the page count; parts inside a composite control are named by that
    // control.
    if (w->parentWidget() != page.get()) continue;                          // inside a control
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
}

TEST_F(DisplayPageTest, Screenshots) {
  DisplaySettings own = DefaultDisplaySettings(1);
  own.MapOverlay = true;
  own.MapWinDesktopPicture = false;
  // A file holding only the header is flagged, so the own-picture shot shows the CannotLoad label.
  own.MapUserBackground = WriteFile("missing-picture.gif", "GIF89a");
  DisplaySettings map_off = DefaultDisplaySettings(1);
  map_off.MapActive = false;
  prefs_->SetFavorites({City("Lima"), City("Oslo")});
  const std::pair<const char*, DisplaySettings> shots[] = {
      {"display-defaults", DefaultDisplaySettings(1)}, {"display-own-picture", own}, {"display-map-off", map_off}};
  for (const auto& [name, settings] : shots) {
    Store(settings);
    auto page = MakePage();
    Show(*page);
    Screenshot(*page, name);
    // Only the own-picture state enables the placement list, so the popups are captured there.
    if (settings.MapOverlay) {
      // The open lists: separators as lines, "Use Windows Settings" greyed.
      for (const char* list_name : {"MapProjection", "MapBackgroundStyle"}) {
        auto* list = Control<ChoiceList>(*page, list_name);
        // The popup is a separate window: it must be exposed before it is grabbed, and hidden
        // before the next list opens.
        list->showPopup();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->view()->window()));
        QDir().mkpath(QStringLiteral(ORB_UI_SCREENSHOTS));
        EXPECT_TRUE(list->view()->window()->grab().save(QStringLiteral(ORB_UI_SCREENSHOTS "/display-list-%1.png")
                                                             .arg(QString::fromLatin1(list_name))));
        list->hidePopup();
      }
    }
  }
}

// ---- the drop-down list on its own ---------------------------------------------------------

class ChoiceListTest : public ::testing::Test {
 protected:
  // Each AddItem takes the next value, separators included, so values run 1 to 6 and equal the
  // index plus 1.
  void SetUp() override {
    // 0 A, 1 separator, 2 B greyed, 3 C, 4 separator, 5 D
    for (const char* text : {"A", "\\-", "\\-B", "C", "\\-", "D"}) list_.AddItem(QString::fromLatin1(text), value_++);
  }
  ChoiceList list_;
  int value_ = 1;
};

TEST_F(ChoiceListTest, SelectionsOnItemsThatCannotBeChosenMoveInTheirDirection) {
  struct Case {
    int from, to, landed;
  };
  // A selection that lands on a separator or a greyed item keeps moving in the direction it came
  // from until it reaches a selectable item.
  const Case cases[] = {
      {0, 1, 3},  // down over a separator and a greyed item
      {0, 2, 3},
      {3, 2, 0},  // up
      {3, 4, 5},
      {5, 4, 3},
      {5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << "->" << c.to);
    // Select sets the starting point before the spy exists, so only the move under test is
    // counted.
    list_.Select(c.from);
    QSignalSpy chosen(&list_, &ChoiceList::Chosen);
    list_.setCurrentIndex(c.to);
    EXPECT_EQ(list_.currentIndex(), c.landed);
    // Items passed over emit nothing; Chosen fires once, for the landing index.
    ASSERT_EQ(chosen.size(), 1);  // once, for where it landed
    EXPECT_EQ(chosen[0][0].toInt(), c.landed);
  }
}

TEST_F(ChoiceListTest, RunningOffAnEndReturnsToThePreviousSelection) {
  // The greyed item E at index 6 leaves nothing selectable below D.
  list_.AddItem("\\-E", value_++);  // a greyed last item
  list_.Select(5);
  QSignalSpy chosen(&list_, &ChoiceList::Chosen);
  list_.setCurrentIndex(6);
  EXPECT_EQ(list_.currentIndex(), 5);
  // With A greyed too, no selectable item lies above C.
  list_.SetItemGreyed(0, true);
  list_.Select(3);
  list_.setCurrentIndex(2);  // up over B and the separator onto greyed A: off the top
  EXPECT_EQ(list_.currentIndex(), 3);
  // Running off either end restores the earlier selection and emits no Chosen.
  EXPECT_EQ(chosen.size(), 0);
}

TEST_F(ChoiceListTest, GreyingIsTheMarkOfTheText) {
  // Qt's itemText shows the text without the mark, while the list's own ItemText keeps it, as the
  // earlier "\-Use Windows Settings" check shows.
  EXPECT_EQ(list_.itemText(2), "B");  // shown without the mark
  EXPECT_FALSE(list_.IsSelectable(2));
  list_.SetItemGreyed(2, false);
  EXPECT_EQ(list_.ItemText(2), "B");
  EXPECT_TRUE(list_.IsSelectable(2));
  // Setting text with the mark greys the item: it is no longer selectable and its model flags lose
  // ItemIsEnabled.
  list_.SetItemText(3, "\\-C");
  EXPECT_FALSE(list_.IsSelectable(3));
  EXPECT_FALSE(list_.model()->flags(list_.model()->index(3, 0)) & Qt::ItemIsEnabled);
  // A bare "\-" is a separator and cannot be ungreyed.
  list_.SetItemGreyed(1, false);  // a separator stays one
  EXPECT_EQ(list_.ItemText(1), "\\-");
  // FindValue skips separators: value 2 belongs to the separator at index 1, so -1; value 3 is B
  // at index 2.
  EXPECT_EQ(list_.FindValue(2), -1);  // separators are no values
  EXPECT_EQ(list_.FindValue(3), 2);
}

TEST_F(ChoiceListTest, ClosingThePopupOnAGreyedItemKeepsTheSelection) {
  list_.Select(0);
  list_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  QSignalSpy chosen(&list_, &ChoiceList::Chosen);
  QSignalSpy closed(&list_, &ChoiceList::Closed);
  // Moves the popup's current row directly, then closes it with a key, and checks that the popup
  // really closed.
  auto close_popup_on = [&](int row, Qt::Key key) {
    list_.showPopup();
    QAbstractItemView* view = list_.view();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, key);
    EXPECT_FALSE(view->isVisible());
  };
  close_popup_on(2, Qt::Key_Return);  // greyed: Return does not take it
  // Closes the popup if Return left it open, so the next step starts with the popup hidden.
  if (list_.view()->isVisible()) QTest::keyClick(list_.view(), Qt::Key_Escape);
  EXPECT_EQ(list_.currentIndex(), 0);
  close_popup_on(4, Qt::Key_Escape);
  EXPECT_EQ(list_.currentIndex(), 0);
  EXPECT_EQ(chosen.size(), 0);
  // Closed fires on every close, two so far, while Chosen has not fired for the greyed item or the
  // Escape.
  EXPECT_EQ(closed.size(), 2);
  // Return on a selectable row takes it: one Chosen and a third Closed.
  close_popup_on(3, Qt::Key_Return);
  EXPECT_EQ(list_.currentIndex(), 3);
  EXPECT_EQ(chosen.size(), 1);
  EXPECT_EQ(closed.size(), 3);
}

}  // namespace
}  // namespace orbiscape
