#include <gtest/gtest.h>

#include <algorithm>

#include "output/device_renderer.h"
#include "output/image.h"
#include "output_test_support.h"

namespace orbiscape {
namespace {

using testing_support::MakeImage;
using testing_support::NewDevice;
using testing_support::PixelAt;
using testing_support::TempFolder;

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// The smallest rectangle holding every pixel that is not black; {0,0,0,0} when none.
DeviceRect Painted(IDeviceRenderer* d) {
  DeviceRect r{d->GetWidth(), d->GetHeight(), 0, 0};
  for (int y = 0; y < d->GetHeight(); ++y)
    for (int x = 0; x < d->GetWidth(); ++x)
      if (PixelAt(d, x, y) != 0) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
      }
  return r.right == 0 ? DeviceRect{0, 0, 0, 0} : r;
}

void ExpectRect(const DeviceRect& a, const DeviceRect& b) {
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(a.bottom, b.bottom);
}

HRESULT MakeRedSquare(const void*, Image* image) {
  *image = MakeImage(2, 2, 24, [](int, int) { return kRed; });
  return S_OK;
}

TEST(DeviceDrawing, SourceKindsAndArguments) {
  Ref<IDeviceRenderer> d = NewDevice(8, 8, 32);
  const Image image = MakeImage(2, 2, 24, [](int, int) { return kRed; });
  EXPECT_EQ(d->DrawImage(&image, 7, 0, 0, 0, 0, nullptr), kErrUnsupported);
  EXPECT_EQ(d->DrawImage(&image, kSourceContext, 0, 0, 0, 0, nullptr), kErrUnsupported);
  EXPECT_EQ(d->DrawImage(&image, kSourceMaker, 0, 0, 0, 0, nullptr), kErrParam);
  EXPECT_EQ(d->DrawImage(nullptr, kSourceImage, 0, 0, 0, 0, nullptr), kErrParam);
  EXPECT_EQ(d->DrawImagePart(nullptr, kSourceDevice, 0, 0, 0, 0, 0, 0, nullptr), kErrParam);
  EXPECT_EQ(d->DrawImage(&image, kSourceImage, 0, 0, -1, 2, nullptr), kErrParam);
  EXPECT_EQ(d->DrawImage("/nonexistent/picture.png", kSourceFile, 0, 0, 0, 0, nullptr), -43);
  ExpectRect(Painted(d.get()), {0, 0, 0, 0});

  // A maker's picture, scaled into a rectangle.
  ASSERT_EQ(d->DrawImage("anything", kSourceMaker, 2, 3, 4, 5, MakeRedSquare), S_OK);
  ExpectRect(Painted(d.get()), {2, 3, 6, 8});
  EXPECT_EQ(PixelAt(d.get(), 4, 5), kRed);

  // A view of pixels held elsewhere is read in place.
  const ImageView view = image.View();
  ASSERT_EQ(d->DrawImageAt(&view, kSourceView, 6, 0, nullptr), S_OK);
  EXPECT_EQ(PixelAt(d.get(), 7, 1), kRed);
  const ImageView empty{};
  EXPECT_EQ(d->DrawImageAt(&empty, kSourceView, 0, 0, nullptr), kErrParam);

  // Devices of fewer than 16 bits cannot be drawn into.
  Ref<IDeviceRenderer> grey = NewDevice(4, 4, 8);
  EXPECT_EQ(grey->DrawImageAt(&image, kSourceImage, 0, 0, nullptr), kErrUnsupported);
}

TEST(DeviceDrawing, PartOfAnotherDeviceAtItsOwnSize) {
  struct Row {
    int bits;
  };
  for (int source_bits : {32, 24, 16, 8}) {
    SCOPED_TRACE(source_bits);
    Ref<IDeviceRenderer> source = NewDevice(10, 10, source_bits);
    // Every pixel of the source is distinct in its top bits.
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        std::uint8_t* p = source->GetBits() + y * source->GetStride() + x * source_bits / 8;
        if (source_bits == 16) {
          const unsigned v = (x << 10) | (y << 5) | 31;  // X1R5G5B5
          p[0] = v & 0xFF, p[1] = v >> 8;
        } else if (source_bits == 8) {
          p[0] = static_cast<std::uint8_t>(x * 20 + y);
        } else {
          p[0] = 0x11, p[1] = static_cast<std::uint8_t>(y * 8), p[2] = static_cast<std::uint8_t>(x * 8);
        }
      }
    Ref<IDeviceRenderer> d = NewDevice(6, 6, 24);
    ASSERT_EQ(d->DrawImagePart(source.get(), kSourceDevice, 1, 2, 3, 4, 2, 3, nullptr), S_OK);
    ExpectRect(Painted(d.get()), {1, 2, 3, 5});
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 2; ++i) {
        const int sx = 3 + i, sy = 4 + j;
        std::uint32_t expect;
        if (source_bits == 16) {
          const unsigned r = sx << 3 | sx >> 2, g = sy << 3 | sy >> 2;
          expect = r << 16 | g << 8 | 0xFF;
        } else if (source_bits == 8) {
          const unsigned v = sx * 20 + sy;  // through the grey ramp
          expect = v << 16 | v << 8 | v;
        } else {
          expect = std::uint32_t(sx * 8) << 16 | std::uint32_t(sy * 8) << 8 | 0x11;
        }
        EXPECT_EQ(PixelAt(d.get(), 1 + i, 2 + j), expect) << i << "," << j;
      }
  }
}

