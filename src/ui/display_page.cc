/*
 * Builds, fills and saves the settings page of one display, identified by its settings number. The
 * constructor runs Build, Init and Connect in that order, so the values Init puts into the
 * controls trigger no saves. User actions go through ApplyRules, which enables controls and greys
 * one placement entry, and SaveAndRestart, which rereads the stored DisplaySettings, overwrites
 * the fields that have controls, writes them back and calls the context's restart hook. Showing
 * the page refreshes favourites, the label and the rules from storage; hiding it saves first and
 * then does the same.
 */
#include "ui/display_page.h"

#include <QAbstractSlider>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include <log4cpp/Category.hh>

#include "output/image.h"
#include "output/wallpaper.h"
#include "prefs/preferences.h"
#include "prefs/settings.h"
#include "system/texts.h"
#include "toolbox/files.h"
#include "toolbox/log.h"
#include "ui/choice_list.h"
#include "ui/icons.h"

namespace orbiscape {
namespace {

constexpr int kTextShowImage = 5074;            // the one picture over all monitors, on page 1
constexpr int kTextShowImageOnMonitor = 5075;
constexpr int kTextImagesFilterName = 2000;
constexpr int kTextImagesFilterPattern = 2001;
constexpr int kTextChooseButton = 2002;
constexpr int kTextChooseTitle = 2003;

// Looks a text up by id and reads it as UTF-8.
QString Tr(int id) { return QString::fromUtf8(Text(id)); }

// The picture flagging a background picture that cannot be loaded. The program's own picture
// (PNG resource 30011) belongs here; until it is among the program's pictures, the style's
// warning icon stands in.
// The program's "cannot load" picture at the size of a small icon; the style's warning sign
// when the program's pictures are not installed.
QPixmap CannotLoadPicture(const QWidget* page) {
  // The size is in device-independent pixels; scaling to size times the device pixel ratio and
  // tagging the result with that ratio keeps the picture sharp on high-density screens while it
  // still lays out at small-icon size.
  const int size = page->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, page);
  const QPixmap picture = LoadPicture(kPictureCannotLoad);
  if (!picture.isNull()) {
    QPixmap scaled = picture.scaled(QSize(size, size) * page->devicePixelRatioF(), Qt::KeepAspectRatio,
                                    Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(page->devicePixelRatioF());
    return scaled;
  }
  return page->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, page).pixmap(size, size);
}

// The file dialog for the user's own background picture, starting in the pictures folder with
// the system's wallpaper folders at the top of its side bar. Empty when the user cancels.
QString ChoosePictureWithDialog(QWidget* parent) {
  // The filter reads "name (pattern)", the form QFileDialog takes its patterns from.
  QFileDialog dialog(parent, Tr(kTextChooseTitle), QString::fromStdString(UserPicturesFolder()),
                     QStringLiteral("%1 (%2)").arg(Tr(kTextImagesFilterName), Tr(kTextImagesFilterPattern)));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // ExistingFile lets only a single file that already exists be accepted.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setLabelText(QFileDialog::Accept, Tr(kTextChooseButton));
  QList<QUrl> places = dialog.sidebarUrls();
  // Each folder found is put first, so with both present the order is backgrounds, then
  // wallpapers, then the dialog's own places.
  for (const char* folder : {"/usr/share/wallpapers", "/usr/share/backgrounds"})
    if (IsFolder(folder)) places.prepend(QUrl::fromLocalFile(QString::fromUtf8(folder)));
  dialog.setSidebarUrls(places);
  if (dialog.exec() != QDialog::Accepted) return {};
  // value(0) gives an empty string when no file was returned.
  return dialog.selectedFiles().value(0);
}

// "%d%%" and the like for a slider position.
using ValueText = QString (*)(int position);
QString Percent(int position) { return QString::asprintf("%d%%", position); }
// The zoom slider's position is not itself a percentage; ZoomPercentForSlider converts it for the
// label.
QString ZoomPercent(int position) { return QString::asprintf("%d%%", ZoomPercentForSlider(position)); }
QString Minutes(int position) { return QString::asprintf("%d min.", position); }

}  // namespace

