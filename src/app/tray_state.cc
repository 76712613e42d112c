/*
 * Keeps the tray's icon id and tooltip under `mutex_` and tells a listener about each change.
 * Every notifier copies the callback while holding the lock and calls it after releasing it, so a
 * listener can call back into this object without deadlocking on the non-recursive mutex.
 * SetStatus rebuilds the tooltip from its current lines and the new percentage. The flags are
 * atomics that are read and written without the lock and notify no one.
 */
#include "app/tray_state.h"

#include <cstdio>

#include "system/texts.h"

namespace orbiscape {
namespace {
// SetStatus cuts any longer text to this many bytes.
constexpr std::size_t kTooltipMax = 255;
}

void TrayState::SetListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::int32_t TrayState::GetIcon() {
  std::lock_guard lock(mutex_);
  return icon_;
}

void TrayState::SetIcon(std::int32_t icon) {
  std::function<void(std::int32_t)> tell;
  {
    std::lock_guard lock(mutex_);
    // An unchanged id returns without notifying; ShowIconImage notifies even when the id is the
    // same.
    if (icon_ == icon) return;
    icon_ = icon;
    tell = listener_.icon;
  }
  if (tell) tell(icon);
}

void TrayState::ShowIconImage(std::int32_t icon) {
  std::function<void(std::int32_t)> tell;
  {
    std::lock_guard lock(mutex_);
    tell = listener_.icon;
  }
  if (tell) tell(icon);
}

std::string TrayState::GetTooltip() {
  std::lock_guard lock(mutex_);
  return tooltip_.empty() ? std::string(Text(4999)) : tooltip_;
}

void TrayState::SetStatus(std::int32_t mode, std::int32_t percent) {
  // Fetched before the lock is taken, so the lookup happens outside it.
  const std::string name = Text(4999);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    const std::string current = tooltip_.empty() ? name : tooltip_;
    char line[64];
    if (mode == 1) {
      const std::string label = Text(8003);
      std::snprintf(line, sizeof line, " %d%%", percent);
      const std::size_t at = current.find(label);
      // With label L and percent 55, "N\nR 30%\nL 40%" becomes "N\nR 30%\nL 55%". Anything after
      // the label is replaced. Without the label, "\nL 55%" is added at the end.
      text = at != std::string::npos ? current.substr(0, at + label.size()) + line : current + "\n" + label + line;
    } else if (mode == 2) {
      const std::string label = Text(8004);
      std::snprintf(line, sizeof line, "%s %d%%", label.c_str(), percent);
      // The lines after the rendering line (or after the last line break) are kept.
      std::size_t rest = current.find(label);
      // With rendering label R and percent 30, "N\nL 40%" has no R, so rfind finds the break after
      // N and "L 40%" is kept, giving "N\nR 30%\nL 40%". "N" alone has no break and gives "N\nR
      // 30%".
      rest = rest != std::string::npos ? current.find('\n', rest) : current.rfind('\n');
      text = name + "\n" + line;
      if (rest != std::string::npos && rest + 1 < current.size()) text += "\n" + current.substr(rest + 1);
    } else {
      // Any other mode drops the rendering and cloud lines.
      text = name;
    }
    if (text.size() > kTooltipMax) text.resize(kTooltipMax);
    tooltip_ = text;
  }
  // Called outside the lock, because Publish takes the lock again to read the listener.
  Publish(text);
}

void TrayState::Publish(const std::string& tooltip) {
  std::function<void(const std::string&)> tell;
  {
    std::lock_guard lock(mutex_);
    tell = listener_.status;
  }
  if (tell) tell(tooltip);
}

void TrayState::SetPictureInstalled(bool installed) { picture_installed_ = installed; }

}  // namespace orbiscape
