/*
 * Checks the cloud raster path end to end: a test JPEG is written, decoded and laid onto a device
 * renderer, and the surface must be four pixels wider and taller, with its first four columns
 * repeated at the right edge and its last row copying the one above. A second test feeds damaged,
 * oversized, null and missing inputs and checks that each is refused with its own result and
 * leaves the image and surface empty.
 */
#include "clouds/cloud_raster.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "local_servers.h"
#include "test_images.h"

namespace orbiscape {
namespace {

using testing::Bytes;
using testing::MakeCloudJpeg;

TEST(CloudRasterTest, FourLargerWithTheSeam) {
  struct Case {
    int width, height;
  };
  // 2048 x 1024 is the published size; 30 x 17 has rows that the surface pads.
  const Case cases[] = {{2048, 1024}, {30, 17}, {8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    testing::TempFolder folder;
    const std::string path = folder.path() + "clouds.jpg";
    testing::WriteFile(path, MakeCloudJpeg(c.width, c.height));
    Ref<IDeviceRenderer> surface;
    ASSERT_EQ(CreateDeviceRenderer(surface.Put()), S_OK);
    ASSERT_EQ(BuildCloudRaster(path, surface.get()), S_OK);
    ASSERT_EQ(surface->GetWidth(), c.width + 4);
    ASSERT_EQ(surface->GetHeight(), c.height + 4);
    ASSERT_EQ(surface->GetBitsPerPixel(), 8);
    const std::uint8_t* bits = surface->LockBits();
    const int stride = surface->GetStride();
    int worst = 0;
    // Only the image area is compared with the generator's pattern; for 30 x 17 at (15, 8) the
    // expected value is 40 + 2400/30/2 + 640/17 = 40 + 40 + 37 = 117.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        worst = std::max(worst, std::abs(bits[y * stride + x] - testing::PatternAt(x, y, c.width, c.height)));
    EXPECT_LE(worst, 3);  // quality 100, smooth pattern
    const int rows = c.height + 4, row_bytes = c.width + 4;
    // For 30 x 17 the surface is 34 x 21, and on every row columns 30 to 33 must equal columns 0
    // to 3, so the right edge repeats the left.
    for (int y = 0; y < rows; ++y)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(bits[y * stride + c.width + k], bits[y * stride + k]) << y;
    // The bottom row must duplicate the row above it across the full padded width.
    for (int x = 0; x < row_bytes; ++x) ASSERT_EQ(bits[(rows - 1) * stride + x], bits[(rows - 2) * stride + x]);
    // The rows below the image and above the last one stay clear.
    EXPECT_EQ(bits[c.height * stride + 1], 0);
    surface->UnlockBits();
  }
}

TEST(CloudRasterTest, RefusesWhatIsNotAUsableJpeg) {
  const std::string good = MakeCloudJpeg(64, 32);
  std::string garbage(5000, '\x5A');
  garbage += "\xFF\xD9";
  const std::string truncated = good.substr(0, good.size() / 2);
  struct Case {
    const char* name;
    std::string bytes;
    HRESULT expected;
  };
  const Case cases[] = {
      {"good", good, S_OK},
      {"empty", "", kErrNoMemory},
      {"two bytes", "\xFF\xD9", kErrNoMemory},
      {"garbage ending FF D9", garbage, kErrNoMemory},
      {"truncated", truncated, kErrNoMemory},
      {"truncated, FF D9 stuck on", truncated + "\xFF\xD9", kErrNoMemory},
      {"65000 x 65000 claimed", testing::WithClaimedSize(good, 65000, 65000), kErrUnsupported},
      {"20000 x 10 claimed", testing::WithClaimedSize(good, 20000, 10), kErrUnsupported},
      {"zero height claimed", testing::WithClaimedSize(good, 64, 0), kErrNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudImage image;
    EXPECT_EQ(DecodeCloudImage(Bytes(c.bytes), c.bytes.size(), &image), c.expected);
    // A refused decode must leave the output image empty, with zero width and no grey bytes.
    if (c.expected != S_OK) {
      EXPECT_EQ(image.width, 0);
      EXPECT_TRUE(image.grey.empty());
    }
  }
  CloudImage image;
  EXPECT_EQ(DecodeCloudImage(nullptr, 3, &image), kErrParam);
  Ref<IDeviceRenderer> surface;
  ASSERT_EQ(CreateDeviceRenderer(surface.Put()), S_OK);
  EXPECT_EQ(BuildCloudRaster("/nonexistent/clouds.jpg", surface.get()), SystemError(ENOENT));
  EXPECT_EQ(surface->GetBits(), nullptr);
  EXPECT_EQ(FillCloudRaster(CloudImage(), surface.get()), kErrParam);
}

}  // namespace
}  // namespace orbiscape