// Owns the page's state: pointers to widgets whose parent is the page, so Qt deletes them with it,
// the context hooks, the settings number used for every read and write, and the cached load test.
struct DisplayPage::Impl {
  Impl(DisplayPage* page, DisplayPageContext context, int number)
      : page(page), context(std::move(context)), number(number) {}

  void Build();
  void Init();
  void Connect();
  // The enabling rules of every control, the placement rule and the "cannot load" picture.
  void ApplyRules();
  void SetShowLabel(bool enlarged);
  // Replaces the favourites at the end of the centring list by the current ones.
  void FillFavorites();
  void SelectCenter(std::uint16_t center);
  void Save();
  void SaveAndRestart();
  void Reload(bool save);
  bool Enlarged() const;
  bool CanLoadPicture(const QString& path);

  QSlider* AddSlider(QGridLayout* grid, int row, QWidget* caption, int min, int max, int tick, int page_step,
                     ValueText text, QLabel** value);
  ChoiceList* AddList(QGridLayout* grid, int row, int column, const char* caption_text, const ChoiceMenu& menu,
                      QLabel** caption);
  void WatchSlider(QSlider* slider, QLabel* value, ValueText text, bool live);

  DisplayPage* page;
  DisplayPageContext context;
  int number;

  QCheckBox* show = nullptr;            // 1072
  QLabel* projection_caption = nullptr;
  ChoiceList* projection = nullptr;     // 1080
  QLabel* image_caption = nullptr;
  ChoiceList* image = nullptr;          // 1081
  QLabel* shading_caption = nullptr;
  ChoiceList* shading = nullptr;        // 1082
  QLabel* centering_caption = nullptr;
  ChoiceList* centering = nullptr;      // 1083
  QCheckBox* invert = nullptr;          // 1084
  QCheckBox* clouds = nullptr;          // 1085
  QSlider* cloud_intensity = nullptr;   // 1086
  QLabel* cloud_value = nullptr;        // 1089
  QLabel* contrast_caption = nullptr;   // 1097
  QSlider* contrast = nullptr;          // 1090
  QLabel* contrast_value = nullptr;     // 1091
  QLabel* zoom_caption = nullptr;       // 1108
  QSlider* zoom = nullptr;              // 1079
  QLabel* zoom_value = nullptr;         // 1088
  QLabel* frequency_caption = nullptr;  // 1107
  QSlider* frequency = nullptr;         // 1076
  QLabel* frequency_value = nullptr;    // 1077
  QCheckBox* overlay = nullptr;         // 1073
  QRadioButton* windows_picture = nullptr;  // 1122
  QRadioButton* own_picture = nullptr;      // 1140
  QLabel* path_caption = nullptr;       // 1141
  QLineEdit* path = nullptr;            // 1138
  QPushButton* browse = nullptr;        // 1139
  QLabel* cannot_load = nullptr;        // 1142
  QLabel* placement_caption = nullptr;  // 1134
  ChoiceList* placement = nullptr;      // 1118

  // The last load test, kept while the file stays as it was.
  QString tested_path;
  QDateTime tested_time;
  qint64 tested_size = -1;
  bool tested_loads = false;
};

QSlider* DisplayPage::Impl::AddSlider(QGridLayout* grid, int row, QWidget* caption, int min, int max, int tick,
                                      int page_step, ValueText text, QLabel** value) {
  auto* slider = new QSlider(Qt::Horizontal, page);
  slider->setRange(min, max);
  slider->setPageStep(page_step);
  // A tick of 0, as the update frequency uses, leaves the slider without tick marks.
  if (tick > 0) {
    slider->setTickInterval(tick);
    slider->setTickPosition(QSlider::TicksBelow);
  }
  *value = new QLabel(text(max), page);
  // The widest text the label shows keeps the slider from jumping as the value changes.
  (*value)->setMinimumWidth((*value)->sizeHint().width());
  grid->addWidget(caption, row, 0);
  grid->addWidget(slider, row, 1);
  grid->addWidget(*value, row, 2);
  // Only a QLabel caption can have a buddy; the clouds check box is not one, so its slider is
  // named for accessibility separately.
  if (auto* label = qobject_cast<QLabel*>(caption)) label->setBuddy(slider);
  return slider;
}

