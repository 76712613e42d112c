/*
 * Keeps two roles per item, the raw text with its "\-" mark under kTextRole and the value under
 * Qt::UserRole, and ApplyText derives from the mark what is drawn, the separator description and
 * the enabled flags. Every index change reaches OnIndexChanged, which steps off items that cannot
 * be chosen and records settled_. quiet_ silences Chosen during the list's own operations, and
 * moving_ blocks the re-entry caused by its own setCurrentIndex. Settle repairs settled_ after
 * items come or go, and hidePopup restores it.
 */
#include "ui/choice_list.h"

#include <QStandardItemModel>

#include <utility>

#include "prefs/settings.h"

namespace orbiscape {
namespace {

// The item's text as given, "\-" mark included; Qt::DisplayRole holds what is drawn.
constexpr int kTextRole = Qt::UserRole + 1;
// QComboBox::addItem stores its userData argument under this role, so the value AddItem passes
// lands here.
constexpr int kValueRole = Qt::UserRole;

// QComboBox's popup draws an item whose accessible description is "separator" as a line.
const QString kSeparatorDescription = QStringLiteral("separator");

bool IsMarked(const QString& text) { return text.startsWith(QLatin1String(kUnselectableMark)); }

}  // namespace

ChoiceList::ChoiceList(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, &ChoiceList::OnIndexChanged);
}

void ChoiceList::AddMenu(const ChoiceMenu& menu) {
  // Separators use up a position too: text, separator, text gives the values 1, 0, 3.
  int value = 1;
  for (const MenuEntry& entry : menu.entries) {
    if (entry.separator())
      AddItem(QLatin1String(kUnselectableMark), 0);
    else
      AddItem(QString::fromUtf8(entry.text), value);
    ++value;
  }
}

void ChoiceList::AddItem(const QString& text, int value) {
  // Quiet because adding to an empty list makes QComboBox select the new item and emit
  // currentIndexChanged; the item is added without text so that ApplyText alone decides what is
  // drawn.
  quiet_ = true;
  addItem(QString(), value);
  const int index = count() - 1;
  ApplyText(index, text);
  // The first item of an empty list becomes the selection before its text is known.
  if (index == currentIndex() && !IsSelectable(index)) {
    // When the item was selected while it still had no text, OnIndexChanged already settled on it;
    // forgetting settled_ stops the early return. With one item, step is +1, target 1 is past the
    // end and settled_ is not selectable, so the selection becomes -1.
    settled_ = -1;
    OnIndexChanged(index);
  }
  quiet_ = false;
  Settle();
}

void ChoiceList::RemoveItemsIf(const std::function<bool(int value)>& remove) {
  quiet_ = true;
  // Backwards, so a removal does not shift the items still to be tested.
  for (int i = count() - 1; i >= 0; --i)
    if (remove(ItemValue(i))) removeItem(i);
  quiet_ = false;
  Settle();
}

QString ChoiceList::ItemText(int index) const { return itemData(index, kTextRole).toString(); }

void ChoiceList::SetItemText(int index, const QString& text) {
  if (index < 0 || index >= count()) return;
  ApplyText(index, text);
  // The selected item may just have become one that cannot be chosen.
  if (index == currentIndex() && !IsSelectable(index)) {
    // Greying the settled item gives step -1 (index is not above settled_), so the selection moves
    // to the nearest lower item that can be chosen, or clears when there is none.
    quiet_ = true;
    OnIndexChanged(index);
    quiet_ = false;
  }
}

void ChoiceList::SetItemGreyed(int index, bool greyed) {
  const QString text = ItemText(index);
  // A separator stays a separator; mid(2) drops the two-character mark.
  if (index < 0 || index >= count() || text == QLatin1String(kUnselectableMark)) return;
  if (greyed && !IsMarked(text)) SetItemText(index, QLatin1String(kUnselectableMark) + text);
  if (!greyed && IsMarked(text)) SetItemText(index, text.mid(2));
}

bool ChoiceList::IsSelectable(int index) const {
  return index >= 0 && index < count() && !IsMarked(ItemText(index));
}

int ChoiceList::ItemValue(int index) const {
  if (index < 0 || index >= count()) return 0;
  return itemData(index, kValueRole).toInt();
}

int ChoiceList::CurrentValue() const { return ItemValue(currentIndex()); }

int ChoiceList::FindValue(int value) const {
  for (int i = 0; i < count(); ++i)
    if (ItemValue(i) == value && ItemText(i) != QLatin1String(kUnselectableMark)) return i;
  return -1;
}

void ChoiceList::Select(int index) {
  quiet_ = true;
  // setCurrentIndex emits nothing for the index already current, so the handler is called
  // directly.
  if (index == currentIndex())
    OnIndexChanged(index);  // settles on it, or moves off it
  else
    setCurrentIndex(index);
  quiet_ = false;
}

void ChoiceList::showPopup() {
  QComboBox::showPopup();
  popup_open_ = true;
}

void ChoiceList::hidePopup() {
  QComboBox::hidePopup();
  // The list also closes its popup whenever it is hidden, open or not.
  if (!std::exchange(popup_open_, false)) return;
  if (!IsSelectable(currentIndex()) && IsSelectable(settled_)) Select(settled_);
  emit Closed();
}

void ChoiceList::OnIndexChanged(int index) {
  if (moving_) return;
  if (index >= 0 && !IsSelectable(index)) {
    // The direction comes from the last settled item: settled 2 and a wheel step onto separator 3
    // gives step +1 and target 4; past the end, the selection returns to 2.
    const int step = index > settled_ ? 1 : -1;
    int target = index + step;
    while (target >= 0 && target < count() && !IsSelectable(target)) target += step;
    if (target < 0 || target >= count()) target = IsSelectable(settled_) ? settled_ : -1;
    moving_ = true;
    setCurrentIndex(target);
    moving_ = false;
    index = currentIndex();
  }
  if (index == settled_) return;
  settled_ = index;
  if (!quiet_ && index >= 0) emit Chosen(index);
}

void ChoiceList::ApplyText(int index, const QString& text) {
  // Only the default QStandardItemModel is handled; with another model the texts are left unset.
  auto* items = qobject_cast<QStandardItemModel*>(model());
  QStandardItem* item = items ? items->item(index, modelColumn()) : nullptr;
  if (!item) return;
  item->setData(text, kTextRole);
  const bool separator = text == QLatin1String(kUnselectableMark);
  item->setData(separator ? QString() : IsMarked(text) ? text.mid(2) : text, Qt::DisplayRole);
  item->setData(separator ? kSeparatorDescription : QVariant(), Qt::AccessibleDescriptionRole);
  Qt::ItemFlags flags = item->flags();
  if (IsMarked(text))
    flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  else
    flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  item->setFlags(flags);
}

void ChoiceList::Settle() {
  settled_ = IsSelectable(currentIndex()) ? currentIndex() : settled_;
  if (settled_ >= count()) settled_ = -1;
}

}  // namespace orbiscape
