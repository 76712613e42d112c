/*
 * Builds the tray's menu list and carries out the dispatcher. Every setter changes its fields
 * under the mutex, then calls Push, which builds a whole TrayViewState and hands it to the view
 * while the lock is still held. The on_tooltip and on_image callbacks run only after the lock is
 * released. Utf8Prefix keeps the tooltip within its character limit. Commands from the view pass
 * through Enabled before the host gets them.
 */
#include "app/tray_dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "system/texts.h"

namespace orbiscape {

std::vector<TrayMenuItem> TrayMenuItems() {
  // The About item is formatted with the major and minor version as numbers; every other item
  // takes its command's text as it is.
  const std::string about = FormatText(kCommandAbout, static_cast<unsigned short>(ORB_VERSION_MAJOR),
                                       static_cast<unsigned short>(ORB_VERSION_MINOR));
  return {
      {kCommandDesktopUpdate, Text(kCommandDesktopUpdate), false},
      {kCommandCloudUpdate, Text(kCommandCloudUpdate), false},
      {0, {}, false},
      {kCommandHelp, Text(kCommandHelp), false},
      {kCommandAbout, about, false},
      {0, {}, false},
      {kCommandPreferences, Text(kCommandPreferences), true},
      {0, {}, false},
      {kCommandQuit, Text(kCommandQuit), false},
  };
}

bool TrayViewState::IsEnabled(std::uint32_t command) const {
  return std::find(enabled.begin(), enabled.end(), command) != enabled.end();
}

namespace {

// The commands Push checks when it fills the state's enabled list; separators are not among them.
constexpr std::uint32_t kMenuCommands[] = {kCommandDesktopUpdate, kCommandCloudUpdate, kCommandHelp,
                                           kCommandAbout,         kCommandPreferences, kCommandQuit};

// The length of the longest start of `text` with at most `chars` UTF-8 characters and at most
// `bytes` bytes, never ending inside a character.
std::size_t Utf8Prefix(const std::string& text, std::size_t chars, std::size_t bytes) {
  std::size_t end = 0, count = 0;
  while (end < text.size() && count < chars) {
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    // Each step takes a lead byte and its continuation bytes (10xxxxxx). For the bytes 61 C3 A9
    // with bytes = 2: the first character gives end 1; the next would make next 3 > 2, so the
    // answer is 1.
    if (next > bytes) break;
    end = next;
    ++count;
  }
  return end;
}

class CSysTrayDispatcher final : public ComObject<ISysTrayDispatcher> {
 public:
  explicit CSysTrayDispatcher(const SysTrayOptions& options) : options_(options), tooltip_(Text(4999)) {}
  ~CSysTrayDispatcher() override { Stop(); }

  HRESULT Start() override {
    // The commands start greyed even without a view, so only a later EnableCommands turns them on.
    DisableCommands();
    if (options_.view == nullptr) return S_OK;
    if (HRESULT hr = options_.view->Start(this); hr != S_OK) return hr;
    std::lock_guard lock(mutex_);
    started_ = true;
    // started_ is set before Push, because Push sends nothing until then.
    Push();
    return S_OK;
  }

  void Stop() override {
    {
      std::lock_guard lock(mutex_);
      // started_ is set only after a view has started, so a Stop before Start, or a second Stop,
      // returns here; this lets the destructor always call it.
      if (!started_) return;
      started_ = false;
    }
    options_.view->Stop();
  }

  // ---- ITaskTray ----

  void SetPictureInstalled(bool installed) override { picture_installed_ = installed; }
  bool GetPictureInstalled() override { return picture_installed_; }

  std::int32_t GetIcon() override {
    std::lock_guard lock(mutex_);
    return icon_;
  }

  void SetIcon(std::int32_t id) override {
    {
      std::lock_guard lock(mutex_);
      icon_ = id;
      // icon_ always records the id, but the view and on_image hear of it only when the picture
      // shown changes, for example when ShowIconImage already showed that id.
      if (image_ == id) return;
      image_ = id;
      Push();
    }
    if (options_.on_image) options_.on_image(id);
  }

  void ShowIconImage(std::int32_t id) override {
    {
      std::lock_guard lock(mutex_);
      // Unlike SetIcon, this leaves icon_ alone, so GetIcon still answers the last SetIcon.
      if (image_ == id) return;
      image_ = id;
      Push();
    }
    if (options_.on_image) options_.on_image(id);
  }