ChoiceList* DisplayPage::Impl::AddList(QGridLayout* grid, int row, int column, const char* caption_text,
                                       const ChoiceMenu& menu, QLabel** caption) {
  *caption = new QLabel(QString::fromUtf8(caption_text), page);
  auto* list = new ChoiceList(page);
  list->AddMenu(menu);
  // The list is announced with the caption's text, and the buddy link lets the caption's shortcut
  // focus the list.
  list->setAccessibleName((*caption)->text());
  (*caption)->setBuddy(list);
  grid->addWidget(*caption, row, column);
  // Lists fill columns 1 and 3 next to captions in 0 and 2; Build stretches those two columns.
  grid->addWidget(list, row, column + 1);
  return list;
}

void DisplayPage::Impl::Build() {
  auto* top = new QVBoxLayout(page);

  show = new QCheckBox(Tr(kTextShowImageOnMonitor), page);
  show->setObjectName(QStringLiteral("MapActive"));
  top->addWidget(show);

  auto* lists = new QGridLayout;
  projection = AddList(lists, 0, 0, "Projection", ProjectionMenu(), &projection_caption);
  projection->setObjectName(QStringLiteral("MapProjection"));
  image = AddList(lists, 0, 2, "Image Type", ImageMenu(), &image_caption);
  image->setObjectName(QStringLiteral("MapGraphic"));
  shading = AddList(lists, 1, 0, "Shading", ShadingMenu(), &shading_caption);
  shading->setObjectName(QStringLiteral("MapShading"));
  centering = AddList(lists, 1, 2, "Centering", CenteringMenu(), &centering_caption);
  centering->setObjectName(QStringLiteral("MapCenter"));
  lists->setColumnStretch(1, 1);
  lists->setColumnStretch(3, 1);
  top->addLayout(lists);

  invert = new QCheckBox(QStringLiteral("Invert (Southern Hemisphere Perspective)"), page);
  invert->setObjectName(QStringLiteral("MapInvert"));
  top->addWidget(invert);

  auto* sliders = new QGridLayout;
  clouds = new QCheckBox(QStringLiteral("Clouds/Intensity"), page);
  clouds->setObjectName(QStringLiteral("MapShowClouds"));
  cloud_intensity = AddSlider(sliders, 0, clouds, 0, 100, 10, 10, Percent, &cloud_value);
  cloud_intensity->setObjectName(QStringLiteral("MapCloudIntensity"));
  cloud_intensity->setAccessibleName(clouds->text());
  contrast_caption = new QLabel(QStringLiteral("Contrast"), page);
  contrast = AddSlider(sliders, 1, contrast_caption, 50, 200, 10, 10, Percent, &contrast_value);
  contrast->setObjectName(QStringLiteral("Contrast"));
  zoom_caption = new QLabel(QStringLiteral("Zoom"), page);
  zoom = AddSlider(sliders, 2, zoom_caption, kZoomSliderMin, kZoomSliderMax, 5, 5, ZoomPercent, &zoom_value);
  zoom->setObjectName(QStringLiteral("MapZoom"));
  frequency_caption = new QLabel(QStringLiteral("Update Frequency"), page);
  frequency = AddSlider(sliders, 3, frequency_caption, kUpdateFrequencyMin, kUpdateFrequencyMax, 0, 1, Minutes,
                        &frequency_value);
  frequency->setObjectName(QStringLiteral("UpdateFrequency"));
  // AddSlider made each slider its caption's buddy, so buddy() reaches the slider to name it.
  for (QLabel* caption : {contrast_caption, zoom_caption, frequency_caption})
    caption->buddy()->setAccessibleName(caption->text());
  // Each value label is named after its slider plus "Label", for example "ContrastLabel".
  for (auto [slider, value] : {std::pair{cloud_intensity, cloud_value}, std::pair{contrast, contrast_value},
                               std::pair{zoom, zoom_value}, std::pair{frequency, frequency_value}})
    value->setObjectName(slider->objectName() + QStringLiteral("Label"));
  sliders->setColumnStretch(1, 1);
  top->addLayout(sliders);

  auto* line = new QFrame(page);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  top->addWidget(line);

  overlay = new QCheckBox(QStringLiteral("Use background image"), page);
  overlay->setObjectName(QStringLiteral("MapOverlay"));
  top->addWidget(overlay);

  auto* background = new QGridLayout;
  // Indicator width plus label spacing puts the background controls under the text of the check
  // box above, not under its box.
  const int indent = page->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, page) +
                     page->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, page);
  background->setContentsMargins(indent, 0, 0, 0);
  windows_picture = new QRadioButton(QStringLiteral("Use windows desktop picture"), page);
  windows_picture->setObjectName(QStringLiteral("MapWinDesktopPicture"));
  own_picture = new QRadioButton(QStringLiteral("Choose your own background picture"), page);
  own_picture->setObjectName(QStringLiteral("OwnPicture"));
  auto* pictures = new QButtonGroup(page);
  pictures->addButton(windows_picture);
  pictures->addButton(own_picture);
  background->addWidget(windows_picture, 0, 0, 1, 2);
  background->addWidget(own_picture, 1, 0, 1, 2);

  auto* path_row = new QHBoxLayout;
  // Indented again inside the already indented grid, so the path sits under the radio buttons'
  // texts.
  path_row->setContentsMargins(indent, 0, 0, 0);
  path_caption = new QLabel(QStringLiteral("Path:"), page);
  path = new QLineEdit(page);
  path->setObjectName(QStringLiteral("MapUserBackground"));
  // Keeps the text shorter than kMaxPathUnits.
  path->setMaxLength(static_cast<int>(kMaxPathUnits) - 1);
  path->setAccessibleName(QStringLiteral("Path"));
  path_caption->setBuddy(path);
  browse = new QPushButton(QStringLiteral("Browse..."), page);
  browse->setObjectName(QStringLiteral("Browse"));
  browse->setAccessibleName(QStringLiteral("Browse"));
  cannot_load = new QLabel(page);
  cannot_load->setObjectName(QStringLiteral("CannotLoad"));
  // The picture is made once, with the style and pixel ratio the page has when it is built.
  cannot_load->setPixmap(CannotLoadPicture(page));
  cannot_load->setAccessibleName(QStringLiteral("The background picture cannot be loaded"));
  cannot_load->setToolTip(cannot_load->accessibleName());
  path_row->addWidget(path_caption);
  path_row->addWidget(path, 1);
  path_row->addWidget(browse);
  path_row->addWidget(cannot_load);
  background->addLayout(path_row, 2, 0, 1, 2);

  placement_caption = new QLabel(QStringLiteral("Placement style:"), page);
  placement = new ChoiceList(page);
  placement->AddMenu(PositionMenu());
  placement->setObjectName(QStringLiteral("MapBackgroundStyle"));
  placement->setAccessibleName(QStringLiteral("Placement style"));
  placement_caption->setBuddy(placement);
  background->addWidget(placement_caption, 3, 0);
  // Left alignment keeps the list at its own width rather than stretching it over column 1.
  background->addWidget(placement, 3, 1, Qt::AlignLeft);
  background->setColumnStretch(1, 1);
  top->addLayout(background);
  top->addStretch(1);

  // These names copy the texts set above; SetShowLabel renews the show box's name whenever it
  // changes that text.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{show, invert, clouds, overlay,
                                                                          windows_picture, own_picture})
    button->setAccessibleName(button->text());
}

