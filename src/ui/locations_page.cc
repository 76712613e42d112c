#include "ui/locations_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>
#include <string>

#include "atlas/atlas_data_provider.h"
#include "prefs/preferences.h"
#include "system/texts.h"
#include "ui/locations_model.h"

namespace orbiscape {
namespace {

constexpr char kListLabel[] = "Select Map Centering Cities:";
constexpr char kFilterLabel[] = "Filter:";
constexpr char kHint[] = "Hint: Click in the X column header to sort by checked items.";
constexpr int kFoundTexts = 5078;  // "Found %d locations."
constexpr int kFoundOneText = 5079;  // "Found 1 location."
constexpr int kMaxFilterLength = 255;
// Widths of the mark column and of each position column; city and country share the rest.
constexpr int kMarkWidth = 32;
constexpr int kPositionWidth = 120;

QString FoundText(int count) {
  return QString::fromStdString(count == 1 ? std::string(Text(kFoundOneText)) : FormatText(kFoundTexts, count));
}

// Paints the favourite mark as a check box in the middle of its cell. Clicks and keys on it
// are the page's, so the delegate turns no check over itself.
class MarkDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const bool checked = cell.checkState == Qt::Checked;
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    QStyleOptionViewItem box = cell;
    const QSize size(style->pixelMetric(QStyle::PM_IndicatorWidth, &cell, widget),
                     style->pixelMetric(QStyle::PM_IndicatorHeight, &cell, widget));
    box.rect = QStyle::alignedRect(cell.direction, Qt::AlignCenter, size, cell.rect);
    box.state = (cell.state & ~QStyle::State_HasFocus) | (checked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
  }

  bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
    return false;
  }
};

// The atlas list: tells the model which rows it is about to paint, searches by the city
// order as the user types, turns the current row's mark over with Space and swallows double
// clicks.
class LocationsView final : public QTableView {
 public:
  LocationsView(LocationsModel* model, QWidget* parent) : QTableView(parent), model_(model) { setModel(model); }

  std::function<void(int row)> on_mark;
  std::function<void(int row)> on_found;

  // `search` is the text of one key press; presses within the keyboard input interval add up.
  void keyboardSearch(const QString& search) override {
    if (search.isEmpty()) {
      typed_.clear();
      return;
    }
    if (!Typing()) typed_.clear();
    typed_ += search;
    const int row = model_->FindCityPrefix(typed_);
    if (row >= 0 && on_found) on_found(row);
    typing_.start();  // the pause that ends a search counts from here, not from the key
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const int first = rowAt(0);
    if (first >= 0) {
      const int last = rowAt(viewport()->height() - 1);
      model_->CacheRows(first, last >= 0 ? last : model_->rowCount() - 1);
    }
    QTableView::paintEvent(event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    swallow_release_ = false;
    QTableView::mousePressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    swallow_release_ = true;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (swallow_release_) {
      swallow_release_ = false;
      event->accept();
      return;
    }
    QTableView::mouseReleaseEvent(event);
  }

  // Space turns the mark over, unless it continues a type-ahead search ("San F…").
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && !Typing() &&
        currentIndex().isValid() && on_mark) {
      on_mark(currentIndex().row());
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

 private:
  bool Typing() const {
    return !typed_.isEmpty() && typing_.isValid() && typing_.elapsed() <= QApplication::keyboardInputInterval();
  }

  LocationsModel* model_;
  QString typed_;
  QElapsedTimer typing_;
  bool swallow_release_ = false;
};

}  // namespace

struct LocationsPage::Impl {
  IMainPrefs* prefs = nullptr;
  Ref<IAtlasDataProvider> atlas;
  LocationsModel* model = nullptr;
  LocationsView* view = nullptr;
  QLineEdit* filter = nullptr;
  QLabel* found = nullptr;

  IFavoritesStore* Store() const { return prefs ? prefs->FavoritesStore() : nullptr; }
  void Select(int row);
  void ShowSortIndicator();
  void SortBy(int column);
  void Filter(const QString& text);
  void Mark(int row);
};