// BlitTo copies the top-left width x height part to (x, y); an empty part copies nothing.
TEST(DeviceDrawing, BlitToCopiesTheTopLeftPart) {
  Ref<IDeviceRenderer> a = NewDevice(4, 4, 32);
  ASSERT_EQ(a->Fill(kBlue), S_OK);
  struct Row {
    std::int32_t x, y, width, height;
    HRESULT result;
    DeviceRect painted;
  };
  const Row rows[] = {
      {5, 6, 2, 1, S_OK, {5, 6, 7, 7}},
      {1, 1, 4, 4, S_OK, {1, 1, 5, 5}},
      {6, 6, 4, 4, S_OK, {6, 6, 8, 8}},  // cut at the target's edge
      {1, 1, 0, 3, S_OK, {0, 0, 0, 0}},
      {1, 1, 3, 0, S_OK, {0, 0, 0, 0}},
      {0, 0, 0, 0, S_OK, {0, 0, 0, 0}},
      {0, 0, -1, 2, kErrParam, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
    Ref<IDeviceRenderer> b = NewDevice(8, 8, 32);
    EXPECT_EQ(a->BlitTo(b.get(), r.x, r.y, r.width, r.height), r.result);
    ExpectRect(Painted(b.get()), r.painted);
  }
  EXPECT_EQ(a->BlitTo(nullptr, 0, 0, 1, 1), kErrParam);
}

// Draws a picture file into an 800 x 600 device by each placement; the picture is white
// with a red top-left pixel and a blue right half.
TEST(BackgroundPlacement, PlacesThePicture) {
  struct Row {
    const char* name;
    int width, height, placement;
    bool preview;  // the device is an 80 x 60 preview of an 800 x 600 screen
    DeviceRect painted;
  };
  const Row rows[] = {
      {"centre, fits", 400, 300, kPlaceCentre, false, {200, 150, 600, 450}},
      {"centre, wider", 1600, 600, kPlaceCentre, false, {0, 150, 800, 450}},
      {"centre, higher", 400, 1200, kPlaceCentre, false, {300, 0, 500, 600}},
      {"centre, both, same ratio", 1600, 1200, kPlaceCentre, false, {0, 0, 800, 600}},
      {"centre, both, relatively higher", 1000, 1500, kPlaceCentre, false, {200, 0, 600, 600}},
      {"stretch", 10, 10, kPlaceStretch, false, {0, 0, 800, 600}},
      {"keep proportions, wider", 1600, 600, kPlaceStretchKeepingProportions, false, {0, 0, 800, 600}},
      {"keep proportions, small", 40, 20, kPlaceStretchKeepingProportions, false, {0, 0, 800, 600}},
      {"tile", 300, 250, kPlaceTile, false, {0, 0, 800, 600}},
      {"tile, many copies", 7, 5, kPlaceTile, false, {0, 0, 800, 600}},
      {"tile, preview", 70, 50, kPlaceTile, true, {0, 0, 80, 60}},
      {"use the system's settings", 400, 300, -2, false, {0, 0, 0, 0}},
      {"unknown", 400, 300, 4, false, {0, 0, 0, 0}},
      {"preview, centre", 400, 300, kPlaceCentre, true, {20, 15, 60, 45}},
  };
  TempFolder folder;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int w = r.width, h = r.height;
    const Image picture = MakeImage(w, h, 24, [w](int x, int y) {
      return x == 0 && y == 0 ? kRed : x >= w / 2 ? kBlue : kWhite;
    });
    const std::string path = folder.File("background.png");
    ASSERT_EQ(SaveImage(picture.View(), path.c_str(), kMimePng), S_OK);
    Ref<IDeviceRenderer> d = r.preview ? NewDevice(80, 60, 32) : NewDevice(800, 600, 32);
    const DeviceRect screen{0, 0, 800, 600};
    ASSERT_EQ(PlaceBackgroundPicture(path.c_str(), d.get(), r.preview ? &screen : nullptr, r.placement), S_OK);
    ExpectRect(Painted(d.get()), r.painted);
    if (r.placement == kPlaceStretchKeepingProportions && w == 1600) {
      // Drawn 1600 x 600 from the corner: only the white left half is in the device.
      EXPECT_EQ(PixelAt(d.get(), 799, 300), kWhite);
    }
    if (r.placement == kPlaceTile && !r.preview) {
      // A copy at its own size from the corner, rightwards and downwards.
      for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
          const int px = x % w, py = y % h;
          const std::uint32_t want = px == 0 && py == 0 ? kRed : px >= w / 2 ? kBlue : kWhite;
          ASSERT_EQ(PixelAt(d.get(), x, y), want) << x << "," << y;
        }
    }
    if (r.placement == kPlaceTile && r.preview) {
      // Scaled like the screen: copies of 7 x 5 pixels.
      EXPECT_EQ(PixelAt(d.get(), 7, 5), PixelAt(d.get(), 0, 0));
      EXPECT_EQ(PixelAt(d.get(), 1, 1), kWhite);
      EXPECT_EQ(PixelAt(d.get(), 6, 1), kBlue);
    }
  }
}