void DisplayPage::Impl::Init() {
  // Init consults the preferences directly, while Reload asks Enlarged, which prefers the
  // context's hook.
  SetShowLabel(context.prefs && context.prefs->GetMultimonitorSupport());
  DisplaySettings s;
  ReadDisplaySettings(&s, number);

  // Hidden until ApplyRules, at the end of Init, decides.
  cannot_load->hide();
  // A stored value outside its list shows the first item.
  auto select = [](ChoiceList* list, int value) { list->Select(value >= 1 && value <= list->count() ? value - 1 : 0); };
  select(image, s.MapGraphic);
  select(shading, s.MapShading);
  select(projection, s.MapProjection);
  select(placement, s.MapBackgroundStyle);
  // The favourites must be in the centring list before SelectCenter looks the stored value up, or
  // a favourite centre would fall back to the first item.
  FillFavorites();
  SelectCenter(s.MapCenter);

  // Rounded to the nearest whole slider position; the zoom instead goes through SliderFromZoom.
  cloud_intensity->setValue(static_cast<int>(std::lround(s.MapCloudIntensity)));
  zoom->setValue(SliderFromZoom(s.MapZoom));
  contrast->setValue(static_cast<int>(std::lround(s.Contrast)));
  frequency->setValue(s.UpdateFrequency);
  // setValue leaves the labels alone when the position does not move.
  cloud_value->setText(Percent(cloud_intensity->value()));
  zoom_value->setText(ZoomPercent(zoom->value()));
  contrast_value->setText(Percent(contrast->value()));
  frequency_value->setText(Minutes(frequency->value()));

  show->setChecked(s.MapActive);
  overlay->setChecked(s.MapOverlay);
  invert->setChecked(s.MapInvert);
  clouds->setChecked(s.MapShowClouds);
  (s.MapWinDesktopPicture ? windows_picture : own_picture)->setChecked(true);
  path->setText(QString::fromStdString(s.MapUserBackground));

  // Last, because it reads the check states and the path set above.
  ApplyRules();
}

