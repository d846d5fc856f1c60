/*
 * Exercises the APNG reader and the header-chunk scan on PNG files assembled chunk by chunk with
 * the builder. Each reading test opens a file, drains the reader's frame sequence, and checks the
 * composed frames pixel by pixel, their delays, or the point where the sequence reports an error.
 * The damage cases copy one good file and patch or cut it at chunk offsets found with find_chunk,
 * so each piece of damage sits at a known place in the stream.
 */
#include "raster/codecs/apng.hpp"

#include <gtest/gtest.h>

#include <array>

#include "pngcontainer/png_builder.hpp"

namespace raster::png {
namespace {

using namespace png_builder;
using tavu_shared::Bytes;
using Pixel = std::array<std::uint8_t, 4>;

// Indexes with four bytes per pixel and width pixels per row, so it suits only the Rgba8 frames
// these tests read.
Pixel pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width() + x) * 4;
  const auto s = image.u8();
  return {s[at], s[at + 1], s[at + 2], s[at + 3]};
}

// Reads until next() returns an empty optional; the first failed item is recorded as a test
// failure and ends the loop, so the result holds only the frames decoded before it.
std::vector<AnimationFrame> all_frames(ApngReader& reader) {
  std::vector<AnimationFrame> frames;
  while (auto item = reader.next()) {
    EXPECT_TRUE(item->ok()) << item->error().full_text();
    if (!item->ok()) break;
    frames.push_back(std::move(*item).value());
  }
  return frames;
}

constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kHalfRed{255, 0, 0, 128};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kClear{0, 0, 0, 0};