TEST(BackgroundPlacement, RefusesMissingArguments) {
  TempFolder folder;
  Ref<IDeviceRenderer> d = NewDevice(8, 8, 32);
  EXPECT_EQ(PlaceBackgroundPicture(nullptr, d.get(), nullptr, 0), kErrParam);
  EXPECT_EQ(PlaceBackgroundPicture("x.png", nullptr, nullptr, 0), kErrParam);
  EXPECT_EQ(PlaceBackgroundPicture(folder.File("none.png").c_str(), d.get(), nullptr, 0), -43);
  EXPECT_EQ(PlaceBackgroundPicture(folder.path().c_str(), d.get(), nullptr, 0), -43);
}

// The value of pixel (x, y) for any depth, as an integer.
unsigned ValueAt(IDeviceRenderer* d, int x, int y) {
  const int bits = d->GetBitsPerPixel();
  const std::uint8_t* row = d->GetBits() + y * d->GetStride();
  if (bits >= 8) {
    unsigned v = 0;
    for (int i = 0; i < bits / 8; ++i) v |= unsigned(row[x * bits / 8 + i]) << (8 * i);
    return v;
  }
  const int per_byte = 8 / bits;
  return (row[x / per_byte] >> (8 - bits * (x % per_byte + 1))) & ((1u << bits) - 1);
}