void DisplayPage::Impl::WatchSlider(QSlider* slider, QLabel* value, ValueText text, bool live) {
  // Every movement, dragging included, shows in the label at once.
  auto show_position = [slider, value, text] { value->setText(text(slider->sliderPosition())); };
  connect(slider, &QAbstractSlider::valueChanged, page, show_position);
  connect(slider, &QAbstractSlider::sliderMoved, page, show_position);
  if (!live) return;
  // Keyboard, page and wheel steps take effect at once; a drag only when the thumb is let go.
  connect(slider, &QAbstractSlider::actionTriggered, page, [this, slider](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    // A SliderMove with the thumb held down is a drag, saved once at sliderReleased instead.
    if (action == QAbstractSlider::SliderMove && slider->isSliderDown()) return;
    SaveAndRestart();
  });
  connect(slider, &QAbstractSlider::sliderReleased, page, [this] { SaveAndRestart(); });
}

void DisplayPage::Impl::Connect() {
  // clicked is not emitted by setChecked, so the checks made in Init and ApplyRules leave the
  // settings alone.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{show, overlay, invert, clouds,
                                                                          windows_picture, own_picture})
    connect(button, &QAbstractButton::clicked, page, [this] {
      ApplyRules();
      SaveAndRestart();
    });
  // Chosen is not emitted by Select, so selections made in code save nothing.
  for (ChoiceList* list : {projection, image, shading, centering, placement})
    connect(list, &ChoiceList::Chosen, page, [this] { SaveAndRestart(); });
  // The placement list also saves whenever its popup closes, even when nothing changed.
  connect(placement, &ChoiceList::Closed, page, [this] { SaveAndRestart(); });
  WatchSlider(cloud_intensity, cloud_value, Percent, true);
  WatchSlider(zoom, zoom_value, ZoomPercent, true);
  WatchSlider(contrast, contrast_value, Percent, true);
  // Frequency changes are written by the next save of any other control, by Apply or when the page
  // is hidden, since Save reads every slider.
  WatchSlider(frequency, frequency_value, Minutes, false);  // saved with the page
  connect(browse, &QPushButton::clicked, page, [this] {
    // The context's choose_picture hook, when set, replaces the file dialog.
    const QString chosen = context.choose_picture ? context.choose_picture(page) : ChoosePictureWithDialog(page);
    if (chosen.isEmpty()) return;
    path->setText(chosen);
    ApplyRules();
    SaveAndRestart();
  });
}

