/*
 * Tests the PNM reader and writer. Grey, RGB and alpha layouts are written as P5, P6 or P7, read
 * back identical, and give a matching size from read_info. Float images come back at 16 bits.
 * Hand-written files of each subtype decode to the expected samples after maxval scaling.
 * ImageMagick accepts what is written, and malformed files fail with a specific message. Every
 * test works only through pnm::read, pnm::read_info and pnm::write together with helpers from
 * test_support.
 */
#include "raster/codecs/pnm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;
using tavu_shared::ByteView;

using namespace std::string_literals;

// Takes a std::string rather than a char pointer so that literals built with the s suffix keep
// their embedded zero bytes; a plain literal converted to std::string would stop at its first
// zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Pnm, WriteReadRoundTripsEveryNativeLayout) {
  struct Case {
    PixelLayout layout;
    const char* magic;
  };
  // Grey layouts are expected as P5 and RGB as P6 at either depth, while every layout with an
  // alpha channel is expected as P7, whose header can name the alpha.
  for (const Case c : {Case{PixelLayout::L8, "P5"}, Case{PixelLayout::L16, "P5"}, Case{PixelLayout::Rgb8, "P6"},
                       Case{PixelLayout::Rgb16, "P6"}, Case{PixelLayout::La8, "P7"}, Case{PixelLayout::La16, "P7"},
                       Case{PixelLayout::Rgba8, "P7"}, Case{PixelLayout::Rgba16, "P7"}}) {
    SCOPED_TRACE(layout_name(c.layout));
    const Image image = test::stepped_pattern(c.layout, 5, 3);
    const auto bytes = pnm::write(image);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    // The first two bytes of the output are the magic number that selects the subtype.
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 2), c.magic);
    const auto back = pnm::read(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_EQ(*back, image);
    // read_info must report the same 5 x 3 size as the full read.
    const auto info = pnm::read_info(*bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, 5u);
    EXPECT_EQ(info->height, 3u);
  }
}

TEST(Pnm, FloatImagesAreWrittenAt16Bits) {
  // A float layout is expected to come back as Rgba16, which depends on layout conversion, so the
  // test is skipped where conversions are not available.
  if (!test::conversions_available()) GTEST_SKIP() << "layout conversions are not built yet";
  const auto bytes = pnm::write(test::stepped_pattern(PixelLayout::Rgba32F, 4, 2));
  ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
  const auto back = pnm::read(*bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->layout(), PixelLayout::Rgba16);
}

// Hand-written files: every subtype, comments, odd maxvals stretched to the full range.
TEST(Pnm, ReadsEverySubtype) {
  struct Case {
    const char* name;
    std::string file;
    PixelLayout layout;
    std::vector<std::uint32_t> samples;
  };
  // Samples are stretched from 0..maxval to 0..255, or to 0..65535 when maxval exceeds 255. For
  // example, maxval 3 turns 1 into 85, and P6 with maxval 1000 reads 0x01F4 = 500 as 32768, half
  // of 65535 rounded up. In P1 and P4 a 1 bit is black and becomes 0. P4 rows are padded to whole
  // bytes: 0xA0 gives bits 1 0 1 for the first row and 0x40 gives 0 1 0 for the second.
  const std::vector<Case> cases = {
      {"P1 with comments", "P1\n# a comment\n3 2\n1 0 1\n0 1 0\n", PixelLayout::L8, {0, 255, 0, 255, 0, 255}},
      {"P1 without separators", "P1 3 1 010", PixelLayout::L8, {255, 0, 255}},
      {"P4 padded rows", std::string("P4 3 2\n") + "\xA0\x40", PixelLayout::L8, {0, 255, 0, 255, 0, 255}},
      {"P2 maxval 15", "P2 2 1 15\n0 15", PixelLayout::L8, {0, 255}},
      {"P3 maxval 255", "P3 1 1 255 10 20 30", PixelLayout::Rgb8, {10, 20, 30}},
      {"P5 maxval 3", "P5 2 1 3\n\x01\x03", PixelLayout::L8, {85, 255}},
      {"P5 16-bit", "P5 1 1 65535\n\x12\x34"s, PixelLayout::L16, {0x1234}},
      {"P6 maxval 1000", "P6 1 1 1000\n\x01\xF4\x03\xE8\x00\x00"s, PixelLayout::Rgb16,
       {32768, 65535, 0}},
      {"P7 blackandwhite", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00"s,
       PixelLayout::L8, {255, 0}},
      {"P7 grayscale_alpha", "P7\n# comment\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x07\x08",
       PixelLayout::La8, {7, 8}},
      {"P7 rgb_alpha 16-bit",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x00\x01\x00\x02\x00\x03\xFF\xFF"s,
       PixelLayout::Rgba16, {1, 2, 3, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = pnm::read(text(c.file));
    ASSERT_TRUE(image.ok()) << image.error().full_text();
    EXPECT_EQ(image->layout(), c.layout);
    std::vector<std::uint32_t> got;
    // 16-bit layouts are read through u16() and the others through u8(). Both are widened to
    // uint32 so that one vector type holds every case's expected samples.
    if (sample_type(c.layout) == SampleType::U16) {
      got.assign(image->u16().begin(), image->u16().end());
    } else {
      got.assign(image->u8().begin(), image->u8().end());
    }
    EXPECT_EQ(got, c.samples);
  }
}

TEST(Pnm, ImageMagickReadsWhatWeWrite) {
  for (const PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::La8}) {
    SCOPED_TRACE(layout_name(layout));
    const Image image = test::stepped_pattern(layout, 7, 3);
    // Layouts with an alpha channel are handed to ImageMagick as PAM and the rest as PNM, matching
    // the P7 output the writer gives them.
    const bool alpha = channel_count(layout) == 2 || channel_count(layout) == 4;
    test::expect_magick_reads(pnm::write(image).value(), alpha ? "pam" : "pnm", image);
  }
}

TEST(Pnm, BadInputFailsCleanly) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // Each message is matched as a substring of full_text(), so only its essential words are pinned.
  // The absurd size must trip the limit check, and a zero width must be refused as empty rather
  // than read as a 0 x 3 image.
  const std::vector<Case> cases = {
      {"truncated binary", "P6 2 2 255\n\x01\x02\x03", "unexpected end of file"},
      {"truncated header", "P5 2", "unexpected end of file"},
      {"maxval zero", "P5 1 1 0\n\x00"s, "maxval 0 out of range"},
      {"maxval too large", "P5 1 1 70000\n\x00"s, "maxval 70000 out of range"},
      {"ASCII sample above maxval", "P2 1 1 10\n11", "above maxval"},
      {"PAM depth mismatch", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x00\x00\x00"s,
       "does not match"},
      {"PAM unknown tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x00"s,
       "unsupported TUPLTYPE"},
      {"absurd size", "P6 4000000000 4000000000 255\n\x00"s, "Limit error"},
      {"zero width", "P5 0 3 255\n"s, "the image is empty"},
      {"not PNM", "P8 1 1 255\n\x00"s, "not a PNM file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = pnm::read(text(c.file));
    ASSERT_FALSE(image.ok());
    EXPECT_THAT(image.error().full_text(), ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace raster