void SetValue(IDeviceRenderer* d, int x, int y, unsigned v) {
  const int bits = d->GetBitsPerPixel();
  std::uint8_t* row = d->GetBits() + y * d->GetStride();
  if (bits >= 8) {
    for (int i = 0; i < bits / 8; ++i) row[x * bits / 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return;
  }
  const int per_byte = 8 / bits, shift = 8 - bits * (x % per_byte + 1);
  const unsigned mask = (1u << bits) - 1;
  row[x / per_byte] = static_cast<std::uint8_t>((row[x / per_byte] & ~(mask << shift)) | (v & mask) << shift);
}

TEST(WrapForTiling, MovesEveryPixelByTheDesktopOrigin) {
  struct Row {
    int width, height, bits;
    DeviceRect desktop;
  };
  const Row rows[] = {
      {7, 5, 32, {-3, -2, 4, 3}}, {7, 5, 24, {-1, 0, 6, 5}}, {7, 5, 8, {0, -4, 7, 1}},
      {7, 5, 16, {-6, -1, 1, 4}}, {13, 3, 4, {-5, -1, 8, 2}}, {21, 2, 1, {-9, 0, 12, 2}},
      {4, 4, 32, {0, 0, 4, 4}},  // nothing left of or above the primary monitor
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.bits << " bits, " << r.desktop.left << "," << r.desktop.top);
    Ref<IDeviceRenderer> d = NewDevice(r.width, r.height, r.bits);
    const unsigned mask = r.bits >= 32 ? 0xFFFFFFFFu : (1u << r.bits) - 1;
    auto value = [&](int x, int y) { return unsigned(x * 37 + y * 11 + 1) * 2654435761u & mask; };
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) SetValue(d.get(), x, y, value(x, y));
    ASSERT_EQ(d->WrapForTiling(r.desktop), S_OK);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        // Pixel (x, y) went to ((x + L) mod W, (y + T) mod H).
        const int tx = ((x + r.desktop.left) % r.width + r.width) % r.width;
        const int ty = ((y + r.desktop.top) % r.height + r.height) % r.height;
        ASSERT_EQ(ValueAt(d.get(), tx, ty), value(x, y)) << x << "," << y;
      }
  }
}

TEST(WrapForTiling, MonitorLeftOfThePrimarySwapsTheHalves) {
  // The virtual desktop (-1280, 0, 1280, 1024): the primary monitor's right half moves left.
  Ref<IDeviceRenderer> d = NewDevice(2560, 1024, 32);
  const Image right = MakeImage(1280, 1024, 32, [](int, int) { return kBlue; });
  ASSERT_EQ(d->Fill(kRed), S_OK);
  ASSERT_EQ(d->DrawImageAt(&right, kSourceImage, 1280, 0, nullptr), S_OK);
  ASSERT_EQ(d->WrapForTiling({-1280, 0, 1280, 1024}), S_OK);
  EXPECT_EQ(PixelAt(d.get(), 0, 0), kBlue);
  EXPECT_EQ(PixelAt(d.get(), 1279, 1023), kBlue);
  EXPECT_EQ(PixelAt(d.get(), 1280, 0), kRed);
  EXPECT_EQ(PixelAt(d.get(), 2559, 1023), kRed);
  EXPECT_EQ(d->WrapForTiling({1, 0, 5, 5}), kErrParam);
  EXPECT_EQ(d->WrapForTiling({0, 0, 0, 5}), kErrParam);
  // A device without pixels has nothing to wrap.
  Ref<IDeviceRenderer> empty;
  ASSERT_EQ(CreateDeviceRenderer(empty.Put()), S_OK);
  EXPECT_EQ(empty->WrapForTiling({-1, 0, 1, 1}), S_OK);
}

}  // namespace
}  // namespace orbiscape
