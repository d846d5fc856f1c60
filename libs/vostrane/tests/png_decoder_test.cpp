/*
 * Tests PNGDecoder on still and animated PNG files. Still files are checked for their pixel
 * layout, a single frame and a 0/1 delay. EXIF is read from eXIf chunks before the image data, and
 * heavy chunks cost only the EXIF. Animations are checked for composed frames, disposal and exact
 * delay fractions. Failures are checked by where they surface: truncated stills fail in decode,
 * truncated animations fail later from the frame sequence. Huge headers must fail with the limit
 * error, and animation-reader failures carry the decoder's context. collect drains a frame
 * sequence and pixel_at reads one RGBA8 pixel.
 */
#include "vostrane/png/decoder.hpp"

#include <gtest/gtest.h>

#include <array>

#include "png_test_support.hpp"

namespace vostrane::png {
namespace {

using png_test::Bytes;
using png_test::chunk;
using png_test::read_fixture;
using png_test::with_chunk_before;
using Pixel = std::array<std::uint8_t, 4>;

// Records a test failure and stops at the first failing item, so later assertions see only the
// frames read before it.
std::vector<ImageFrame> collect(DecodedImage& image) {
  std::vector<ImageFrame> frames;
  while (auto item = image.frames->next()) {
    EXPECT_TRUE(item->ok()) << item->error().full_text();
    if (!item->ok()) break;
    frames.push_back(std::move(*item).value());
  }
  return frames;
}

Pixel pixel_at(const raster::Image& image, std::uint32_t x, std::uint32_t y) {
  // Assumes 4 bytes a pixel (Rgba8). Example: (3, 2) on the 6-wide animation canvas is at (2 * 6 +
  // 3) * 4 = 60.
  const std::size_t at = (std::size_t{y} * image.width() + x) * 4;
  const auto s = image.u8();
  return {s[at], s[at + 1], s[at + 2], s[at + 3]};
}

TEST(PNGDecoder, StillImagesKeepTheLayoutOfTheFile) {
  struct Case {
    const char* file;
    raster::PixelLayout layout;
    std::uint32_t width;
    std::uint32_t height;
  };
  // 16-bit RGBA keeps Rgba16, a palette with transparency widens to Rgba8, and 1-bit grey comes
  // out as L8.
  const std::vector<Case> cases{
      {"rgba16.png", raster::PixelLayout::Rgba16, 5, 3},
      {"palette-trns.png", raster::PixelLayout::Rgba8, 4, 4},
      {"grey1.png", raster::PixelLayout::L8, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto decoded = PNGDecoder().decode(read_fixture(c.file), raster::Limits{});
    ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
    EXPECT_FALSE(decoded->animated);
    EXPECT_EQ(decoded->loop_count, 0u);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_FALSE(decoded->exif.has_value());
    const auto frames = collect(*decoded);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].image.layout(), c.layout);
    EXPECT_EQ(frames[0].delay_numerator, 0u);
    EXPECT_EQ(frames[0].delay_denominator, 1u);
  }
  auto palette = PNGDecoder().decode(read_fixture("palette-trns.png"), raster::Limits{});
  const auto frames = collect(*palette);
  EXPECT_EQ(pixel_at(frames[0].image, 0, 0), (Pixel{255, 0, 0, 255}));
  // The pixel at (1, 1) is checked only for alpha 0, since the colour of a transparent pixel is
  // not pinned down.
  EXPECT_EQ(pixel_at(frames[0].image, 1, 1)[3], 0);
  EXPECT_EQ(pixel_at(frames[0].image, 2, 2), (Pixel{0, 0, 255, 255}));
}

TEST(PNGDecoder, ReadsExifFromAnExifChunkBeforeTheImageData) {
  const Bytes tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  Bytes prefixed{'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
  const Bytes still = read_fixture("grey1.png");
  const Bytes animation = read_fixture("anim3.apng");
  struct Case {
    const char* name;
    Bytes file;
    std::optional<Bytes> exif;
  };
  // The eXIf chunk counts only before IDAT. A raw TIFF block and one behind the "Exif\0\0" prefix
  // both give the bare block, and bytes that are not a TIFF header give none.
  const std::vector<Case> cases{
      {"big-endian block", with_chunk_before(still, "IDAT", chunk("eXIf", tiff)), tiff},
      {"behind the Exif prefix", with_chunk_before(still, "IDAT", chunk("eXIf", prefixed)), tiff},
      {"in an animation", with_chunk_before(animation, "IDAT", chunk("eXIf", tiff)), tiff},
      {"after the image data", with_chunk_before(still, "IEND", chunk("eXIf", tiff)), std::nullopt},
      {"not EXIF at all", with_chunk_before(still, "IDAT", chunk("eXIf", Bytes{1, 2, 3, 4, 5, 6, 7, 8})), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = PNGDecoder().decode(c.file, raster::Limits{});
    ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
    EXPECT_EQ(decoded->exif, c.exif);
    // Whatever happens to the EXIF, the image must still give frames.
    EXPECT_FALSE(collect(*decoded).empty());
  }
}

// Over 64 MiB of chunks before the image data: the EXIF pass gives up, the image itself still decodes.
TEST(PNGDecoder, HeavyChunksBeforeTheImageDataCostTheExifOnly) {
  const Bytes tiff{'I', 'I', 42, 0, 8, 0, 0, 0};
  Bytes file = with_chunk_before(read_fixture("grey1.png"), "IDAT", chunk("eXIf", tiff));
  // 33 MiB of zeros; two of these put 66 MiB before IDAT, past the 64 MiB the EXIF pass reads.
  const Bytes heavy = chunk("taVu", Bytes(33u << 20, 0));
  file = with_chunk_before(file, "IDAT", heavy);
  file = with_chunk_before(file, "IDAT", heavy);
  auto decoded = PNGDecoder().decode(file, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  EXPECT_FALSE(decoded->exif.has_value());
  const auto frames = collect(*decoded);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].image.width(), 8u);
}

TEST(PNGDecoder, AnimationsGiveComposedCanvasFrames) {
  const Bytes file = read_fixture("anim3.apng");  // animation frames read it in place
  auto decoded = PNGDecoder().decode(file, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  EXPECT_TRUE(decoded->animated);
  EXPECT_EQ(decoded->loop_count, 0u);  // the file plays twice; that is not carried over
  EXPECT_EQ(decoded->width, 6u);
  EXPECT_EQ(decoded->height, 4u);
  const auto frames = collect(*decoded);
  ASSERT_EQ(frames.size(), 3u);
  const Pixel red{255, 0, 0, 255};
  const Pixel green{0, 255, 0, 255};
  for (const auto& frame : frames) EXPECT_EQ(frame.image.layout(), raster::PixelLayout::Rgba8);
  EXPECT_EQ(pixel_at(frames[0].image, 3, 2), red);
  // Half-transparent blue over red, then restored ("previous") before frame 2.
  EXPECT_EQ(pixel_at(frames[1].image, 3, 2), (Pixel{127, 0, 128, 255}));
  EXPECT_EQ(pixel_at(frames[1].image, 1, 2), red);
  EXPECT_EQ(pixel_at(frames[2].image, 3, 2), red);
  EXPECT_EQ(pixel_at(frames[2].image, 2, 3), green);
  EXPECT_EQ(pixel_at(frames[2].image, 3, 3), red);
  // Delays keep the fraction as the decoder reports it: 1000/3 is not reduced or turned into an
  // integer.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> delays{{100, 1}, {1000, 3}, {50, 1}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(std::make_pair(frames[i].delay_numerator, frames[i].delay_denominator), delays[i]) << i;
  }
}

TEST(PNGDecoder, LeavesOutADefaultImageWithoutFrameControl) {
  const Bytes file = read_fixture("hidden-default.apng");
  auto decoded = PNGDecoder().decode(file, raster::Limits{});
  ASSERT_TRUE(decoded.ok());
  const auto frames = collect(*decoded);
  // The default image has no fcTL, so it is not an animation frame; only the two fcTL frames come
  // out.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(pixel_at(frames[0].image, 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(frames[1].image, 0, 0), (Pixel{0, 255, 0, 255}));
}

TEST(PNGDecoder, TruncatedStillImageFails) {
  const Bytes full = read_fixture("rgba16.png");
  const Bytes cut(full.begin(), full.end() - 30);
  // A truncated still fails in decode itself, not later from the frame sequence.
  EXPECT_FALSE(PNGDecoder().decode(cut, raster::Limits{}).ok());
}

TEST(PNGDecoder, TruncatedAnimationFailsFromTheFrameSequence) {
  const Bytes full = read_fixture("anim3.apng");
  const Bytes cut(full.begin(), full.end() - 30);  // inside the last fdAT
  auto decoded = PNGDecoder().decode(cut, raster::Limits{});
  // For an animation, decode reads only up to the frames, so the cut shows up only when the third
  // frame is read.
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  std::size_t good = 0;
  std::optional<Result<ImageFrame>> item;
  while ((item = decoded->frames->next()) && item->ok()) ++good;
  EXPECT_EQ(good, 2u);
  ASSERT_TRUE(item.has_value());
  EXPECT_FALSE(item->ok());
}

// A few bytes announcing 100000 x 100000 pixels must fail with the limit error, not allocate 40 GB.
TEST(PNGDecoder, HugeHeaderFailsWithTheLimitError) {
  for (const char* name : {"grey1.png", "anim3.apng"}) {
    SCOPED_TRACE(name);
    Bytes file = read_fixture(name);
    const auto chunks = png_test::chunks_of(file);
    Bytes ihdr = chunks[0].data;
    // IHDR data holds the width at offset 0 and the height at offset 4, both big-endian.
    for (std::size_t i : {0u, 4u}) {
      ihdr[i] = 0;
      ihdr[i + 1] = 0x01;
      ihdr[i + 2] = 0x86;
      ihdr[i + 3] = 0xA0;  // 100000
    }
    // The 8-byte PNG signature.
    Bytes huge(file.begin(), file.begin() + 8);
    const Bytes header = chunk("IHDR", ihdr);
    huge.insert(huge.end(), header.begin(), header.end());
    // Skips the original IHDR: 8 bytes of signature plus 25 of chunk (length, type, 13 data bytes,
    // CRC), 33 in all.
    huge.insert(huge.end(), file.begin() + 33, file.end());
    const auto decoded = PNGDecoder().decode(huge, raster::Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().full_text().find("Limit error"), std::string::npos) << decoded.error().full_text();
  }
}

TEST(PNGDecoder, AnimationReaderFailuresCarryTheDecoderContext) {
  Bytes file = read_fixture("anim3.apng");
  // An fcTL before the image data whose frame does not cover the canvas.
  const auto chunks = png_test::chunks_of(file);
  ASSERT_EQ(chunks[2].type, "fcTL");
  Bytes fctl = chunks[2].data;
  // Byte 7 is the low byte of the big-endian width, which follows the 4-byte sequence number.
  fctl[7] = 5;  // width 5 of 6
  // Keeps the signature, IHDR (25) and acTL (8 data bytes plus 12) before the first fcTL.
  Bytes broken(file.begin(), file.begin() + 8 + 25 + 20);
  const Bytes replaced = chunk("fcTL", fctl);
  broken.insert(broken.end(), replaced.begin(), replaced.end());
  // Skips the original fcTL: 26 data bytes plus 12 of framing is 38.
  broken.insert(broken.end(), file.begin() + 8 + 25 + 20 + 38, file.end());
  const auto decoded = PNGDecoder().decode(broken, raster::Limits{});
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message(), "The animated PNG could not be read");
  // apng_decoder_error puts its fixed message above the given cause in the error chain.
  EXPECT_EQ(apng_decoder_error(Error("cause")).chain(),
            (std::vector<std::string>{"The animated PNG could not be read", "cause"}));
}

}  // namespace
}  // namespace vostrane::png
