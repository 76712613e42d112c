#include "output/device_renderer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orbiscape {
namespace {

Ref<IDeviceRenderer> NewDevice() {
  Ref<IDeviceRenderer> d;
  EXPECT_EQ(CreateDeviceRenderer(d.Put()), S_OK);
  return d;
}

TEST(DeviceRenderer, NewDeviceIsOnePixelOfOneBitWithoutPixels) {
  Ref<IDeviceRenderer> d = NewDevice();
  EXPECT_EQ(d->GetWidth(), 1);
  EXPECT_EQ(d->GetHeight(), 1);
  EXPECT_EQ(d->GetBitsPerPixel(), 1);
  EXPECT_EQ(d->GetBits(), nullptr);
  EXPECT_EQ(d->Fill(0xFFFFFFFF), S_OK);
  EXPECT_EQ(CreateDeviceRenderer(nullptr), E_INVALIDARG);
}

TEST(DeviceRenderer, QueryInterfaceAnswersItsInterfaces) {
  Ref<IDeviceRenderer> d = NewDevice();
  Ref<IUnknown> unknown;
  EXPECT_EQ(d.As(&unknown), S_OK);
  Ref<IDeviceRenderer> again;
  EXPECT_EQ(unknown.As(&again), S_OK);
  EXPECT_EQ(again.get(), d.get());
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(d->QueryInterface(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(d->QueryInterface(IUnknown::kIid, nullptr), E_INVALIDARG);
}

TEST(DeviceRenderer, BufferGeometryByDepth) {
  struct Row {
    int width, height, bits, row_bytes, stride, colors;
  };
  const Row rows[] = {
      {100, 50, 8, 100, 100, 256},  // 8 bits: a table of 256 greys
      {3, 2, 24, 9, 12, 0},         // rows padded to 12 bytes, but 9 reported
      {5, 3, 32, 20, 20, 0},
      {7, 1, 1, 0, 4, 2},
      {9, 2, 16, 18, 20, 0},
  };
  for (const Row& r : rows) {
    Ref<IDeviceRenderer> d = NewDevice();
    ASSERT_EQ(d->CreateBuffer(r.width, r.height, r.bits), S_OK);
    EXPECT_EQ(d->GetRowBytes(), r.row_bytes) << r.bits;
    EXPECT_EQ(d->GetBufferSize(), r.row_bytes * r.height);
    EXPECT_EQ(d->GetStride(), r.stride);
    std::int32_t count = -1;
    const ColorEntry* table = d->GetColorTable(&count);
    EXPECT_EQ(count, r.colors);
    if (r.colors == 256) {
      EXPECT_EQ(table[0].red, 0);
      EXPECT_EQ(table[255].green, 255);
      EXPECT_EQ(table[128].blue, 128);
    }
    if (r.colors == 2) {
      EXPECT_EQ(table[1].red, 128);  // floor(256 * 1 / 2)
    }
    for (int i = 0; i < r.stride * r.height; ++i) ASSERT_EQ(d->GetBits()[i], 0);
  }
}

TEST(DeviceRenderer, FailedCreateBufferKeepsTheOldBitmap) {
  Ref<IDeviceRenderer> d = NewDevice();
  ASSERT_EQ(d->CreateBuffer(4, 4, 32), S_OK);
  std::uint8_t* before = d->GetBits();
  EXPECT_EQ(d->CreateBuffer(0, 4, 32), kErrParam);
  EXPECT_EQ(d->CreateBuffer(4, 4, 12), kErrParam);
  EXPECT_EQ(d->GetBits(), before);
  EXPECT_EQ(d->GetWidth(), 4);
  EXPECT_EQ(d->GetBitsPerPixel(), 32);
}

TEST(DeviceRenderer, FillWritesTheValueAtEachDepth) {
  Ref<IDeviceRenderer> d = NewDevice();
  ASSERT_EQ(d->CreateBuffer(2, 2, 32), S_OK);
  ASSERT_EQ(d->Fill(0x00336699), S_OK);
  const std::uint8_t expect32[] = {0x99, 0x66, 0x33, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d->GetBits()[i], expect32[i % 4]) << i;

  // 24 bits: the first GetBufferSize = 18 bytes are written, the row padding is not.
  ASSERT_EQ(d->CreateBuffer(3, 2, 24), S_OK);
  ASSERT_EQ(d->Fill(0x00112233), S_OK);
  const std::uint8_t* p = d->GetBits();
  for (int i = 0; i < 18; ++i) EXPECT_EQ(p[i], (i % 3 == 0) ? 0x33 : (i % 3 == 1) ? 0x22 : 0x11) << i;
  for (int i = 18; i < 24; ++i) EXPECT_EQ(p[i], 0) << i;

  ASSERT_EQ(d->CreateBuffer(5, 1, 8), S_OK);
  ASSERT_EQ(d->Fill(0x1234), S_OK);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d->GetBits()[i], 0x34);

  ASSERT_EQ(d->CreateBuffer(8, 1, 1), S_OK);
  EXPECT_EQ(d->Fill(1), kErrUnsupported);
}

TEST(DeviceRenderer, LockBitsIsRecursiveForItsOwner) {
  Ref<IDeviceRenderer> d = NewDevice();
  ASSERT_EQ(d->CreateBuffer(2, 2, 32), S_OK);
  std::uint8_t* a = d->LockBits();
  std::uint8_t* b = d->LockBits();
  EXPECT_EQ(a, b);
  EXPECT_EQ(d->Fill(7), S_OK);  // the same thread may take the lock again
  d->UnlockBits();
  d->UnlockBits();
  EXPECT_EQ(a, d->GetBits());
}

}  // namespace
}  // namespace orbiscape
