// The chunk reader on well-formed and damaged files made by the PNG builder, the header checks, and the
// Paeth predictor's tie rules.
#include "pngcontainer/container.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pngcontainer/png_builder.hpp"

namespace pngcontainer {
namespace {

using png_builder::assemble;
using png_builder::ihdr;

Bytes small_png() { return assemble({{"IHDR", ihdr(2, 1, 8, 0)}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", png_builder::zlib(Bytes{0, 1, 2})}}); }

TEST(ChunkReader, WalksEveryChunkWithItsPayloadAndRawBytes) {
  const Bytes png = small_png();
  ChunkReader reader(png);
  ASSERT_TRUE(reader.read_signature().ok());
  std::vector<std::string> types;
  std::size_t raw_total = kSignature.size();
  while (reader.peek_type() != 0) {
    auto chunk = reader.next();
    ASSERT_TRUE(chunk.ok()) << chunk.error().message();
    EXPECT_TRUE(check_crc(*chunk).ok());
    EXPECT_EQ(chunk->raw.size(), chunk->data.size() + kChunkOverhead);
    EXPECT_EQ(chunk->raw.data() + 8, chunk->data.data());
    types.push_back(type_name(chunk->type));
    raw_total += chunk->raw.size();
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
  EXPECT_EQ(raw_total, png.size());
  EXPECT_EQ(reader.next().error().message(), "The PNG data ends early");
}

TEST(ChunkReader, ReportsDamage) {
  const Bytes good = small_png();
  Bytes bad_signature = good;
  bad_signature[1] = 'Q';
  EXPECT_EQ(ChunkReader(bad_signature).read_signature().error().message(), "Invalid PNG signature");

  Bytes cut(good.begin(), good.begin() + 8 + 12 + 13 + 12 + 2);  // inside the tEXt chunk
  ChunkReader reader(cut);
  ASSERT_TRUE(reader.read_signature().ok());
  ASSERT_TRUE(reader.next().ok());
  EXPECT_EQ(reader.peek_type(), tag("tEXt"));
  EXPECT_EQ(reader.peek().error().message(), "The PNG data ends early in a tEXt chunk");

  Bytes huge = good;
  huge[8] = 0x80;  // IHDR length 2^31 + 13
  ChunkReader huge_reader(huge);
  ASSERT_TRUE(huge_reader.read_signature().ok());
  EXPECT_EQ(huge_reader.next().error().message(), "PNG chunk length out of range");

  Bytes bad_crc = good;
  bad_crc[8 + 8 + 2] ^= 1;  // a byte of the IHDR payload
  ChunkReader crc_reader(bad_crc);
  ASSERT_TRUE(crc_reader.read_signature().ok());
  auto ihdr_chunk = crc_reader.next();
  ASSERT_TRUE(ihdr_chunk.ok());
  EXPECT_EQ(check_crc(*ihdr_chunk).error().message(), "CRC error in the PNG IHDR chunk");
}

TEST(Ihdr, RoundTripsAndRejectsInvalidHeaders) {
  const Ihdr header{640, 480, 16, kRgba, 1};
  auto parsed = parse_ihdr(ihdr_data(header));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, header);

  Bytes bad_method = ihdr_data(header);
  bad_method[11] = 1;
  const struct {
    Bytes data;
    std::string message;
  } cases[] = {
      {ihdr(0, 1, 8, kGrey), "Invalid PNG image size 0x1"},
      {ihdr(1, 0x80000000, 8, kGrey), "Invalid PNG image size 1x2147483648"},
      {ihdr(1, 1, 4, kRgb), "Invalid PNG colour type 2 with bit depth 4"},
      {ihdr(1, 1, 16, kPalette), "Invalid PNG colour type 3 with bit depth 16"},
      {ihdr(1, 1, 8, 5), "Invalid PNG colour type 5 with bit depth 8"},
      {bad_method, "Invalid PNG compression, filter or interlace method"},
      {Bytes(12, 1), "The PNG IHDR chunk has length 12, expected 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ihdr(c.data).error().message(), c.message);
}

TEST(FrameControl, RoundTripsAndChecksTheCanvas) {
  const FrameControl frame{7, 3, 2, 1, 4, 1, 10, 1, 1};
  const Bytes data = fctl_data(frame);
  ASSERT_EQ(data.size(), 26u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{0, 0, 0, 7, 0, 0, 0, 3}));
  EXPECT_EQ(parse_fctl(data), frame);
  EXPECT_EQ(parse_fctl(ByteView(data).first(25)), std::nullopt);

  const struct {
    std::uint32_t width, height, x, y;
    bool on_canvas;
  } cases[] = {
      {3, 2, 1, 4, true},            // touches the right and bottom edges of the 4x6 canvas
      {3, 2, 2, 4, false},           // one column past the right edge
      {1, 3, 0, 4, false},           // one row past the bottom edge
      {0, 1, 0, 0, false},           // no pixels
      {2, 1, 0xFFFFFFFF, 0, false},  // x + width wraps around in 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_on_canvas({0, c.width, c.height, c.x, c.y}, 4, 6), c.on_canvas)
        << c.width << "x" << c.height << " at " << c.x << ", " << c.y;
  }
}

TEST(Paeth, PrefersLeftThenAboveOnTies) {
  EXPECT_EQ(paeth(10, 20, 10), 20);  // p = 20: above is exact
  EXPECT_EQ(paeth(20, 10, 10), 20);  // p = 20: left is exact
  EXPECT_EQ(paeth(5, 5, 5), 5);
  EXPECT_EQ(paeth(4, 13, 10), 4);  // p = 7: left and upper-left are both 3 away, left wins
  EXPECT_EQ(paeth(13, 4, 10), 4);  // p = 7: above and upper-left are both 3 away, above wins
  EXPECT_EQ(paeth(0, 255, 255), 0);
  EXPECT_EQ(paeth(100, 50, 200), 50);  // p = -50: above is nearest
  EXPECT_EQ(paeth(100, 50, 60), 100);  // p = 90: left is nearest
}

}  // namespace
}  // namespace pngcontainer