void DisplayPage::Impl::ApplyRules() {
  // Every map control follows the show box first; the clouds controls are then narrowed while the
  // map is on.
  const bool map = show->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{
           projection_caption, projection, image_caption, image, shading_caption, shading, centering_caption,
           centering, invert, clouds, cloud_intensity, cloud_value, frequency_caption, frequency, frequency_value,
           zoom_caption, zoom, zoom_value, contrast_caption, contrast, contrast_value})
    control->setEnabled(map);
  if (map) {
    // Without a clouds_enabled hook, clouds are allowed.
    const bool clouds_enabled = !context.clouds_enabled || context.clouds_enabled();
    clouds->setEnabled(clouds_enabled);
    cloud_intensity->setEnabled(clouds_enabled && clouds->isChecked());
    cloud_value->setEnabled(cloud_intensity->isEnabled());
  }

  // browse appears in both loops and the second decides: it is enabled only while the own-picture
  // button is checked.
  const bool background = overlay->isChecked();
  for (QWidget* control :
       std::initializer_list<QWidget*>{placement_caption, placement, browse, own_picture, windows_picture})
    control->setEnabled(background);
  const bool own = background && own_picture->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{path, path_caption, browse}) control->setEnabled(own);
  // The load test runs only for a non-empty own path and reuses the cached result while the file
  // is unchanged.
  cannot_load->setVisible(own && !path->text().isEmpty() && !CanLoadPicture(path->text()));

  // The user's own picture has no placement of the desktop's to keep.
  const int windows_settings = placement->FindValue(kBackgroundWindowsSettings);
  // FindValue gives -1 when the placement list has no such entry, and then nothing is greyed.
  if (windows_settings >= 0) {
    // Moved to the centre entry before greying, because greying the selected entry would make
    // ChoiceList step to the nearest lower entry instead; Select emits no Chosen.
    if (own && placement->currentIndex() == windows_settings)
      placement->Select(placement->FindValue(kBackgroundCenter));
    placement->SetItemGreyed(windows_settings, own);
  }
}

void DisplayPage::Impl::SetShowLabel(bool enlarged) {
  // Display 1 alone switches to kTextShowImage, and only when enlarged.
  show->setText(Tr(enlarged && number == 1 ? kTextShowImage : kTextShowImageOnMonitor));
  show->setAccessibleName(show->text());
}

void DisplayPage::Impl::FillFavorites() {
  // Removing the previous favourites first lets each reload refill the list without duplicates.
  centering->RemoveItemsIf([](int value) { return IsFavoriteCenter(static_cast<std::uint16_t>(value)); });
  if (!context.prefs) return;
  std::vector<CityRecord> favorites;
  context.prefs->GetFavorites(&favorites);
  // At most kCenterFavoriteIndexMask + 1 favourites are added; any further ones are left out of
  // the list.
  for (std::size_t i = 0; i < favorites.size() && i <= kCenterFavoriteIndexMask; ++i) {
    const std::string_view name = FieldText(favorites[i].city);
    // The length is passed because FieldText gives a string_view, which need not end in a
    // terminator.
    centering->AddItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                       FavoriteCenter(static_cast<std::uint16_t>(i)));
  }
}

void DisplayPage::Impl::SelectCenter(std::uint16_t center) {
  const int index = centering->FindValue(center);
  // An unknown centre, such as a favourite no longer listed, selects the first item.
  centering->Select(index >= 0 ? index : 0);
}

