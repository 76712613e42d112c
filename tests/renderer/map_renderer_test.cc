// The renderer object: arguments and results, threads, pacing, cancellation, the random
// projection, and whole pictures lit from in-memory rasters at a fixed moment.
#include "renderer/map_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "astronomy/moon.h"
#include "astronomy/sun.h"
#include "astronomy/time.h"
#include "render_support.h"
#include "renderer/processor.h"
#include "renderer/projection.h"
#include "toolbox/sync.h"

namespace orbiscape {
namespace {

using namespace testing_support;

// Tests the renderer through its interface: the factory and its defaults, naming of processor
// features, the random projection, argument checks, which sources are opened, whole pictures
// compared pixel by pixel with lighting worked out in the test, clouds, thread counts, the globe's
// rim, cylinder rows, progress callbacks, pacing, the shift of distributed pictures, overlapping
// renders and cancellation. Each test builds a Rig (a test host with a fixed clock plus a
// renderer), in-memory loaders and a device, calls Render, and reads the device's pixels back. The
// day, moonlit and city-light loaders are mostly single colours (these three constants), so each
// expected pixel can be worked out by hand.
constexpr Rgb kDay{200, 150, 100};
constexpr Rgb kNight{30, 40, 90};
constexpr Rgb kCity{250, 220, 0};

// EXPECT_TRUE makes a failed date conversion show up as a test failure rather than quietly
// rendering at time 0.
TimeValue Moment() {
  TimeValue t = 0;
  EXPECT_TRUE(TimeFromDate({2024, 3, 25, 20, 0, 0, 0}, &t));  // near full moon, Moon up over the Pacific
  return t;
}

// Every test that renders starts from one of these. The host's clock is set to the fixed moment
// before the renderer is created. The host is adopted, so the Ref holds its only reference.
struct Rig {
  Ref<TestHost> host = Ref<TestHost>::Adopt(new TestHost);
  Ref<IMapRenderer> renderer;
  Rig() {
    host->now = Moment();
    EXPECT_EQ(CreateMapRenderer(host.get(), renderer.Put()), S_OK);
  }
};

// Packs a colour the way the device holds it, with a top byte of 0, which a successful Render
// leaves on every pixel. For example, kDay becomes 0x00C89664.
std::uint32_t Packed(Rgb c) { return (c.red << 16) | (c.green << 8) | c.blue; }

TEST(MapRenderer, FactoryAndDefaults) {
  // A null output pointer is refused. A null host is accepted, as the next call shows.
  EXPECT_EQ(CreateMapRenderer(nullptr, nullptr), E_INVALIDARG);
  Ref<IMapRenderer> r;
  ASSERT_EQ(CreateMapRenderer(nullptr, r.Put()), S_OK);
  EXPECT_EQ(r->GetDistributed(), 0);
  EXPECT_EQ(r->GetUpdateInterval(), 5);
  EXPECT_EQ(r->GetProjection(), 1);
  EXPECT_EQ(r->GetShading(), 1);
  EXPECT_EQ(r->GetCloudIntensity(), 0.0);
  EXPECT_EQ(r->GetShowClouds(), 0);
  EXPECT_EQ(r->GetZoom(), 1.0);
  EXPECT_EQ(r->GetInvert(), 0);
  EXPECT_EQ(r->GetContrast(), 100.0);
  EXPECT_EQ(r->IsRendering(), 0);
  r->SetCenter(12.5, -3);
  double lat = 0, lon = 0;
  // GetCenter takes null for either output and fills only the other.
  r->GetCenter(&lat, nullptr);
  r->GetCenter(nullptr, &lon);
  EXPECT_EQ(lat, 12.5);
  EXPECT_EQ(lon, -3.0);
  Ref<IUnknown> unknown;
  EXPECT_EQ(r.As(&unknown), S_OK);
}

// DescribeProcessor reads the vendor string and the CPUID feature words. Bit 0 and bit 28 of ecx
// are SSE3 and AVX; bits 25 and 26 of edx are SSE and SSE2. The features are named from the
// highest down, and the renderer class follows the best of SSE2 and SSE.
TEST(MapRenderer, ProcessorFeaturesAreNamedInOrder) {
  struct Row {
    const char* vendor;
    unsigned ecx, edx;
    const char* features;
    const char* renderer_class;
  };
  const Row rows[] = {
      {"GenuineIntel", (1u << 28) | 1u, (1u << 26) | (1u << 25), "AVX SSE3 SSE2 SSE", "CMapRendererSSE2"},
      {"AuthenticAMD", (1u << 28) | 1u, (1u << 26) | (1u << 25), "SSE3 SSE2 SSE", "CMapRendererSSE2"},
      {"GenuineIntel", 0, 1u << 25, "SSE", "CMapRendererSSE"},
      {"Other", 0, 0, "", "CMapRenderer"},
  };
  for (const Row& r : rows) {
    const ProcessorInfo info = DescribeProcessor(r.vendor, r.ecx, r.edx);
    EXPECT_EQ(info.features, r.features);
    EXPECT_STREQ(info.renderer_class, r.renderer_class);
  }
#if defined(__x86_64__)
  // These checks use the real processor, so they run only where x86-64 is certain.
  EXPECT_FALSE(ProbeProcessor().vendor.empty());
  EXPECT_STREQ(ProbeProcessor().renderer_class, "CMapRendererSSE2");  // every x86-64 has SSE2
#endif
}

TEST(MapRenderer, RandomProjectionDrawsEveryMenuCode) {
  Rig s;
  s.renderer->SetProjection(kProjectionCodeRandom);
  std::set<int> seen;
  // With the random code set, each GetProjection answers a fresh draw. Over 3000 draws, all eleven
  // menu codes must turn up. The set equality also proves that codes 6 and 11 and any other value
  // never appear.
  for (int i = 0; i < 3000; ++i) seen.insert(s.renderer->GetProjection());
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13}));
}