// Frame 0 paints a 4x3 canvas blue; frame 1 puts half-transparent red on the 2x2 square at (1, 1) with the
// blend and dispose under test; frame 2 paints (0, 0) green, so its canvas shows what frame 1's disposal left.
TEST(ApngReader, ComposesWithEveryDisposeAndBlendOperation) {
  // Expected pixel at (1, 1) in frame 1, which shows the blend, and in frame 2, which shows what
  // the dispose operation left there.
  struct Case {
    std::uint8_t dispose;
    std::uint8_t blend;
    Pixel in_frame_1;
    Pixel in_frame_2;
  };
  // Red at alpha 128 over opaque blue: alpha 255, red 128, blue 127.
  const Pixel over{128, 0, 127, 255};
  // Dispose 0 keeps frame 1's pixels, 1 clears its region to transparent and 2 restores frame 0's
  // blue; blend 0 copies the half-transparent red, 1 composites it over blue.
  const std::vector<Case> cases{
      {0, 0, kHalfRed, kHalfRed}, {0, 1, over, over},  {1, 0, kHalfRed, kClear},
      {1, 1, over, kClear},       {2, 0, kHalfRed, kBlue}, {2, 1, over, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dispose " << int{c.dispose} << ", blend " << int{c.blend});
    const std::vector<TestFrame> frames{
        {4, 3, 0, 0, 1, 10, 0, 0, solid(4, 3, 0, 0, 255, 255)},
        {2, 2, 1, 1, 1, 3, c.dispose, c.blend, solid(2, 2, 255, 0, 0, 128)},
        {1, 1, 0, 0, 3, 0, 0, 0, solid(1, 1, 0, 255, 0, 255)},
    };
    // Two plays, which loop_count must report; every composed frame is the whole 4x3 canvas at (0,
    // 0), whatever region its fcTL named, as the loop below checks.
    const Bytes file = make_apng(4, 3, frames, 2);
    auto reader = ApngReader::open(file);
    ASSERT_TRUE(reader.ok()) << reader.error().full_text();
    EXPECT_EQ((*reader)->frame_count(), 3u);
    EXPECT_EQ((*reader)->loop_count(), 2u);
    const auto composed = all_frames(**reader);
    ASSERT_EQ(composed.size(), 3u);
    for (const auto& frame : composed) {
      EXPECT_EQ(frame.image.width(), 4u);
      EXPECT_EQ(frame.image.height(), 3u);
      EXPECT_EQ(frame.image.layout(), PixelLayout::Rgba8);
      EXPECT_EQ(frame.left, 0u);
      EXPECT_EQ(frame.top, 0u);
    }
    EXPECT_EQ(pixel_at(composed[0].image, 1, 1), kBlue);
    EXPECT_EQ(pixel_at(composed[1].image, 1, 1), c.in_frame_1);
    EXPECT_EQ(pixel_at(composed[1].image, 2, 2), c.in_frame_1);
    // (3, 2) lies outside the 2x2 region at (1, 1), so it stays blue in every case.
    EXPECT_EQ(pixel_at(composed[1].image, 3, 2), kBlue);
    EXPECT_EQ(pixel_at(composed[2].image, 0, 0), kGreen);
    EXPECT_EQ(pixel_at(composed[2].image, 1, 1), c.in_frame_2);
    EXPECT_EQ(pixel_at(composed[2].image, 3, 0), kBlue);
    // Seconds as fractions become milliseconds; a zero denominator means hundredths.
    EXPECT_EQ(composed[0].delay, (Delay{100, 1}));
    // Frame 0's 1/10 s gives 100/1 ms, frame 1's 1/3 s gives 1000/3 ms, and frame 2's 3/0 is taken
    // as 3/100 s, 30 ms.
    EXPECT_EQ(composed[1].delay, (Delay{1000, 3}));
    EXPECT_EQ(composed[2].delay, (Delay{30, 1}));
  }
}

// Frame 0 fills the canvas and asks to be restored to the canvas before it, which is empty; frame
// 1 draws only (0, 0), so (2, 1) must be transparent rather than blue.
TEST(ApngReader, FirstFrameDisposedToPreviousClearsToTransparent) {
  const std::vector<TestFrame> frames{
      {4, 3, 0, 0, 1, 10, 2, 0, solid(4, 3, 0, 0, 255, 255)},
      {1, 1, 0, 0, 1, 10, 0, 0, solid(1, 1, 0, 255, 0, 255)},
  };
  const Bytes file = make_apng(4, 3, frames);
  auto reader = ApngReader::open(file);
  ASSERT_TRUE(reader.ok());
  const auto composed = all_frames(**reader);
  ASSERT_EQ(composed.size(), 2u);
  EXPECT_EQ(pixel_at(composed[1].image, 0, 0), kGreen);
  EXPECT_EQ(pixel_at(composed[1].image, 2, 1), kClear);
}

// White comes first without fcTL, so seeing white at (0, 0) would mean the default image was shown
// as frame 0.
TEST(ApngReader, SkipsADefaultImageWithoutFrameControl) {
  const Bytes white = solid(4, 3, 255, 255, 255, 255);
  const std::vector<TestFrame> frames{
      {4, 3, 0, 0, 1, 10, 0, 0, solid(4, 3, 0, 0, 255, 255)},
      {4, 3, 0, 0, 1, 10, 0, 0, solid(4, 3, 0, 255, 0, 255)},
  };
  const Bytes file = make_apng(4, 3, frames, 0, &white);
  auto reader = ApngReader::open(file);
  ASSERT_TRUE(reader.ok());
  const auto composed = all_frames(**reader);
  ASSERT_EQ(composed.size(), 2u);
  EXPECT_EQ(pixel_at(composed[0].image, 0, 0), kBlue);
  EXPECT_EQ(pixel_at(composed[1].image, 0, 0), kGreen);
}

// On a miss it records a failure and returns 0, so the remaining cases still run, with their
// patches landing at the file start.
std::size_t find_chunk(const Bytes& file, const std::string& type, int occurrence = 0) {
  const std::size_t at = chunk_offset(file, type, occurrence);
  if (at < file.size()) return at;
  ADD_FAILURE() << "no chunk " << type;
  return 0;
}

// Faults after the image data surface from the frame sequence, after the frames before them.
TEST(ApngReader, ReportsDamageFrameByFrame) {
  // Frame 0 goes in IDAT, so fcTL occurrence 1 belongs to the second frame and fdAT occurrence 1
  // to the third.
  const std::vector<TestFrame> frames{
      {4, 3, 0, 0, 1, 10, 0, 0, solid(4, 3, 0, 0, 255, 255)},
      {2, 2, 1, 1, 1, 10, 0, 0, solid(2, 2, 255, 0, 0, 255)},
      {4, 3, 0, 0, 1, 10, 0, 0, solid(4, 3, 0, 255, 0, 255)},
  };
  const Bytes good = make_apng(4, 3, frames);
  const std::size_t second_fctl = find_chunk(good, "fcTL", 1);
  const std::size_t last_fdat = find_chunk(good, "fdAT", 1);
  Bytes bad_crc = good;
  // Byte 14 lies past the chunk's length, type and sequence number, inside the compressed data, so
  // the stored CRC no longer matches.
  bad_crc[last_fdat + 14] ^= 1;
  // Cuts from the third fcTL up to the last 12 bytes, the data-less IEND chunk, so the file still
  // ends properly while acTL announces three frames.
  Bytes two_frames_announced_three = good;
  two_frames_announced_three.erase(two_frames_announced_three.begin() + static_cast<std::ptrdiff_t>(find_chunk(good, "fcTL", 2)),
                                   two_frames_announced_three.end() - 12);

  struct Case {
    const char* name;
    Bytes file;
    std::size_t good_frames;
  };
  // Past second_fctl, offset 8 is the fcTL sequence number, set to 7 where 1 is due, and offset 20
  // is its x offset, set to 3 so the 2-wide frame reaches column 4 of a 4-wide canvas. Cutting 20
  // bytes before the second fcTL lands in frame 0's image data, so no frame decodes.
  const std::vector<Case> cases{
      {"truncated in the last fdAT", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(last_fdat + 20)), 2},
      {"truncated image data in the first frame", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(second_fctl - 20)), 0},
      {"sequence number out of order", patch_u32(good, second_fctl, second_fctl + 8, 7), 1},
      {"frame outside the canvas", patch_u32(good, second_fctl, second_fctl + 8 + 12, 3), 1},
      {"damaged CRC", bad_crc, 2},
      {"fewer frames than announced", two_frames_announced_three, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = ApngReader::open(c.file);
    ASSERT_TRUE(reader.ok()) << reader.error().full_text();
    std::size_t frames_read = 0;
    std::optional<Result<AnimationFrame>> item;
    while ((item = (*reader)->next()) && item->ok()) ++frames_read;
    EXPECT_EQ(frames_read, c.good_frames);
    ASSERT_TRUE(item.has_value()) << "the sequence ended without an error";
    EXPECT_FALSE(item->ok());
    EXPECT_FALSE((*reader)->next().has_value()) << "a failed sequence must stay ended";
  }
}