  void SetStatus(std::int32_t mode, std::int32_t percent) override {
    const std::string name = Text(4999);
    std::string text;
    {
      std::lock_guard lock(mutex_);
      char line[64];
      if (mode == 0) {
        text = name;
      } else if (mode == 1) {
        // The cloud line's percent replaced, or the line appended.
        const std::string label = Text(8003);
        std::snprintf(line, sizeof line, " %d%%", percent);
        const std::size_t at = tooltip_.find(label);
        // With the label found, everything after it is replaced: a tooltip "Name\nL 40%", where L
        // is the label, becomes "Name\nL 55%" for percent 55. Any lines after the cloud line are
        // dropped.
        text = at != std::string::npos ? tooltip_.substr(0, at + label.size()) + line : tooltip_ + "\n" + label + line;
      } else if (mode == 2) {
        // The name, the rendering line, then the lines that followed the rendering line (or,
        // without one, the last line break).
        const std::string label = Text(8004);
        std::snprintf(line, sizeof line, "%s %d%%", label.c_str(), percent);
        std::size_t rest = tooltip_.find(label);
        // When the rendering line exists, rest is the line break after it; when it does not, rest
        // is the last line break, so the last line (the cloud line) is kept. When the rendering
        // line is last, the result is npos and nothing is appended.
        rest = rest != std::string::npos ? tooltip_.find('\n', rest) : tooltip_.rfind('\n');
        text = name + "\n" + line;
        if (rest != std::string::npos && rest + 1 < tooltip_.size()) text += "\n" + tooltip_.substr(rest + 1);
      } else {
        return;
      }
      // Nothing is reported while the icon is hidden or when the text is unchanged.
      if (!SetTooltipLocked(text)) return;
      text = tooltip_;
    }
    if (options_.on_tooltip) options_.on_tooltip(text);
  }

  // ---- the commands ----

  void EnableCommands() override {
    std::lock_guard lock(mutex_);
    commands_enabled_ = true;
    // Enabling restores the cloud item from the cloud flag instead of turning it on.
    cloud_item_enabled_ = cloud_enabled_;
    Push();
  }

  void DisableCommands() override {
    std::lock_guard lock(mutex_);
    commands_enabled_ = false;
    cloud_item_enabled_ = false;
    Push();
  }

  void SetCloudUpdateEnabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    cloud_enabled_ = enabled;
    cloud_item_enabled_ = enabled;
    Push();
  }

  // Read without the mutex because the flag is atomic.
  bool GetCloudUpdateEnabled() override { return cloud_enabled_; }

  bool IsCommandEnabled(std::uint32_t command) override {
    std::lock_guard lock(mutex_);
    return Enabled(command);
  }

  void SetAboutBoxOpen(bool open) override {
    std::lock_guard lock(mutex_);
    about_open_ = open;
    Push();
  }

  // ---- the tooltip and the icon ----

  void SetTooltip(const std::string& text) override {
    std::string shown;
    {
      std::lock_guard lock(mutex_);
      if (!SetTooltipLocked(text)) return;
      shown = tooltip_;
    }
    if (options_.on_tooltip) options_.on_tooltip(shown);
  }

  void GetTooltip(char* buffer, std::size_t size) override {
    // One byte is always kept for the terminator. For size 10 and a tooltip of 12 ASCII bytes, 9
    // bytes are copied and buffer[9] is '\0'.
    if (buffer == nullptr || size < 2) return;
    std::lock_guard lock(mutex_);
    const std::size_t n = Utf8Prefix(tooltip_, kTooltipMaxChars, size - 1);
    std::memcpy(buffer, tooltip_.data(), n);
    buffer[n] = '\0';
  }

  std::string GetTooltip() override {
    std::lock_guard lock(mutex_);
    return tooltip_;
  }

  void ShowIcon(bool show) override {
    std::string tooltip;
    {
      std::lock_guard lock(mutex_);
      // wanted_ is recorded even when no tray can show the icon, so OnTrayAvailable can add it
      // later.
      wanted_ = show;
      if (!ShowIconLocked(show)) return;
      tooltip = tooltip_;
    }
    // Reached only when the icon was newly added, with its tooltip reset to the program's name.
    if (options_.on_tooltip) options_.on_tooltip(tooltip);
  }

