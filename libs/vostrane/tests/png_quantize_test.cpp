/*
 * Checks the indexed-PNG conversion: palette_to_plte_trns turns palette entries into PLTE and tRNS
 * bytes plus a bit depth, and quantize_frames turns one or more frames into a shared palette with
 * one index buffer per frame. The helpers build 8-bit RGBA images from a per-pixel function and
 * wrap them as frames. The colour helper looks an index back up in the PLTE/tRNS result, so the
 * tests compare colours rather than index values.
 */
#include "vostrane/png/quantize.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace vostrane::png {
namespace {

// Fills a w x h Rgba8 image by calling `at` for each pixel in row-major order. The byte offset (y
// * w + x) * 4 is computed in size_t, so it does not wrap at 32 bits for large images.
raster::Image rgba8(std::uint32_t w, std::uint32_t h, const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& at) {
  auto image = raster::Image::create(w, h, raster::PixelLayout::Rgba8).value();
  auto s = image.u8();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto p = at(x, y);
      std::copy(p.begin(), p.end(), s.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + x) * 4));
    }
  }
  return image;
}

// Wraps each image as a frame with delay 100/1, so every frame gets the same timing; these tests
// only look at pixels.
std::vector<ImageFrame> frames_of(std::vector<raster::Image> images) {
  std::vector<ImageFrame> frames;
  for (auto& image : images) frames.push_back(ImageFrame{std::move(image), 100, 1});
  return frames;
}

// The palette colour an index refers to.
std::array<std::uint8_t, 4> colour(const IndexedFrames& q, std::uint8_t index) {
  // Entries past the end of tRNS count as opaque, because tRNS stops after the last non-opaque
  // entry (see TransparencyRunsToTheLastNonOpaqueEntry).
  const std::uint8_t alpha = index < q.trns.size() ? q.trns[index] : 255;
  return {q.plte[index * 3u], q.plte[index * 3u + 1], q.plte[index * 3u + 2], alpha};
}

