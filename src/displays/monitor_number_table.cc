/*
 * Keeps a map from display number to device name, which Rebuild fills from a monitor enumerator
 * over the stored source; reads and rebuilds use the same mutex. Settings numbers need no table
 * because they come from the device name's trailing digits.
 */
#include "displays/monitor_number_table.h"

#include <cstring>
#include <map>
#include <mutex>

#include "displays/monitor_enumerator.h"

namespace orbiscape {

// Walks back over the trailing digits and reads them forward: "\\.\DISPLAY12" gives 12, and a name
// that ends in a non-digit gives 0.
std::uint32_t SettingsNumberOf(std::string_view device_name) {
  std::size_t begin = device_name.size();
  while (begin > 0 && device_name[begin - 1] >= '0' && device_name[begin - 1] <= '9') --begin;
  std::uint32_t value = 0;
  for (std::size_t i = begin; i < device_name.size(); ++i) value = value * 10 + static_cast<std::uint32_t>(device_name[i] - '0');
  return value;
}

namespace {

class CMonitorNumberTable final : public ComObject<IMonitorNumberTable> {
 public:
  explicit CMonitorNumberTable(DisplaySource source) : source_(std::move(source)) {}

  std::string GetDeviceName(std::int32_t display_number) override {
    std::lock_guard lock(mutex_);
    auto it = table_.find(display_number);
    return it == table_.end() ? std::string() : it->second;
  }

  std::int32_t GetNumber(std::string_view device_name) override {
    std::lock_guard lock(mutex_);
    // The map is ordered by number, so the first match is the lowest display number.
    for (const auto& [number, name] : table_)
      if (name == device_name) return number;
    return 0;
  }

  std::string MakeDeviceName(std::int32_t settings_number) override {
    return "\\\\.\\DISPLAY" + std::to_string(settings_number);
  }

  std::uint32_t GetDisplayNumber(std::string_view device_name) override { return SettingsNumberOf(device_name); }

  // The table is cleared first, so a failing source leaves it empty. The lock is held throughout,
  // so readers never see a partial table. A name too long for the 256-byte `name` buffer is
  // skipped.
  void Rebuild() override {
    std::lock_guard lock(mutex_);
    table_.clear();
    Ref<IMonitorEnumerator> monitors;
    if (CreateMonitorEnumerator(source_, monitors.Put()) != S_OK) return;
    std::uint32_t count = 0;
    monitors->GetCount(&count);
    for (std::uint32_t i = 1; i <= count; ++i) {
      std::uint32_t number = 0;
      char name[256];
      if (monitors->GetMonitor(i, &number, name, sizeof name) != S_OK) continue;
      table_.emplace(static_cast<std::int32_t>(number), name);  // the first with a number keeps it
    }
  }

 private:
  const DisplaySource source_;
  std::mutex mutex_;
  std::map<std::int32_t, std::string> table_;
};

}  // namespace

HRESULT CreateMonitorNumberTable(IMonitorNumberTable** out, DisplaySource source) {
  if (out == nullptr) return E_INVALIDARG;
  auto* table = new CMonitorNumberTable(std::move(source));
  table->Rebuild();
  *out = table;
  return S_OK;
}

}  // namespace orbiscape