void DisplayPage::Impl::Save() {
  // CenterLocation and DisplayDeviceName have no control: they are written back as stored.
  DisplaySettings s;
  ReadDisplaySettings(&s, number);
  s.MapActive = show->isChecked();
  s.MapShowClouds = clouds->isChecked();
  // A value of 0 means no selection or a separator, and the stored value is kept.
  if (image->CurrentValue() != 0) s.MapGraphic = static_cast<std::int16_t>(image->CurrentValue());
  if (shading->CurrentValue() != 0) s.MapShading = static_cast<std::int16_t>(shading->CurrentValue());
  if (projection->CurrentValue() != 0) s.MapProjection = static_cast<std::int16_t>(projection->CurrentValue());
  if (centering->CurrentValue() != 0) s.MapCenter = static_cast<std::uint16_t>(centering->CurrentValue());
  s.MapZoom = ZoomFromSlider(zoom->sliderPosition());
  s.Contrast = contrast->sliderPosition();
  s.MapCloudIntensity = cloud_intensity->sliderPosition();
  s.MapInvert = invert->isChecked();
  s.UpdateFrequency = static_cast<std::int16_t>(frequency->sliderPosition());
  s.MapOverlay = overlay->isChecked();
  s.MapWinDesktopPicture = windows_picture->isChecked();
  s.MapUserBackground = path->text().toStdString();
  // Placement is stored as index plus one, the same 1-based position Init turns back into an
  // index.
  if (placement->currentIndex() >= 0) s.MapBackgroundStyle = static_cast<std::uint8_t>(placement->currentIndex() + 1);
  // A failed write is logged with its code and is not otherwise reported.
  if (HRESULT hr = WriteDisplaySettings(s, number); hr != S_OK)
    ORB_LOG_ERROR(log4cpp::Category::getInstance("main"), "DisplayPage", "Writing display %d failed (0x%08X)\n",
                  number, static_cast<unsigned>(hr));
}

void DisplayPage::Impl::SaveAndRestart() {
  Save();
  if (context.restart) context.restart();
}

// Only the centring list is brought back from storage; the other controls keep what they show.
void DisplayPage::Impl::Reload(bool save) {
  DisplaySettings s;
  ReadDisplaySettings(&s, number);
  FillFavorites();
  SelectCenter(s.MapCenter);
  SetShowLabel(Enlarged());
  ApplyRules();
  // With save set, the page is written at once and the restart hook runs.
  if (save) SaveAndRestart();
}

bool DisplayPage::Impl::Enlarged() const {
  // The context's enlarged hook, when set, overrides the preference.
  if (context.enlarged) return context.enlarged();
  return context.prefs && context.prefs->GetMultimonitorSupport();
}

bool DisplayPage::Impl::CanLoadPicture(const QString& file) {
  // Loaded by the same decoder that draws the background, so the flag shows exactly the
  // pictures the desktop will not get.
  const QFileInfo info(file);
  // Path, modification time and size form the cache key; a missing file gives size -1, so a file
  // that appears or changes is tested again.
  const QDateTime time = info.lastModified();
  const qint64 size = info.exists() ? info.size() : -1;
  if (file == tested_path && time == tested_time && size == tested_size) return tested_loads;
  Image picture;
  tested_loads = LoadImage(file.toUtf8().constData(), &picture) == S_OK;
  tested_path = file;
  tested_time = time;
  tested_size = size;
  return tested_loads;
}

DisplayPage::DisplayPage(DisplayPageContext context, int settings_number, QWidget* parent)
    : QWidget(parent), impl_(new Impl(this, std::move(context), settings_number)) {
  impl_->Build();
  impl_->Init();
  impl_->Connect();
}

DisplayPage::~DisplayPage() { delete impl_; }

int DisplayPage::SettingsNumber() const { return impl_->number; }

void DisplayPage::Reload(bool save) { impl_->Reload(save); }

void DisplayPage::UpdateRules() { impl_->ApplyRules(); }

void DisplayPage::Apply() { impl_->Save(); }

void DisplayPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing reloads without saving, picking up favourites or preferences changed while the page
  // was hidden.
  impl_->Reload(false);
}

void DisplayPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Saving before Reload makes the stored centre that Reload selects the one just chosen, and
  // writes the frequency slider, which saves nothing on its own.
  impl_->Save();
  impl_->Reload(false);
}

}  // namespace orbiscape
