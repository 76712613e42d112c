// A drop-down list over a choice menu: every menu entry is an item valued by its 1-based
// position, separators counted. An item whose text is exactly "\-" is a separator line, an
// item whose text begins with "\-" is greyed; neither can be chosen. A selection that lands on
// one moves on in the direction it came from (towards higher indexes when the new index is
// greater than the previous selection) to the next item that can be chosen, and goes back to
// the previous selection when it runs off either end. The same holds for the keyboard, the
// wheel, the popup and selections made by code.
#pragma once

#include <QComboBox>
#include <QString>

#include <functional>

namespace orbiscape {

struct ChoiceMenu;

// The text of a separator item, and the prefix of a greyed item's text.
inline constexpr char kUnselectableMark[] = "\\-";

class ChoiceList : public QComboBox {
  Q_OBJECT

 public:
  explicit ChoiceList(QWidget* parent = nullptr);

  // Appends the entries of `menu` in order: a text entry valued by its position (from 1), a
  // separator as a separator item valued 0.
  void AddMenu(const ChoiceMenu& menu);
  // Appends an item; `text` decides by its "\-" mark whether it is a separator or greyed.
  void AddItem(const QString& text, int value);
  // Removes every item whose value `remove` accepts.
  void RemoveItemsIf(const std::function<bool(int value)>& remove);

  // The item's text with its "\-" mark; changing it greys the item or makes it selectable.
  QString ItemText(int index) const;
  void SetItemText(int index, const QString& text);
  // Adds or removes the "\-" prefix of a text item.
  void SetItemGreyed(int index, bool greyed);
  bool IsSelectable(int index) const;

  int ItemValue(int index) const;  // 0 for a separator or an index out of the list
  int CurrentValue() const;        // 0 when nothing is selected
  int FindValue(int value) const;  // the first item with `value`, or −1
  // Selects `index` (by the rule above when it cannot be chosen) without emitting Chosen.
  void Select(int index);

  void showPopup() override;
  // Closing the popup keeps a selection that can be chosen, then emits Closed.
  void hidePopup() override;

 signals:
  // The selection moved to another item that can be chosen, other than through Select.
  void Chosen(int index);
  // The popup list closed; the selection is one that can be chosen.
  void Closed();

 private:
  void OnIndexChanged(int index);
  void ApplyText(int index, const QString& text);
  // Keeps the last selection that can be chosen in step after items came or went.
  void Settle();

  int settled_ = -1;      // the last selection that can be chosen
  bool quiet_ = false;    // a selection made by the list's own operations
  bool moving_ = false;   // the list is moving a selection off an item that cannot be chosen
  bool popup_open_ = false;
};

}  // namespace orbiscape