// A row of the argument table: which sources are given and what Render answers.
struct ArgumentCase {
  // Names the case in test output.
  const char* label;
  int shading;
  // Whether each source and the device are passed, or null is passed in their place.
  bool day, night, third, device;
  // The device's bits per pixel; only 32 is accepted.
  int bits;
  std::uint32_t day_kind;
  // When false, the loader's map is removed with SetMap(nullptr).
  bool day_has_map, night_has_map;
  // The result the day loader answers when asked for a view of its map; 13 is passed straight
  // through as Render's result.
  HRESULT map_view;
  HRESULT expected;
};

// Shading codes: 1 real moonlight, 3 full moonlight, 4 variable moonlight, 5 no moonlight, 7
// daylight only. A seasonal day map needs no moonlit source for real moonlight but does need city
// lights for full moonlight.
const ArgumentCase kArgumentCases[] = {
    {"complete", 1, true, true, true, true, 32, kMapKindSatellite, true, true, S_OK, S_OK},
    {"no_day", 1, false, true, true, true, 32, kMapKindSatellite, true, true, S_OK, kErrParam},
    {"no_device", 1, true, true, true, false, 32, kMapKindSatellite, true, true, S_OK, kErrParam},
    {"device_of_24_bits", 7, true, true, true, true, 24, kMapKindSatellite, true, true, S_OK, kErrParam},
    {"full_moonlight_without_night", 3, true, false, true, true, 32, kMapKindSatellite, true, true, S_OK, kErrParam},
    {"variable_with_mapless_night", 4, true, true, true, true, 32, kMapKindSatellite, true, false, S_OK, kErrParam},
    {"real_moonlight_without_city_lights", 1, true, true, false, true, 32, kMapKindSatellite, true, true, S_OK, kErrParam},
    {"no_moonlight_without_night", 5, true, false, false, true, 32, kMapKindSatellite, true, true, S_OK, S_OK},
    {"daylight_only_alone", 7, true, false, false, true, 32, kMapKindSatellite, true, true, S_OK, S_OK},
    {"seasonal_full_moonlight_without_city_lights", 3, true, true, false, true, 32, kMapKindSeasonal, true, true, S_OK, kErrParam},
    {"seasonal_real_moonlight_without_night", 1, true, false, true, true, 32, kMapKindSeasonal, true, true, S_OK, S_OK},
    {"day_without_map", 1, true, true, true, true, 32, kMapKindSatellite, false, true, S_OK, kErrNothing},
    {"day_view_fails", 1, true, true, true, true, 32, kMapKindSatellite, true, true, 13, 13},
};

class RenderArguments : public ::testing::TestWithParam<ArgumentCase> {};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.label; }