  bool IsIconShown() override {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // ---- from the view ----

  void OnCommand(std::uint32_t command) override {
    // A command that is greyed when the view reports it is dropped here.
    if (options_.host != nullptr && IsCommandEnabled(command)) options_.host->TrayCommand(command);
  }

  void OnActivated() override {
    // A double click does nothing while Preferences is greyed or its window is already open.
    if (options_.host == nullptr || !IsCommandEnabled(kCommandPreferences) || options_.host->IsPreferencesOpen()) return;
    options_.host->TrayCommand(kCommandPreferences);
  }

  void OnDisplayChanged() override {
    if (options_.host != nullptr) options_.host->DisplaysChanged();
  }

  void OnMonthTimer() override {
    if (options_.host != nullptr) options_.host->CheckSeasonalMonth();
  }

  void OnTrayAvailable(bool available) override {
    std::string tooltip;
    {
      std::lock_guard lock(mutex_);
      if (available) {
        // A tray that came (a panel started again) shows the icon that was asked for.
        if (!wanted_ || !ShowIconLocked(true)) return;
        tooltip = tooltip_;
      } else {
        // Losing the tray hides the icon but keeps wanted_. on_tooltip is not called in this case.
        if (!shown_) return;
        shown_ = false;
        Push();
        return;
      }
    }
    if (options_.on_tooltip) options_.on_tooltip(tooltip);
  }

 private:
  bool Enabled(std::uint32_t command) const {
    switch (command) {
      case kCommandDesktopUpdate:
      case kCommandPreferences:
      case kCommandQuit:
        return commands_enabled_;
      case kCommandCloudUpdate:
        return cloud_item_enabled_;
      case kCommandAbout:
        return !about_open_;
      case kCommandHelp:
        return true;
      default:
        return false;
    }
  }

  // Stores `text` as the tooltip while the icon is shown; false when it changed nothing.
  bool SetTooltipLocked(const std::string& text) {
    // While the icon is hidden the text is dropped, not stored; showing the icon later resets the
    // tooltip to the program's name.
    if (!shown_) return false;
    // The text is cut at 255 characters, with no limit on bytes.
    std::string cut = text.substr(0, Utf8Prefix(text, kTooltipMaxChars, text.size()));
    if (cut == tooltip_) return false;
    tooltip_ = std::move(cut);
    Push();
    return true;
  }

  // Adds or removes the icon; true when it was added (the tooltip is then the program's name).
  bool ShowIconLocked(bool show) {
    if (show && !shown_) {
      // With no view, or no tray available, the icon is not added and shown_ stays false.
      if (options_.view == nullptr || !options_.view->IsTrayAvailable()) return false;
      shown_ = true;
      tooltip_ = Text(4999);
      Push();
      return true;
    }
    if (!show && shown_) {
      shown_ = false;
      Push();
    }
    return false;
  }

  // Hands the whole state to the view, under the mutex, so the view sees the changes in order.
  void Push() {
    // Before Start and after Stop, changes stay in the fields; the Push inside Start sends them
    // all.
    if (!started_) return;
    TrayViewState state;
    state.shown = shown_;
    state.image = image_;
    state.tooltip = tooltip_;
    for (std::uint32_t command : kMenuCommands)
      if (Enabled(command)) state.enabled.push_back(command);
    // Called with the mutex held, so the view sees the states in the order they were made.
    options_.view->Show(state);
  }

  const SysTrayOptions options_;
  std::mutex mutex_;  // everything below but the two atomic flags
  bool started_ = false;
  std::string tooltip_;
  // -1 until the first SetIcon; ShowIconImage never changes it.
  std::int32_t icon_ = -1;
  std::int32_t image_ = kIconNormal;
  bool shown_ = false;
  bool wanted_ = false;  // ShowIcon(true) was the last ask
  bool commands_enabled_ = false;
  bool cloud_item_enabled_ = false;  // "Force Cloud Update": the cloud flag, greyed with the others
  bool about_open_ = false;
  std::atomic<bool> cloud_enabled_{false};
  std::atomic<bool> picture_installed_{false};
};

}  // namespace

HRESULT CreateSysTrayDispatcher(const SysTrayOptions& options, ISysTrayDispatcher** out) {
  // A null out is rejected before anything is created.
  if (out == nullptr) return E_INVALIDARG;
  *out = new CSysTrayDispatcher(options);
  return S_OK;
}

}  // namespace orbiscape
