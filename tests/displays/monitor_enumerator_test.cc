#include "displays/monitor_enumerator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "displays/monitor_number_table.h"

namespace orbiscape {
namespace {

using T = OutputTechnology;

// An output k (from 0) of adapter `adapter`, connected; shown when `crtc` is not 0.
DisplayTarget Output(std::uint32_t k, T tech, int crtc, std::uint64_t adapter = 0, bool connected = true) {
  DisplayTarget t;
  t.adapter = adapter;
  t.target_id = k;
  t.technology = tech;
  t.available = connected;
  t.active = connected && crtc != 0;
  t.source = crtc != 0 ? "crtc:" + std::to_string(crtc) : "output:" + std::to_string(k);
  t.device_name = DeviceNameOf(k + 1);
  t.rect = t.active ? DisplayRect{static_cast<int>(k) * 100, 0, 100, 50} : DisplayRect{};
  return t;
}

struct Listed {
  std::uint32_t number;
  std::string name;
  friend bool operator==(const Listed&, const Listed&) = default;
  friend void PrintTo(const Listed& l, std::ostream* os) { *os << l.number << " " << l.name; }
};

std::vector<Listed> List(const std::vector<DisplayTarget>& targets) {
  Ref<IMonitorEnumerator> e;
  EXPECT_EQ(CreateMonitorEnumerator(targets, e.Put()), S_OK);
  std::uint32_t count = 0;
  EXPECT_EQ(e->GetCount(&count), S_OK);
  std::vector<Listed> out;
  for (std::uint32_t i = 1; i <= count; ++i) {
    std::uint32_t number = 99;
    char name[256];
    EXPECT_EQ(e->GetMonitor(i, &number, name, sizeof name), S_OK);
    out.push_back({number, name});
  }
  return out;
}

const std::string D1 = "\\\\.\\DISPLAY1", D2 = "\\\\.\\DISPLAY2", D3 = "\\\\.\\DISPLAY3", D4 = "\\\\.\\DISPLAY4";

TEST(MonitorEnumerator, NumbersAndOrder) {
  struct Case {
    const char* what;
    std::vector<DisplayTarget> targets;
    std::vector<Listed> expected;
  };
  const Case cases[] = {
      {"clone: two outputs on one CRTC are one entry",
       {Output(0, T::kHdmi, 7), Output(1, T::kHdmi, 7), Output(2, T::kHdmi, 8)},
       {{1, D1}, {2, D3}}},
      {"a connected but inactive output takes a number",
       {Output(0, T::kOther, 5), Output(1, T::kOther, 0), Output(2, T::kOther, 6)},
       {{1, D1}, {3, D3}}},
      {"a disconnected output takes none",
       {Output(0, T::kOther, 5), Output(1, T::kOther, 0, 0, false), Output(2, T::kOther, 6)},
       {{1, D1}, {2, D3}}},
      {"the laptop panel is Display 1 whatever its position",
       {Output(0, T::kHdmi, 5), Output(1, T::kDisplayPortEmbedded, 6)},
       {{1, D2}, {2, D1}}},
      {"LVDS before external DisplayPort before HDMI before VGA",
       {Output(0, T::kHd15, 1), Output(1, T::kHdmi, 2), Output(2, T::kDisplayPortExternal, 3), Output(3, T::kLvds, 4)},
       {{1, D4}, {2, D3}, {3, D2}, {4, D1}}},
      {"unknown connectors (negative) rank ahead of every known one",
       {Output(0, T::kDvi, 1), Output(1, T::kOther, 2)},
       {{1, D2}, {2, D1}}},
      {"the lower adapter's outputs first",
       {Output(0, T::kDisplayPortEmbedded, 1, 9), Output(1, T::kHdmi, 2, 3)},
       {{1, D2}, {2, D1}}},
      {"no display at all", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.targets), c.expected) << c.what;
}

TEST(MonitorEnumerator, RanksAsTheTable) {
  EXPECT_EQ(TechnologyRank(static_cast<std::int32_t>(T::kInternal)), 9);
  EXPECT_EQ(TechnologyRank(-1), 11);
  EXPECT_EQ(TechnologyRank(11), 21);
  EXPECT_EQ(TechnologyRank(13), 22);
  EXPECT_EQ(TechnologyRank(6), 23);
  EXPECT_EQ(TechnologyRank(7), 119);
  EXPECT_EQ(TechnologyRank(15), 31);
}

TEST(MonitorEnumerator, ConnectorNames) {
  const std::pair<const char*, T> cases[] = {
      {"eDP-1", T::kDisplayPortEmbedded}, {"LVDS1", T::kLvds},       {"DSI-1", T::kUdiEmbedded},
      {"DP-2", T::kDisplayPortExternal},  {"HDMI-A-1", T::kHdmi},    {"DVI-I-1", T::kDvi},
      {"VGA-1", T::kHd15},                {"DUMMY0", T::kOther},     {"DPI-1", T::kOther},
      {"HEADLESS-1", T::kOther},          {"", T::kOther},           {"edp-1", T::kDisplayPortEmbedded},
  };
  for (auto [name, tech] : cases) EXPECT_EQ(TechnologyOfConnector(name), tech) << name;
}

TEST(MonitorEnumerator, GetMonitorBoundsAndShortBuffer) {
  Ref<IMonitorEnumerator> e;
  ASSERT_EQ(CreateMonitorEnumerator({Output(11, T::kOther, 1)}, e.Put()), S_OK);
  std::uint32_t number = 7;
  char name[256] = "x";
  EXPECT_EQ(e->GetMonitor(0, &number, name, sizeof name), E_INVALIDARG);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(e->GetMonitor(2, &number, name, sizeof name), E_INVALIDARG);
  EXPECT_EQ(e->GetMonitor(1, &number, name, 0), E_INVALIDARG);
  char small[5] = "abcd";
  EXPECT_EQ(e->GetMonitor(1, &number, small, sizeof small), kErrInsufficientBuffer);
  EXPECT_STREQ(small, "");
  char exact[sizeof "\\\\.\\DISPLAY12"];
  EXPECT_EQ(e->GetMonitor(1, nullptr, exact, sizeof exact), S_OK);
  EXPECT_STREQ(exact, "\\\\.\\DISPLAY12");
  EXPECT_EQ(e->GetCount(nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateMonitorEnumerator(std::vector<DisplayTarget>{}, nullptr), E_INVALIDARG);
}

TEST(MonitorNumberTable, LookupsAndRebuild) {
  std::vector<DisplayTarget> now = {Output(0, T::kOther, 1), Output(2, T::kOther, 2)};
  Ref<IMonitorNumberTable> table;
  ASSERT_EQ(CreateMonitorNumberTable(table.Put(), [&](std::vector<DisplayTarget>* out) {
              *out = now;
              return S_OK;
            }),
            S_OK);
  EXPECT_EQ(table->GetDeviceName(1), D1);
  EXPECT_EQ(table->GetDeviceName(2), D3);
  EXPECT_EQ(table->GetNumber(D3), 2);
  EXPECT_EQ(table->GetNumber("\\\\.\\display3"), 0);  // case-sensitive
  // Unplugged: its number and its name are gone after Rebuild.
  now.pop_back();
  table->Rebuild();
  EXPECT_EQ(table->GetDeviceName(2), "");
  EXPECT_EQ(table->GetNumber(D3), 0);
  EXPECT_EQ(table->MakeDeviceName(3), D3);

  const std::pair<const char*, std::uint32_t> numbers[] = {
      {"\\\\.\\DISPLAY12", 12}, {"\\\\.\\DISPLAY", 0}, {"", 0}, {"12", 12}, {"HDMI-A", 0}};
  for (auto [name, n] : numbers) EXPECT_EQ(table->GetDisplayNumber(name), n) << name;
}

TEST(MonitorNumberTable, AFailingSourceLeavesTheTableEmpty) {
  Ref<IMonitorNumberTable> table;
  ASSERT_EQ(CreateMonitorNumberTable(table.Put(), [](std::vector<DisplayTarget>*) { return E_FAIL; }), S_OK);
  EXPECT_EQ(table->GetDeviceName(1), "");
}

TEST(DisplayLayout, ParsesAndRejects) {
  std::vector<DisplayTarget> t;
  ASSERT_EQ(ParseMonitorLayout("1920x1080+0+0,1280x1024+1920+0", &t), S_OK);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].device_name, D2);
  EXPECT_EQ(t[1].rect, (DisplayRect{1920, 0, 1280, 1024}));
  EXPECT_EQ(VirtualDesktopRect(t), (DisplayRect{0, 0, 3200, 1080}));
  ASSERT_EQ(ParseMonitorLayout("800x600-800+-0", &t), kErrParam);
  ASSERT_EQ(ParseMonitorLayout("800x600-800-100,10x10+0+0", &t), S_OK);
  EXPECT_EQ(VirtualDesktopRect(t), (DisplayRect{-800, -100, 810, 600}));
  DisplayRect r;
  EXPECT_EQ(DisplayRectOf(t, D2, &r), S_OK);
  EXPECT_EQ(r, (DisplayRect{0, 0, 10, 10}));
  EXPECT_EQ(DisplayRectOf(t, D3, &r), E_FAIL);
  for (const char* bad : {"", "1920x1080", "1920x1080+0", "0x10+0+0", "10x10+0+0,", "axb+0+0", "10x10+0+0x",
                          "99999x10+0+0", "10x10+99999+0", "10x-10+0+0", "+10x10+0+0"})
    EXPECT_EQ(ParseMonitorLayout(bad, &t), kErrParam) << bad;
}

}  // namespace
}  // namespace orbiscape