// Whatever the answer, Render must return with no rendering under way, progress reset to 0, and
// every view and reader of each loader released.
TEST_P(RenderArguments, ResultAndCleanState) {
  const ArgumentCase& c = GetParam();
  Rig s;
  s.renderer->SetShading(c.shading);
  Ref<IMapLoader> day = MemoryLoader::Plain(c.day_kind, kDay);
  Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
  Ref<IMapLoader> third = MemoryLoader::Plain(kMapKindCityLights, kCity);
  if (!c.day_has_map) day->SetMap(nullptr);
  if (!c.night_has_map) night->SetMap(nullptr);
  AsMemory(day)->map_view_result = c.map_view;
  Ref<IDeviceRenderer> device = MakeDevice(16, 8, c.bits, 0x00102030);
  // The device has 8 rows, so this snapshot covers the whole picture.
  const std::vector<std::uint8_t> before(device->GetBits(), device->GetBits() + device->GetStride() * 8);

  const HRESULT hr = s.renderer->Render(c.day ? day.get() : nullptr, c.night ? night.get() : nullptr,
                                        c.third ? third.get() : nullptr, c.device ? device.get() : nullptr,
                                        nullptr, 1);
  EXPECT_EQ(hr, c.expected);
  EXPECT_EQ(s.renderer->IsRendering(), 0);
  EXPECT_EQ(s.renderer->GetProgress(), 0);
  for (const Ref<IMapLoader>* l : {&day, &night, &third}) {
    EXPECT_EQ(AsMemory(*l)->views, 0);
    EXPECT_EQ(AsMemory(*l)->readers, 0);
  }
  const std::vector<std::uint8_t> after(device->GetBits(), device->GetBits() + device->GetStride() * 8);
  // A refused call must not touch the device. A failing day view (13) can fail after drawing has
  // begun, so it is not checked.
  if (hr != S_OK && hr != 13) {
    EXPECT_EQ(after, before) << "a refused rendering leaves the device untouched";
  }
  // A success clears every top byte and draws something other than the device's starting fill.
  if (hr == S_OK) {
    for (std::uint32_t p : Pixels(device.get())) ASSERT_EQ(p >> 24, 0u);
    EXPECT_NE(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RenderArguments, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Render opens the day raster and exactly the sources that SelectBandSources names (the
// command-line tool builds only those caches), for either kind of day map, every shading and
// every set of night sources given.
TEST(MapRenderer, OpensTheSourcesItSelects) {
  for (std::uint32_t kind : {kMapKindSatellite, kMapKindSeasonal})
    for (int shading : {kShadingReal, kShadingFull, kShadingVariable, kShadingNone, kShadingDaylight})
      for (int given = 0; given < 4; ++given) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << ", shading " << shading << ", sources " << given);
        Rig s;
        s.renderer->SetShading(shading);
        Ref<IMapLoader> day = MemoryLoader::Plain(kind, kDay);
        Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
        Ref<IMapLoader> third = MemoryLoader::Plain(kMapKindCityLights, kCity);
        IMapLoader* night_given = given & 1 ? night.get() : nullptr;
        IMapLoader* third_given = given & 2 ? third.get() : nullptr;
        const BandSources sources = SelectBandSources(kind, shading, night_given, third_given);
        Ref<IDeviceRenderer> device = MakeDevice(16, 8);
        const HRESULT hr = s.renderer->Render(day.get(), night_given, third_given, device.get(), nullptr, 1);
        // Combinations refused for a missing source are covered by the argument table above.
        if (hr == kErrParam) continue;  // the shading needs a source that is missing
        ASSERT_EQ(hr, S_OK);
        EXPECT_GT(AsMemory(day)->opened, 0);
        for (IMapLoader* loader : {night.get(), third.get()}) {
          // A night loader is opened exactly when SelectBandSources placed it in either slot, and
          // never otherwise.
          const bool named = loader == sources.night || loader == sources.third;
          EXPECT_EQ(static_cast<MemoryLoader*>(loader)->opened > 0, named) << loader->GetMap()->GetKind();
        }
      }
  // The seasonal map has no moonlit image: its night colour is the city lights.
  Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
  Ref<IMapLoader> third = MemoryLoader::Plain(kMapKindCityLights, kCity);
  const BandSources full = SelectBandSources(kMapKindSeasonal, kShadingFull, night.get(), third.get());
  EXPECT_EQ(full.night, third.get());
  EXPECT_EQ(full.third, nullptr);
  EXPECT_EQ(full.moonlight, BandSources::Moonlight::kFull);
  // Without the moonlit source given, Full Moonlight has no moonlight to start from.
  EXPECT_EQ(SelectBandSources(kMapKindSeasonal, kShadingFull, nullptr, third.get()).moonlight,
            BandSources::Moonlight::kNone);
}

// The expected colour of a pixel, worked out here from the lighting rules for constant
// rasters, without clouds.
struct Expectation {
  // The shading code, which night sources are given, and whether the day map is seasonal.
  int shading;
  bool night, third, seasonal;
};

// Works out one pixel's colour independently of the renderer. The Sun's elevation comes from the
// spherical cosine between the pixel and the sub-solar point. Above 6 degrees, or with daylight
// only, the pixel is plain day. Below that the day factor d blends the day colour with a night
// colour l. Here l mixes the moonlit image (weight m) with the city lights (weight 1 - m), and
// each step is truncated as the renderer does.
Rgb ExpectedColour(const Expectation& x, MapCoordinate mc, double jd) {
  const BodyPosition sun = ComputeSunPosition(jd);
  const BodyPosition moon = ComputeMoonPosition(jd);
  const double k = ComputeMoonIlluminatedFraction(jd);
  const double rad = 0.0174532925199433;
  // X and Y fractions of 0 are longitude -180 and latitude +90, the top left of the map.
  const double phi = (90 - MapYFraction(mc) * 180) * rad, lambda = (MapXFraction(mc) * 360 - 180) * rad;
  auto elevation = [&](const BodyPosition& b) {
    const double c = std::sin(phi) * std::sin(b.sub_latitude * rad) +
                     std::cos(phi) * std::cos(b.sub_latitude * rad) * std::cos(lambda - b.sub_longitude * rad);
    // Rounding can carry the cosine just past plus or minus 1, so it is clamped before the arc
    // cosine.
    return 90 - std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 57.2957795130823;
  };
  const double e = elevation(sun);
  if (e > 6 || x.shading == 7) return kDay;
  // This is the DaylightFactor curve. At e = 3, d = 1 - 27/864; at e = 0, d = 0.75; at e = -6, d =
  // 0.75 * 36 / 144 = 0.1875; at -12 or below, d = 0.
  const double d = e > 0 ? 1 - std::pow(6 - e, 3) / 864 : e > -12 ? 0.75 * std::pow(e + 12, 2) / 144 : 0;
  // The moonlit image is used only by the real, full and variable moonlight shadings; city lights
  // only by real, variable and no moonlight.
  bool night = x.night && (x.shading == 1 || x.shading == 3 || x.shading == 4);
  bool third = x.third && (x.shading == 1 || x.shading == 4 || x.shading == 5);
  Rgb n = night ? kNight : Rgb{0, 0, 0};
  const Rgb c = third ? kCity : Rgb{0, 0, 0};
  double m = 0;
  // Full moonlight weights the moonlit image fully. Variable moonlight weights it by the Moon's
  // illuminated fraction k.
  if (night && x.shading == 3) m = 1;
  if (night && x.shading == 4) m = k;
  // A seasonal map has no moonlit image, so the city-light colour serves as the night colour. The
  // only exception is no moonlight.
  if (x.seasonal && x.shading != 5) {
    n = kCity;
    night = true;
    if (x.shading == 1) m = k;
  }
  // Real moonlight comes last, so the Moon's elevation sets m. The fraction k fades in over the
  // Moon's first 6 degrees: at 3 degrees, m = k / 4.
  if (x.shading == 1) {
    const double em = elevation(moon);
    m = em >= 6 ? k : em >= 0 ? em * em / 36 * k : 0;
  }
  auto mix = [&](int dv, int nv, int cv) {
    // With no night source at all, the day colour is dimmed to 25 % at full night.
    if (!night && !third) return static_cast<int>(dv * (0.75 * d + 0.25));
    // For example, with m = 0 and d = 0.75, red is l = 250, then trunc(200 * 0.75 + 250 * 0.25) =
    // 212.
    const int l = static_cast<int>(nv * m + cv * (1 - m));
    return static_cast<int>(dv * d + l * (1 - d));
  };
  return {mix(kDay.red, n.red, c.red), mix(kDay.green, n.green, c.green), mix(kDay.blue, n.blue, c.blue)};
}

struct ShadingCase {
  const char* label;
  Expectation x;
  // Menu code 1 unless a case names another: 13 is the globe, 5 the transverse Mercator.
  int projection = 1;
};

const ShadingCase kShadingCases[] = {
    {"real_moonlight", {1, true, true, false}},
    {"full_moonlight", {3, true, true, false}},
    {"full_moonlight_no_city_lights", {3, true, false, false}},
    {"variable_moonlight", {4, true, true, false}},
    {"no_moonlight_city_lights", {5, false, true, false}},
    {"no_moonlight_dimmed", {5, false, false, false}},
    {"daylight_only", {7, true, true, false}},
    {"seasonal_full_moonlight", {3, true, true, true}},
    {"seasonal_real_moonlight", {1, true, true, true}},
    {"globe_real_moonlight", {1, true, true, false}, 13},
    {"transverse_mercator_variable_moonlight", {4, true, true, false}, 5},
};

class RenderShading : public ::testing::TestWithParam<ShadingCase> {};

void PrintTo(const ShadingCase& c, std::ostream* os) { *os << c.label; }

// Each pixel is located with the same view the renderer was given. Pixels off the map must stay at
// the background of 0, and pixels on it must equal ExpectedColour exactly.
TEST_P(RenderShading, EveryPixelFollowsTheLightingRules) {
  const Expectation& x = GetParam().x;
  const int projection = GetParam().projection;
  Rig s;
  s.renderer->SetShading(x.shading);
  s.renderer->SetProjection(projection);
  s.renderer->SetCenter(-20, 150);
  Ref<IMapLoader> day = MemoryLoader::Plain(x.seasonal ? kMapKindSeasonal : kMapKindSatellite, kDay);
  Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
  Ref<IMapLoader> third = MemoryLoader::Plain(kMapKindCityLights, kCity);
  const int w = 144, h = 72;
  Ref<IDeviceRenderer> device = MakeDevice(w, h);
  ASSERT_EQ(s.renderer->Render(day.get(), x.night ? night.get() : nullptr, x.third ? third.get() : nullptr,
                               device.get(), nullptr, 1),
            S_OK);
  const double jd = JulianDayFromTime(Moment());
  const std::vector<std::uint32_t> pixels = Pixels(device.get());
  int night_pixels = 0, day_pixels = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      MapCoordinate mc;
      if (!LocatePixel(projection, {double(w), double(h), -20, 150, 1, false}, c, r, &mc)) {
        ASSERT_EQ(pixels[r * w + c], 0u) << "off the map: the background";
        continue;
      }
      // Pixels within 3 pixels of the globe's rim are blended with the background, so they are
      // left out. Here that means beyond 33 pixels from the centre.
      if (projection == 13 && std::hypot(c - w / 2.0, r - h / 2.0) > h / 2.0 - 3) continue;  // the rim
      const Rgb want = ExpectedColour(x, mc, jd);
      ASSERT_EQ(pixels[r * w + c], Packed(want)) << "pixel " << c << "," << r;
      night_pixels += Packed(want) != Packed(kDay);
      day_pixels += Packed(want) == Packed(kDay);
    }
  // At this moment and centre, at least an eighth of the 10368 pixels (1296) must be night and an
  // eighth day, so both branches are exercised. Daylight only has no night pixels.
  if (x.shading != 7) {
    EXPECT_GT(night_pixels, w * h / 8);
  }
  EXPECT_GT(day_pixels, w * h / 8);
}

INSTANTIATE_TEST_SUITE_P(Table, RenderShading, ::testing::ValuesIn(kShadingCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Renders one picture with clouds of the given bytes; answers its pixels.
std::vector<std::uint32_t> RenderWithClouds(int shading, bool show, double intensity, double contrast,
                                            std::uint8_t cloud, int projection = 1, int threads = 1,
                                            std::uint32_t background = 0) {
  Rig s;
  s.renderer->SetShading(shading);
  s.renderer->SetProjection(projection);
  s.renderer->SetShowClouds(show);
  s.renderer->SetCloudIntensity(intensity);
  s.renderer->SetContrast(contrast);
  s.host->cloud_width = 40;
  s.host->cloud_height = 24;
  s.host->clouds.assign(40 * 24, cloud);
  // Every seventh byte is halved so that the contrast stretch sees two cloud values. A cloud of
  // 255 stays uniform so that the dense colours can be checked.
  if (cloud < 255)
    for (int i = 0; i < 40 * 24; i += 7) s.host->clouds[i] = static_cast<std::uint8_t>(cloud / 2);
  Ref<IMapLoader> day = MemoryLoader::Make(kMapKindSatellite, 90, 45, [](int x, int y) {
    return Rgb{(x * 3) % 256, (y * 5) % 256, (x + y) % 256};
  });
  // The night rasters are smaller than the day map: each is sampled at its own size.
  Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
  Ref<IMapLoader> third = MemoryLoader::Plain(kMapKindCityLights, kCity);
  // 53 rows: the bands' blocks of rows do not divide the height, for two bands or three.
  Ref<IDeviceRenderer> device = MakeDevice(96, 53, 32, background);
  EXPECT_EQ(s.renderer->Render(day.get(), night.get(), third.get(), device.get(), nullptr, threads), S_OK);
  // Each lock of the host's clouds must be released, and clouds are locked only when they are
  // shown.
  EXPECT_EQ(s.host->cloud_locks.load(), s.host->cloud_unlocks.load());
  EXPECT_EQ(s.host->cloud_locks.load() > 0, show);
  return Pixels(device.get());
}

TEST(MapRenderer, CloudIntensityZeroAndCloudsOffLeaveThePictureAlone) {
  // A picture without clouds is the reference. Clouds shown at zero intensity must equal it, and
  // contrast must have no effect while clouds are off.
  const auto plain = RenderWithClouds(1, false, 100, 100, 200);
  EXPECT_EQ(RenderWithClouds(1, true, 0, 100, 200), plain);
  EXPECT_EQ(RenderWithClouds(1, false, 100, 50, 200), plain);
  EXPECT_EQ(RenderWithClouds(1, false, 100, 200, 200), plain);
  EXPECT_NE(RenderWithClouds(1, true, 100, 100, 200), plain);
}

TEST(MapRenderer, DenseCloudColours) {
  // Daylight only: every pixel is full day under cloud 255 at full intensity.
  for (std::uint32_t p : RenderWithClouds(7, true, 100, 200, 255)) ASSERT_EQ(p, 0x00FBFBFBu);
  // Full moonlight at night (m = 1) under fully opaque cloud: 87, 119, 177; with no
  // moonlight (m = 0): 17 grey. Full-day pixels are 251 grey.
  std::set<std::uint32_t> full, none;
  for (std::uint32_t p : RenderWithClouds(3, true, 100, 200, 255)) full.insert(p);
  for (std::uint32_t p : RenderWithClouds(5, true, 100, 200, 255)) none.insert(p);
  // 87, 119, 177 and 17 grey are NightCloudColour at m = 1 and m = 0.
  EXPECT_TRUE(full.count(0x005777B1u));
  EXPECT_TRUE(full.count(0x00FBFBFBu));
  EXPECT_TRUE(none.count(0x00111111u));
}

TEST(MapRenderer, OneAndTwoThreadsGiveIdenticalPixels) {
  struct Row {
    int projection, shading;
    bool clouds;
  };
  const Row rows[] = {{1, 1, true}, {13, 3, true}, {7, 5, false}, {5, 4, true}, {12, 7, true}, {2, 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.projection);
    // The picture rendered with 0 is the reference. Each of 1, 2 and 3 must match it byte for
    // byte. The non-zero background means the pixels left off the map are compared too.
    const auto one = RenderWithClouds(r.shading, r.clouds, 80, 120, 180, r.projection, 0, 0x00406080);
    // One band per processor, and two and three bands whatever the processor count.
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(one, RenderWithClouds(r.shading, r.clouds, 80, 120, 180, r.projection, threads, 0x00406080));
    }
  }
}

TEST(MapRenderer, DiscRimFadesIntoTheBackground) {
  Rig s;
  s.renderer->SetShading(7);
  s.renderer->SetProjection(13);
  // The disc's radius in pixels is zoom times half the height: 0.75 * 50 = 37.5. The centre is
  // pixel (80, 50).
  s.renderer->SetZoom(0.75);  // radius 37.5 pixels of a 100-pixel height
  Ref<IMapLoader> day = MemoryLoader::Plain(kMapKindSatellite, kDay);
  // The background's top bytes are set: off the disc they are cleared, the colour kept.
  const std::uint32_t background = 0x00204060;
  Ref<IDeviceRenderer> device = MakeDevice(160, 100, 32, 0xFF000000u | background);
  ASSERT_EQ(s.renderer->Render(day.get(), nullptr, nullptr, device.get(), nullptr, 1), S_OK);
  const std::vector<std::uint32_t> p = Pixels(device.get());
  auto at = [&](int c, int r) { return p[r * 160 + c]; };
  EXPECT_EQ(at(80, 50), Packed(kDay));
  // 1.5 pixels inside the rim: an even mix of the lit colour and the background.
  EXPECT_EQ(at(80, 14), Packed({(200 + 0x20) / 2, (150 + 0x40) / 2, (100 + 0x60) / 2}));
  EXPECT_EQ(at(80, 86), at(80, 14));
  // 3 pixels inside it is the lit colour alone; outside, the background is untouched.
  EXPECT_EQ(at(80, 16), Packed(kDay));
  // Row 12 lies 38 pixels from the centre, beyond the radius of 37.5.
  EXPECT_EQ(at(80, 12), background);
  EXPECT_EQ(at(0, 0), background);
  EXPECT_EQ(at(159, 99), background);
}

TEST(MapRenderer, CylinderRowsReplaceTheirRowOrKeepTheBackground) {
  // At zoom 0.5 the equirectangular map fills the middle half of the rows, every column of
  // them. An odd width puts the rows at every alignment. A row on the map is the lit picture
  // whatever the background was; a row off it keeps the background, top bytes cleared.
  const int w = 101, h = 40;
  // Each call builds its own Rig, so the renders share no state.
  auto render = [&](std::uint32_t background, int threads) {
    Rig s;
    s.renderer->SetShading(1);
    s.renderer->SetZoom(0.5);
    s.renderer->SetCenter(10, -30);
    Ref<IMapLoader> day = MemoryLoader::Make(kMapKindSatellite, 90, 45, [](int x, int y) {
      return Rgb{(x * 3) % 256, (y * 5) % 256, (x + y) % 256};
    });
    Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
    Ref<IMapLoader> third = MemoryLoader::Plain(kMapKindCityLights, kCity);
    Ref<IDeviceRenderer> device = MakeDevice(w, h, 32, background);
    EXPECT_EQ(s.renderer->Render(day.get(), night.get(), third.get(), device.get(), nullptr, threads), S_OK);
    return Pixels(device.get());
  };
  const std::uint32_t colour = 0x00204060;
  const auto plain = render(0, 1);
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const auto p = render(0xFF000000u | colour, threads);
    int on_rows = 0, off_rows = 0;
    for (int r = 0; r < h; ++r) {
      MapCoordinate mc;
      // Column 0 decides the whole row, because on-map rows cover every column.
      const bool on = LocatePixel(1, {double(w), double(h), 10, -30, 0.5, false}, 0, r, &mc);
      on_rows += on;
      off_rows += !on;
      for (int c = 0; c < w; ++c) ASSERT_EQ(p[r * w + c], on ? plain[r * w + c] : colour) << c << "," << r;
    }
    EXPECT_GT(on_rows, h / 3);
    EXPECT_GT(off_rows, h / 3);
  }
  // Guards against a reference picture that is all zeros, which would match a cleared background.
  EXPECT_NE(std::count(plain.begin(), plain.end(), 0u), static_cast<long>(plain.size()));
}

TEST(MapRenderer, ProgressAfterEveryRow) {
  Rig s;
  s.renderer->SetShading(7);
  Ref<ICallback> callback;
  ASSERT_EQ(CreateCallback(callback.Put()), S_OK);
  struct Seen {
    IMapRenderer* renderer;
    std::vector<int> progress;
    std::set<std::thread::id> threads;
    std::mutex mutex;
  } seen{s.renderer.get(), {}, {}, {}};
  // Records every callback. The mutex is there because a callback may run on a rendering thread.
  CallbackRegistration reg;
  callback->Register(
      [](ICallback*, void* context, std::intptr_t sender) -> std::int32_t {
        auto* x = static_cast<Seen*>(context);
        std::lock_guard lock(x->mutex);
        // The sender is the renderer itself, so the callback can ask it for progress.
        EXPECT_EQ(reinterpret_cast<IMapRenderer*>(sender), x->renderer);
        x->progress.push_back(x->renderer->GetProgress());
        x->threads.insert(std::this_thread::get_id());
        return 0;
      },
      &seen, &reg);
  Ref<IMapLoader> day = MemoryLoader::Plain(kMapKindSatellite, kDay);
  Ref<IDeviceRenderer> device = MakeDevice(20, 11);
  ASSERT_EQ(s.renderer->Render(day.get(), nullptr, nullptr, device.get(), callback.get(), 0), S_OK);
  ASSERT_EQ(seen.progress.size(), 11u);
  // One callback per row. For 11 rows the progress read is 0, 10, ..., 100: the row's index times
  // 100 over the height less one.
  for (int r = 0; r < 11; ++r) EXPECT_EQ(seen.progress[r], r * 100 / 10);
  EXPECT_EQ(seen.threads.size(), 1u);
  // Progress is reset to 0 once Render returns.
  EXPECT_EQ(s.renderer->GetProgress(), 0);
}

// With the preferences window open a distributed renderer uses every processor and does not
// pace its rows (paced, this picture would take the whole 15-minute interval).
TEST(MapRenderer, PreferencesWindowOpenLiftsThePacing) {
  Rig s;
  s.renderer->SetShading(7);
  s.renderer->SetDistributed(1);
  s.renderer->SetUpdateInterval(15);
  s.host->preferences_open = true;
  Ref<ICallback> callback;
  ASSERT_EQ(CreateCallback(callback.Put()), S_OK);
  struct Seen {
    std::set<std::thread::id> threads;
    std::mutex mutex;
  } seen;
  CallbackRegistration reg;
  callback->Register(
      [](ICallback*, void* context, std::intptr_t) -> std::int32_t {
        auto* x = static_cast<Seen*>(context);
        std::lock_guard lock(x->mutex);
        x->threads.insert(std::this_thread::get_id());
        return 0;
      },
      &seen, &reg);
  Ref<IMapLoader> day = MemoryLoader::Plain(kMapKindSatellite, kDay);
  Ref<IDeviceRenderer> device = MakeDevice(64, 64);
  ASSERT_EQ(s.renderer->Render(day.get(), nullptr, nullptr, device.get(), callback.get(), 1), S_OK);
  // Although 1 is passed, an open preferences window makes the distributed renderer run one thread
  // per processor. The count is at least 1 when hardware_concurrency answers 0.
  EXPECT_EQ(seen.threads.size(), std::max(1u, std::thread::hardware_concurrency()));
}

// A distributed picture shows the moment one interval ahead, when it will be finished.
TEST(MapRenderer, DistributedPictureShowsTheEndOfTheInterval) {
  // The preferences window is open, so pacing is off and each render ends promptly.
  auto render = [](bool distributed, TimeValue now) {
    Rig s;
    s.host->now = now;
    s.host->preferences_open = true;  // no pacing
    s.renderer->SetDistributed(distributed);
    s.renderer->SetUpdateInterval(7);
    Ref<IMapLoader> day = MemoryLoader::Plain(kMapKindSatellite, kDay);
    Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
    Ref<IMapLoader> third = MemoryLoader::Plain(kMapKindCityLights, kCity);
    Ref<IDeviceRenderer> device = MakeDevice(120, 60);
    EXPECT_EQ(s.renderer->Render(day.get(), night.get(), third.get(), device.get(), nullptr, 1), S_OK);
    return Pixels(device.get());
  };
  const auto ahead = render(true, Moment());
  // The distributed picture equals a plain one taken 7 minutes (7 * 60 clock units) later, and
  // differs from one taken now.
  EXPECT_EQ(ahead, render(false, Moment() + 7 * 60));
  EXPECT_NE(ahead, render(false, Moment()));
}

// Two callers rendering with one renderer at once each get their own complete picture.
TEST(MapRenderer, OverlappingRendersDoNotMix) {
  Rig s;
  s.renderer->SetShading(3);
  Ref<IMapLoader> day = MemoryLoader::Plain(kMapKindSatellite, kDay);
  Ref<IMapLoader> night = MemoryLoader::Plain(kMapKindLunar, kNight);
  Ref<IDeviceRenderer> alone = MakeDevice(200, 100);
  // A render by one caller alone is the reference for both overlapping ones.
  ASSERT_EQ(s.renderer->Render(day.get(), night.get(), nullptr, alone.get(), nullptr, 1), S_OK);
  Ref<IDeviceRenderer> a = MakeDevice(200, 100), b = MakeDevice(200, 100);
  HRESULT ra = E_FAIL, rb = E_FAIL;
  std::thread first([&] { ra = s.renderer->Render(day.get(), night.get(), nullptr, a.get(), nullptr, 1); });
  std::thread second([&] { rb = s.renderer->Render(day.get(), night.get(), nullptr, b.get(), nullptr, 1); });
  first.join();
  second.join();
  EXPECT_EQ(ra, S_OK);
  EXPECT_EQ(rb, S_OK);
  EXPECT_EQ(Pixels(a.get()), Pixels(alone.get()));
  EXPECT_EQ(Pixels(b.get()), Pixels(alone.get()));
}

TEST(MapRenderer, CancelEndsADistributedRendering) {
  Rig s;
  s.renderer->SetShading(7);
  s.renderer->SetDistributed(1);
  // A paced distributed rendering spreads its 48 rows over the one-minute interval. Cancel
  // therefore arrives while most rows are still waiting.
  s.renderer->SetUpdateInterval(1);  // 48 rows over a minute
  Ref<ICallback> callback;
  ASSERT_EQ(CreateCallback(callback.Put()), S_OK);
  Event first_row(true, false);
  CallbackRegistration reg;
  callback->Register(
      [](ICallback*, void* context, std::intptr_t) -> std::int32_t {
        static_cast<Event*>(context)->Set();
        return 0;
      },
      &first_row, &reg);
  Ref<IMapLoader> day = MemoryLoader::Plain(kMapKindSatellite, kDay);
  Ref<IDeviceRenderer> device = MakeDevice(32, 48);
  HRESULT result = S_OK;
  std::thread worker([&] { result = s.renderer->Render(day.get(), nullptr, nullptr, device.get(), callback.get(), 1); });
  // The event is set by the first row's callback, so cancelling begins only after rendering has
  // started.
  ASSERT_TRUE(first_row.Wait(60000));
  EXPECT_EQ(s.renderer->IsRendering(), 1);
  EXPECT_EQ(s.renderer->Cancel(), S_OK);
  // Rendering is reported as stopped as soon as Cancel returns, before the worker has been joined.
  EXPECT_EQ(s.renderer->IsRendering(), 0);
  worker.join();
  // The interrupted render answers kErrCancelled, resets its progress and releases every view of
  // the day map.
  EXPECT_EQ(result, kErrCancelled);
  EXPECT_EQ(s.renderer->GetProgress(), 0);
  EXPECT_EQ(AsMemory(day)->views, 0);
  // The renderer is usable again afterwards.
  s.renderer->SetDistributed(0);
  EXPECT_EQ(s.renderer->Render(day.get(), nullptr, nullptr, device.get(), nullptr, 1), S_OK);
}

}  // namespace
}  // namespace orbiscape