void LocationsPage::Impl::Select(int row) {
  if (row < 0 || row >= model->rowCount()) return;
  const QModelIndex index = model->index(row, LocationsModel::kCityColumn);
  view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void LocationsPage::Impl::ShowSortIndicator() {
  if (!atlas) return;
  view->horizontalHeader()->setSortIndicator(
      atlas->GetSortColumn(), atlas->GetSortDirection() == kAtlasSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// A click on the mark, city or country title turns that column's remembered direction over
// and sorts by it; so the first click on a column sorts it descending. The position columns
// do not sort.
void LocationsPage::Impl::SortBy(int column) {
  if (atlas && column >= kAtlasSortByFavorite && column <= kAtlasSortByCountry) {
    std::int32_t& direction = LocationsSortDirections()[static_cast<std::size_t>(column)];
    direction = direction == kAtlasSortAscending ? kAtlasSortDescending : kAtlasSortAscending;
    model->SetSort(column, direction);
  }
  ShowSortIndicator();  // also puts back what the header's own click handling changed
}

void LocationsPage::Impl::Filter(const QString& text) {
  if (!atlas) return;
  model->SetFilter(text.toStdString());
  view->scrollToTop();
  Select(0);
  found->setText(FoundText(model->rowCount()));
}

// Sorted by the mark, the row moves when its mark changes: it is found again by its city
// and brought into view.
void LocationsPage::Impl::Mark(int row) {
  if (!atlas) return;
  CityRecord city{};
  if (!model->City(row, &city)) return;
  model->ToggleFavorite(row);
  if (atlas->GetSortColumn() == kAtlasSortByFavorite) row = model->FindRow(city);
  Select(row);
}

LocationsPage::LocationsPage(IMainPrefs* prefs, IAtlasDataProvider* atlas, QWidget* parent)
    : QWidget(parent), impl_(new Impl) {
  impl_->prefs = prefs;
  impl_->atlas = Ref<IAtlasDataProvider>::Share(atlas);
  impl_->model = new LocationsModel(atlas, this);

  auto* list_label = new QLabel(QString::fromUtf8(kListLabel), this);
  auto* view = impl_->view = new LocationsView(impl_->model, this);
  view->setObjectName("locations");
  view->setAccessibleName(QString::fromUtf8(kListLabel).chopped(1));
  view->setAccessibleDescription(QString::fromUtf8(kHint));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setTabKeyNavigation(false);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setCornerButtonEnabled(false);
  view->setItemDelegateForColumn(LocationsModel::kMarkColumn, new MarkDelegate(view));
  // Every row is one line high: the view never measures rows, so 24 000 rows cost nothing.
  QHeaderView* rows = view->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(view->fontMetrics().height() + 6);
  list_label->setBuddy(view);

  QHeaderView* columns = view->horizontalHeader();
  columns->setSectionsClickable(true);
  columns->setSectionsMovable(false);
  columns->setHighlightSections(false);
  columns->setStretchLastSection(false);
  columns->setMinimumSectionSize(kMarkWidth);
  if (atlas) {
    columns->setSortIndicatorShown(true);
    columns->setSectionResizeMode(LocationsModel::kMarkColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(LocationsModel::kCityColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(LocationsModel::kCountryColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(LocationsModel::kLatitudeColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(LocationsModel::kLongitudeColumn, QHeaderView::Fixed);
    columns->resizeSection(LocationsModel::kMarkColumn, kMarkWidth);
    columns->resizeSection(LocationsModel::kLatitudeColumn, kPositionWidth);
    columns->resizeSection(LocationsModel::kLongitudeColumn, kPositionWidth);
  }

  auto* filter_label = new QLabel(QString::fromUtf8(kFilterLabel), this);
  auto* filter = impl_->filter = new QLineEdit(this);
  filter->setObjectName("filter");
  filter->setAccessibleName(QString::fromUtf8(kFilterLabel).chopped(1));
  filter->setMaxLength(kMaxFilterLength);
  filter_label->setBuddy(filter);
  auto* found = impl_->found = new QLabel(this);
  found->setObjectName("found");
  found->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* hint = new QLabel(QString::fromUtf8(kHint), this);
  hint->setWordWrap(true);

  auto* filter_row = new QHBoxLayout;
  filter_row->addWidget(filter_label);
  filter_row->addWidget(filter, 1);
  filter_row->addWidget(found, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_label);
  layout->addWidget(view, 1);
  layout->addLayout(filter_row);
  layout->addWidget(hint);
  setTabOrder(filter, view);

  if (!atlas) {
    // No atlas: an empty list that offers nothing to do.
    filter->setEnabled(false);
    view->setEnabled(false);
    return;
  }
  Impl* impl = impl_;
  view->on_mark = [impl](int row) { impl->Mark(row); };
  view->on_found = [impl](int row) { impl->Select(row); };
  connect(view, &QAbstractItemView::clicked, this, [impl](const QModelIndex& index) {
    if (index.column() == LocationsModel::kMarkColumn) impl->Mark(index.row());
  });
  connect(columns, &QHeaderView::sectionClicked, this, [impl](int column) { impl->SortBy(column); });
  connect(filter, &QLineEdit::textChanged, this, [impl](const QString& text) { impl->Filter(text); });
  impl_->ShowSortIndicator();
  found->setText(FoundText(impl_->model->rowCount()));
}

LocationsPage::~LocationsPage() { delete impl_; }

void LocationsPage::Apply() {
  if (impl_->atlas) SaveFavorites(impl_->atlas.get(), impl_->Store());
}

// While the page is visible the database's marks are the favourites; while it is away, the
// stored list is. A window being minimised and restored is no such change.
void LocationsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous() || !impl_->atlas) return;
  impl_->filter->setFocus();
  RestoreFavorites(impl_->atlas.get(), impl_->Store());
  impl_->model->MarksChanged();
}

void LocationsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  Apply();
}

}  // namespace orbiscape
