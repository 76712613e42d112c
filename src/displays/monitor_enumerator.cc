/*
 * Turns a display snapshot into a numbered list of shown monitors. The constructor drops
 * unconnected outputs and clones, then groups the rest by adapter in ascending order. It sorts
 * each group by TechnologyRank, numbers every listed output and keeps only the active ones as
 * entries, which the getters read by 1-based index. The source-taking overloads fetch a snapshot
 * and pass it to the vector overload.
 */
#include "displays/monitor_enumerator.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace orbiscape {

int TechnologyRank(std::int32_t technology) {
  // Rank by the masked technology value; 7 has no technology. Negative values (other,
  // internal) come before all others.
  static constexpr int kRank[15] = {9, 12, 15, 10, 6, 5, 3, 99, 13, 8, 4, 1, 7, 2, 14};
  // The mask sends kInternal (INT32_MIN) to 0, and sends kOther (-1) above 14, which gives rank
  // 11. Non-negative values get 20 added, so negative values rank first. For example,
  // kDisplayPortEmbedded (11) gives 1 + 20 = 21 and kHdmi (5) gives 5 + 20 = 25.
  const std::uint32_t masked = static_cast<std::uint32_t>(technology) & 0x7FFFFFFFu;
  int rank = masked <= 14 ? kRank[masked] : 11;
  if (technology >= 0) rank += 20;
  return rank;
}

namespace {

struct Entry {
  std::uint32_t number = 0;
  std::string device_name;
  DisplayRect rect;
};

class CMonitorEnumerator final : public ComObject<IMonitorEnumerator> {
 public:
  explicit CMonitorEnumerator(const std::vector<DisplayTarget>& targets) {
    // Group by adapter in order; within a group, each target id and each source once.
    std::map<std::uint64_t, std::vector<const DisplayTarget*>> groups;
    std::set<std::string> sources;
    for (const DisplayTarget& t : targets) {
      if (!t.available) continue;
      auto& group = groups[t.adapter];
      if (std::any_of(group.begin(), group.end(), [&](const DisplayTarget* o) { return o->target_id == t.target_id; }))
        continue;
      // The set of sources spans every adapter, so a clone on another adapter is dropped too. A
      // repeated target id is checked first, so its source is never recorded.
      if (!sources.insert(t.source).second) continue;  // a clone of an output already listed
      group.push_back(&t);
    }
    // Numbers continue across adapters: two connected outputs on adapter 0 and one on adapter 1
    // are numbered 1, 2 and 3.
    std::uint32_t number = 0;
    for (auto& [adapter, group] : groups) {
      std::stable_sort(group.begin(), group.end(), [](const DisplayTarget* a, const DisplayTarget* b) {
        if (a->technology == b->technology) return a->target_id < b->target_id;
        return TechnologyRank(static_cast<std::int32_t>(a->technology)) <
               TechnologyRank(static_cast<std::int32_t>(b->technology));
      });
      for (const DisplayTarget* t : group) {
        ++number;  // a connected monitor that is not shown still takes its number
        // Entries copy the name and rectangle, so the enumerator does not depend on `targets`
        // after construction.
        if (t->active) entries_.push_back({number, t->device_name, t->rect});
      }
    }
  }

  HRESULT GetCount(std::uint32_t* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = static_cast<std::uint32_t>(entries_.size());
    return S_OK;
  }

  HRESULT GetMonitor(std::uint32_t index, std::uint32_t* number, char* name, std::size_t length) override {
    // `number` is zeroed first so that any failure reports 0. The name needs its length plus the
    // terminator: "\\.\DISPLAY1" is 12 characters and needs 13.
    if (number != nullptr) *number = 0;
    if (index == 0 || index > entries_.size() || name == nullptr || length == 0) return E_INVALIDARG;
    const Entry& e = entries_[index - 1];
    if (number != nullptr) *number = e.number;
    if (e.device_name.size() + 1 > length) {
      name[0] = '\0';
      return kErrInsufficientBuffer;
    }
    std::memcpy(name, e.device_name.c_str(), e.device_name.size() + 1);
    return S_OK;
  }

  HRESULT GetRect(std::uint32_t index, DisplayRect* rect) override {
    if (index == 0 || index > entries_.size() || rect == nullptr) return E_INVALIDARG;
    *rect = entries_[index - 1].rect;
    return S_OK;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace

HRESULT CreateMonitorEnumerator(const std::vector<DisplayTarget>& targets, IMonitorEnumerator** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new CMonitorEnumerator(targets);
  return S_OK;
}

HRESULT CreateMonitorEnumerator(const DisplaySource& source, IMonitorEnumerator** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  std::vector<DisplayTarget> targets;
  if (!source) return kErrParam;
  if (HRESULT hr = source(&targets); hr != S_OK) return hr;
  return CreateMonitorEnumerator(targets, out);
}

HRESULT CreateMonitorEnumerator(IMonitorEnumerator** out) {
  return CreateMonitorEnumerator(DisplaySource(ReadSessionDisplays), out);
}

std::uint32_t GetMonitorCount() {
  Ref<IMonitorEnumerator> e;
  std::uint32_t count = 0;
  if (CreateMonitorEnumerator(e.Put()) == S_OK) e->GetCount(&count);
  return count;
}

}  // namespace orbiscape