// 100000 x 100000 is 10^10 pixels; the IDAT is empty, so only a check of the header against the
// limits can give the expected error.
TEST(ApngReader, RefusesACanvasBeyondTheLimitsBeforeAllocating) {
  Bytes file = png_signature();
  put_chunk(file, "IHDR", ihdr(100000, 100000));
  put_chunk(file, "acTL", {0, 0, 0, 1, 0, 0, 0, 0});
  put_chunk(file, "IDAT", {});
  put_chunk(file, "IEND", {});
  auto reader = ApngReader::open(file);
  ASSERT_FALSE(reader.ok());
  EXPECT_NE(reader.error().message().find("Limit error"), std::string::npos) << reader.error().message();
}

TEST(ReadHeaderChunks, FindsTheExifBeforeTheImageDataOnly) {
  // A minimal big-endian TIFF header: byte order MM, the value 42 and the first directory at
  // offset 8.
  const Bytes exif{'M', 'M', 0, 42, 0, 0, 0, 8};
  const auto build = [&](bool before) {
    Bytes file = png_signature();
    put_chunk(file, "IHDR", ihdr(1, 1));
    if (before) put_chunk(file, "eXIf", exif);
    put_chunk(file, "IDAT", zlib_rows(solid(1, 1, 1, 2, 3, 4), 1, 4));
    if (!before) put_chunk(file, "eXIf", exif);
    put_chunk(file, "IEND", {});
    return file;
  };
  const Bytes before = build(true);
  const auto found = read_header_chunks(before);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->exif.has_value());
  EXPECT_EQ(Bytes(found->exif->begin(), found->exif->end()), exif);
  // No acTL chunk is written, so the file must not count as animated.
  EXPECT_FALSE(found->animated);

  const Bytes after = build(false);
  const auto missed = read_header_chunks(after);
  ASSERT_TRUE(missed.ok());
  EXPECT_FALSE(missed->exif.has_value());
}

TEST(ReadHeaderChunks, KeepsToItsMemoryLimit) {
  Bytes file = png_signature();
  put_chunk(file, "IHDR", ihdr(1, 1));
  // The text chunk alone, 100 bytes of data plus 12 of framing, exceeds a limit of 100; only the
  // unlimited call reaches the acTL behind it.
  put_chunk(file, "tEXt", Bytes(100, 'a'));
  put_chunk(file, "acTL", {0, 0, 0, 1, 0, 0, 0, 0});
  put_chunk(file, "IDAT", zlib_rows(solid(1, 1, 1, 2, 3, 4), 1, 4));
  put_chunk(file, "IEND", {});
  EXPECT_FALSE(read_header_chunks(file, 100).ok());
  const auto unlimited = read_header_chunks(file, std::nullopt);
  ASSERT_TRUE(unlimited.ok());
  EXPECT_TRUE(unlimited->animated);
  EXPECT_EQ(unlimited->width, 1u);
}

}  // namespace
}  // namespace raster::png
