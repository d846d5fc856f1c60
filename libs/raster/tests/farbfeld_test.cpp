/*
 * Checks the Farbfeld codec in four ways. Writing an image and reading it back gives the same
 * image. The bytes follow a 16-byte header plus eight bytes per pixel. Other pixel layouts are
 * written exactly as their Rgba16 conversion would be. Malformed input fails with a specific
 * message. Test images come from test::stepped_pattern, and read errors are matched on a substring
 * of their full text.
 */
#include "raster/codecs/farbfeld.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "raster/convert.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;

TEST(Farbfeld, WriteReadRoundTripsWithTheDocumentedLayout) {
  const Image image = test::stepped_pattern(PixelLayout::Rgba16, 3, 2);
  const auto bytes = farbfeld::write(image);
  ASSERT_TRUE(bytes.ok());
  // A 3x2 image is 16 header bytes plus six pixels of four 16-bit samples: 16 + 48 = 64 bytes.
  ASSERT_EQ(bytes->size(), 16u + 3 * 2 * 8);
  EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 16),
            (Bytes{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0, 3, 0, 0, 0, 2}));
  // The first sample's high byte is stored first, so byte 16 equals that sample shifted down by
  // eight.
  EXPECT_EQ((*bytes)[16], image.u16()[0] >> 8);  // big-endian samples
  const auto back = farbfeld::read(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ(*back, image);
}

TEST(Farbfeld, OtherLayoutsAreConverted) {
  if (!test::conversions_available()) GTEST_SKIP() << "layout conversions are not built yet";
  const auto back = farbfeld::read(farbfeld::write(test::stepped_pattern(PixelLayout::Rgb8, 2, 2)).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->layout(), PixelLayout::Rgba16);
}

// The writer converts other layouts a band of rows at a time; 150 rows end in a partial band.
TEST(Farbfeld, ConvertedLayoutsWriteAsTheirRgba16Conversion) {
  for (const PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgb8, PixelLayout::La16, PixelLayout::Rgba32F}) {
    SCOPED_TRACE(layout_name(layout));
    const Image image = test::stepped_pattern(layout, 7, 150);
    // Both sides go through the writer, so the check is that its own band-by-band conversion gives
    // byte-identical output to converting the whole image first.
    EXPECT_EQ(farbfeld::write(image).value(), farbfeld::write(convert(image, PixelLayout::Rgba16)).value());
  }
}

TEST(Farbfeld, BadInputFailsCleanly) {
  const Bytes good = farbfeld::write(test::stepped_pattern(PixelLayout::Rgba16, 2, 2)).value();
  // Only the 16-byte header is kept, so the file is truncated as well, yet the expected message is
  // the limit error: the size check has to win over the missing pixels.
  Bytes huge(good.begin(), good.begin() + 16);
  // Setting the top byte of both width and height makes each at least 0x7F000000.
  huge[8] = huge[12] = 0x7F;
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"truncated pixels", Bytes(good.begin(), good.end() - 1), "unexpected end of file"},
      {"truncated header", Bytes(good.begin(), good.begin() + 12), "unexpected end of file"},
      {"absurd size", huge, "Limit error"},
      {"bad magic", Bytes{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'D', 0, 0, 0, 0, 0, 0, 0, 0}, "not a Farbfeld file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = farbfeld::read(c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_THAT(image.error().full_text(), ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace raster