TEST(PaletteToPlteTrns, BitDepthFollowsThePaletteSize) {
  // Pairs of palette size and expected depth: the smallest of 1, 2, 4 or 8 bits whose 2^depth
  // slots hold the count. For example, 3 entries need 2 bits (4 slots), 5 need 4 bits and 17 need
  // 8, while an empty palette still gets depth 1.
  const std::vector<std::pair<std::size_t, std::uint8_t>> cases{{0, 1}, {1, 1},  {2, 1},  {3, 2},   {4, 2},
                                                                {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  for (const auto& [n, depth] : cases) {
    const auto out = palette_to_plte_trns(std::vector<PaletteEntry>(n, PaletteEntry{1, 2, 3, 255}));
    EXPECT_EQ(out.bit_depth, depth) << n << " entries";
    EXPECT_EQ(out.plte.size(), 3 * n);
    // Every entry is opaque, so no tRNS bytes are expected.
    EXPECT_TRUE(out.trns.empty());
  }
}

TEST(PaletteToPlteTrns, TransparencyRunsToTheLastNonOpaqueEntry) {
  const auto with_alphas = [](std::vector<std::uint8_t> alphas) {
    std::vector<PaletteEntry> palette;
    for (const auto a : alphas) palette.push_back(PaletteEntry{10, 20, 30, a});
    return palette_to_plte_trns(palette).trns;
  };
  // Only the trailing run of opaque entries is dropped. {255, 0, 255, 255} keeps the entries up to
  // the 0 at index 1, an all-opaque palette gives no tRNS, and a last entry of 254 keeps all
  // three.
  EXPECT_EQ(with_alphas({255, 0, 255, 255}), (Bytes{255, 0}));
  EXPECT_EQ(with_alphas({255, 255, 255}), Bytes{});
  EXPECT_EQ(with_alphas({255, 255, 254}), (Bytes{255, 255, 254}));
  // PLTE carries RGB only, three bytes per entry in palette order, whatever each entry's alpha.
  const auto plte = palette_to_plte_trns({PaletteEntry{1, 2, 3, 0}, PaletteEntry{4, 5, 6, 255}}).plte;
  EXPECT_EQ(plte, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(QuantizeFrames, StillImageOfFewColoursGetsASmallExactPalette) {
  // Two colours, one of them transparent, given as 16 bits a sample: converted to 8-bit RGBA first.
  auto wide = raster::Image::create(6, 4, raster::PixelLayout::Rgba16).value();
  auto s = wide.u16();
  // The left three columns (p % 6 < 3) are opaque full red and the right three are blue with zero
  // alpha. The 16-bit extremes 65535 and 0 should come out as 255 and 0 after conversion.
  for (std::size_t p = 0; p < wide.pixel_count(); ++p) {
    const bool left = p % 6 < 3;
    s[p * 4] = left ? 65535 : 0;
    s[p * 4 + 1] = 0;
    s[p * 4 + 2] = left ? 0 : 65535;
    s[p * 4 + 3] = left ? 65535 : 0;
  }
  std::vector<ImageFrame> frames;
  frames.push_back(ImageFrame{std::move(wide), 0, 1});
  // Frame size 6x4 at quality 100; two colours fit in a depth of 1.
  const auto q = quantize_frames(std::move(frames), 6, 4, 100);
  ASSERT_TRUE(q.ok()) << q.error().full_text();
  EXPECT_EQ(q->bit_depth, 1);
  ASSERT_EQ(q->indices.size(), 1u);
  ASSERT_EQ(q->indices[0].size(), 24u);
  // Pixel 0 lies in the left half and must map to exact opaque red. Pixel 5 lies in the right
  // half, and only its alpha is checked.
  EXPECT_EQ(colour(*q, q->indices[0][0]), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(colour(*q, q->indices[0][5])[3], 0);
}

TEST(QuantizeFrames, AnimationFramesShareOnePalette) {
  const auto red_blue = [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
    return x < 4 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 255, 255};
  };
  const auto green = [](std::uint32_t, std::uint32_t) -> std::array<std::uint8_t, 4> { return {0, 255, 0, 255}; };
  const auto q = quantize_frames(frames_of({rgba8(8, 8, red_blue), rgba8(8, 8, green), rgba8(8, 8, red_blue)}), 8, 8, 90);
  ASSERT_TRUE(q.ok()) << q.error().full_text();
  ASSERT_EQ(q->indices.size(), 3u);
  // At most 12 PLTE bytes means at most four entries, and three colours need depth 2.
  EXPECT_LE(q->plte.size(), 3u * 4);
  EXPECT_EQ(q->bit_depth, 2);
  EXPECT_EQ(colour(*q, q->indices[0][0]), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(colour(*q, q->indices[1][0]), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(colour(*q, q->indices[0][7]), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // The first and third frames have the same pixels, so with one shared palette their index
  // buffers must match exactly.
  EXPECT_EQ(q->indices[0], q->indices[2]);
}

// A soft gradient quantised to a handful of colours: remapped without dithering, each row would run through
// the palette in order, changing index once per band; with full dithering neighbouring pixels alternate
// between the bands' colours. Both the still and the animation path remap with dithering.
TEST(QuantizeFrames, RemappingDithersSoftGradients) {
  // v runs from 64 to 127 across the 256 columns, rising by one every four pixels, and blue is v/2
  // + 40. The result is a slow ramp that a small palette can only band.
  const auto gradient = [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
    const auto v = static_cast<std::uint8_t>(64 + x / 4);
    return {v, v, static_cast<std::uint8_t>(v / 2 + 40), 255};
  };
  // Runs once with one frame and once with two, covering both the still and the animation
  // remapping.
  for (const std::size_t frame_count : {std::size_t{1}, std::size_t{2}}) {
    std::vector<raster::Image> images;
    for (std::size_t i = 0; i < frame_count; ++i) images.push_back(rgba8(256, 8, gradient));
    const auto q = quantize_frames(frames_of(std::move(images)), 256, 8, 30);
    ASSERT_TRUE(q.ok()) << q.error().full_text();
    const std::size_t colours = q->plte.size() / 3;
    ASSERT_LT(colours, 40u) << "the gradient should need only a few colours at quality 30";
    const Bytes& row = q->indices[0];
    std::size_t changes = 0;
    for (std::size_t x = 1; x < 256; ++x)
      if (row[x] != row[x - 1]) ++changes;
    // An undithered row changes index about once per palette colour, so more than twice that many
    // changes shows that neighbouring pixels alternate.
    EXPECT_GT(changes, 2 * colours) << frame_count << " frame(s): " << changes << " index changes for " << colours
                                    << " colours";
  }
}

TEST(QuantizeFrames, Errors) {
  const auto grey = [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    const auto v = static_cast<std::uint8_t>(x * 16 + y);
    return {v, v, v, 255};
  };
  // Quality 0 is accepted, so the valid range includes its lower end.
  EXPECT_TRUE(quantize_frames(frames_of({rgba8(4, 4, grey)}), 4, 4, 0).ok());

  // 101 is one above the highest quality the other tests use successfully (100).
  const auto too_high = quantize_frames(frames_of({rgba8(4, 4, grey)}), 4, 4, 101);
  ASSERT_FALSE(too_high.ok());
  EXPECT_EQ(too_high.error().chain(), std::vector<std::string>{"value out of range"});

  // The second frame is 4x3 while the frames are declared 4x4, so its pixel buffer is short. The
  // libimagequant error is wrapped under its own context message.
  const auto short_buffer = quantize_frames(frames_of({rgba8(4, 4, grey), rgba8(4, 3, grey)}), 4, 4, 80);
  ASSERT_FALSE(short_buffer.ok());
  EXPECT_EQ(short_buffer.error().chain(), (std::vector<std::string>{"Can not create liq_image", "buffer too small"}));

  // No frames at all give their own message rather than a quantiser error.
  const auto empty = quantize_frames({}, 4, 4, 80);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "no image frame decoded");
}

}  // namespace
}  // namespace vostrane::png
