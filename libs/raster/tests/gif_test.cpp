/*
 * Exercises the GIF writer and the NeuQuant palette learner. Frames are built as Rgba8 images by
 * solid and ramp, then written through gif::Writer or gif::write. The output is read back both by
 * ImageMagick's identify and by giflib itself: slurp feeds the bytes to giflib through
 * read_memory, and netscape_repeat digs the loop count out of the first image's extension blocks.
 * The tests cover per-frame delay, disposal, transparency and local palettes, the 65535 size
 * limit, malformed pre-quantised frames, colour accuracy and the palette's nearest-colour lookup.
 */
#include "raster/codecs/gif.hpp"

#include <gif_lib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "test_support.hpp"
#include "codecs/neuquant.hpp"

namespace raster {
namespace {

Image solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  Image image = Image::create(width, height, PixelLayout::Rgba8).value();
  auto s = image.u8();
  // Sample i belongs to channel i % 4, so every pixel gets the same four values.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = rgba[i % 4];
  return image;
}

// A smooth two-dimensional colour ramp: many more colours than a palette holds.
Image ramp(std::uint32_t width, std::uint32_t height) {
  Image image = Image::create(width, height, PixelLayout::Rgba8).value();
  auto s = image.u8();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = s.data() + (std::size_t{y} * width + x) * 4;
      // x runs from 0 to width - 1 and maps onto 0..255; at width 1024, x = 512 gives 512 * 255 /
      // 1023 = 127.
      p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      // Blue falls as red and green rise: red 127 and green 0 give 255 - 63 - 0 = 192.
      p[2] = static_cast<std::uint8_t>(255 - p[0] / 2 - p[1] / 2);
      p[3] = 255;
    }
  }
  return image;
}

struct GifDeleter {
  void operator()(GifFileType* g) const {
    // giflib reports a close error through this out-parameter; a deleter cannot return it, so it
    // is dropped.
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  }
};

struct Reader {
  tavu_shared::ByteView bytes;
  // Read cursor into bytes, advanced by read_memory after each copy.
  std::size_t at = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* r = static_cast<Reader*>(gif->UserData);
  // Copies at most what is left after the cursor, so a read past the end returns a short count,
  // and 0 once everything has been consumed.
  const std::size_t n = std::min(static_cast<std::size_t>(length), r->bytes.size() - r->at);
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

// giflib's own reading of the whole file.
std::unique_ptr<GifFileType, GifDeleter> slurp(const tavu_shared::Bytes& bytes, Reader& reader) {
  // The reader is the caller's storage because giflib keeps its address as user data, which
  // read_memory casts back on every read.
  reader = Reader{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifDeleter> gif(DGifOpen(&reader, read_memory, &error));
  // A failed open and a failed full read both give a null pointer, which the tests assert against.
  if (!gif || DGifSlurp(gif.get()) != GIF_OK) return nullptr;
  return gif;
}

// The loop count of the NETSCAPE2.0 block attached to the first image, or -1.
int netscape_repeat(const GifFileType& gif) {
  const SavedImage& first = gif.SavedImages[0];
  // The loop stops one block short so the data sub-block that follows the application block always
  // exists.
  for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = first.ExtensionBlocks[i];
    if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
      const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
      // Sub-block bytes 1 and 2 hold the count low byte first: a count of 3 is stored as 3, 0.
      return data.Bytes[1] | (data.Bytes[2] << 8);
    }
  }
  return -1;
}

TEST(Gif, FramesCarryDelaysDisposalTransparencyAndRepeat) {
  // Repeat{0} must come back unchanged from netscape_repeat below.
  auto writer = gif::Writer::begin(12, 8, gif::Repeat{0});
  ASSERT_TRUE(writer.ok()) << writer.error().full_text();
  Image with_hole = solid(12, 8, {200, 30, 40, 255});
  for (std::size_t x = 0; x < 4; ++x) with_hole.u8()[x * 4 + 3] = 0;        // first four pixels clear
  with_hole.u8()[5 * 4 + 3] = 1;                                              // faint but visible: opaque
  ASSERT_TRUE(writer->add_frame(with_hole, 0, 0, 10, gif::Disposal::RestoreBackground).ok());
  ASSERT_TRUE(writer->add_frame(solid(12, 8, {0, 0, 255, 255}), 0, 0, 20, gif::Disposal::RestoreBackground).ok());
  ASSERT_TRUE(writer->add_frame(solid(4, 2, {0, 255, 0, 255}), 8, 6, 5, gif::Disposal::Keep).ok());
  // A 4-pixel-wide frame at x = 9 ends at 13, past the 12-pixel screen, so it is refused; the
  // ImageCount of 3 below shows it left no trace.
  EXPECT_FALSE(writer->add_frame(solid(4, 4, {0, 0, 0, 255}), 9, 0, 5, gif::Disposal::Keep).ok());
  auto bytes = writer->finish();
  ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
  ASSERT_GT(bytes->size(), 6u);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "GIF89a");
  // 0x3B is the GIF trailer byte, so finish closed the stream.
  EXPECT_EQ(bytes->back(), 0x3B);

  const test::TempFile file("out.gif", *bytes);
  // identify prints delay, dispose method and page geometry per frame; the third frame shows only
  // its +8+6 offset on the 12x8 screen.
  EXPECT_EQ(test::command_output("identify -format '%T %D %g\\n' '" + file.path().string() + "'"),
            "10 Background 12x8+0+0\n20 Background 12x8+0+0\n5 None 12x8+8+6\n");

  Reader reader;
  const auto gif = slurp(*bytes, reader);
  ASSERT_TRUE(gif);
  ASSERT_EQ(gif->ImageCount, 3);
  EXPECT_EQ(netscape_repeat(*gif), 0);
  GraphicsControlBlock control{};
  ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), 0, &control), GIF_OK);
  // The clear pixels use palette index 255 as the transparent colour, which the raster check below
  // confirms pixel by pixel.
  EXPECT_EQ(control.TransparentColor, 255);
  EXPECT_EQ(control.DelayTime, 10);
  const SavedImage& first = gif->SavedImages[0];
  ASSERT_NE(first.ImageDesc.ColorMap, nullptr);  // a local palette per frame
  for (int x = 0; x < 4; ++x) EXPECT_EQ(first.RasterBits[x], 255);
  // Pixel 5, whose alpha is 1, maps to an opaque palette entry near its own red and green.
  const GifColorType c = first.ImageDesc.ColorMap->Colors[first.RasterBits[5]];
  EXPECT_NEAR(c.Red, 200, 4);
  EXPECT_NEAR(c.Green, 30, 4);
  ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), 1, &control), GIF_OK);
  // The fully opaque second frame gets no transparent index.
  EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
}

TEST(Gif, RepeatIsWrittenOnlyWhenAsked) {
  Reader reader;
  // gif::write makes a single still image with no loop block, so netscape_repeat finds nothing.
  const auto still = gif::write(solid(3, 3, {1, 2, 3, 255})).value();
  auto gif = slurp(still, reader);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->ImageCount, 1);
  EXPECT_EQ(netscape_repeat(*gif), -1);

  // A finite count of 3 must be stored and come back as 3.
  auto writer = gif::Writer::begin(3, 3, gif::Repeat{3});
  ASSERT_TRUE(writer->add_frame(solid(3, 3, {1, 2, 3, 255}), 0, 0, 0, gif::Disposal::RestoreBackground).ok());
  const auto finite = writer->finish().value();
  gif = slurp(finite, reader);
  ASSERT_TRUE(gif);
  EXPECT_EQ(netscape_repeat(*gif), 3);
}

TEST(Gif, ScreenAndFrameSizesAreLimitedTo65535) {
  const std::string message = "The Image's dimensions are either too small or too large";
  // Sizes above 65535 do not fit GIF's 16-bit fields, and a zero width is refused as well; all
  // three give the same message.
  for (const auto& [w, h] : {std::pair{65536u, 10u}, std::pair{10u, 65536u}, std::pair{0u, 5u}}) {
    auto writer = gif::Writer::begin(w, h);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error().message(), message);
  }
  auto writer = gif::Writer::begin(65535, 10);
  ASSERT_TRUE(writer.ok());
  // A ramp at the largest width shows 65535 is accepted all the way through to finish.
  ASSERT_TRUE(writer->add_frame(ramp(65535, 10), 0, 0, 0, gif::Disposal::RestoreBackground).ok());
  const auto bytes = writer->finish();
  ASSERT_TRUE(bytes.ok());
  // Bytes 6 and 7 are the logical screen width, low byte first.
  EXPECT_EQ((*bytes)[6] | ((*bytes)[7] << 8), 65535);
}

// A quantised frame comes from outside the writer, so one whose parts disagree is refused, not read past.
TEST(Gif, MalformedQuantisedFramesAreRefused) {
  // Twelve indices for 4x3 pixels, one per pixel; an opaque solid frame has no transparent entry.
  const auto good = gif::quantise_frame(solid(4, 3, {10, 20, 30, 255}), 1);
  ASSERT_TRUE(good.ok()) << good.error().full_text();
  ASSERT_EQ(good->indices.size(), 12u);
  EXPECT_FALSE(good->transparent_index.has_value());

  gif::QuantisedFrame short_indices = *good;
  // One index fewer than there are pixels.
  short_indices.indices.pop_back();
  gif::QuantisedFrame ragged_palette = *good;
  // One extra byte leaves the palette length no longer a multiple of three.
  ragged_palette.palette.push_back(0);
  gif::QuantisedFrame long_palette = *good;
  // 257 three-byte entries, one more than a GIF palette can hold.
  long_palette.palette.resize(257 * 3);
  for (const auto* frame : {&short_indices, &ragged_palette, &long_palette}) {
    auto writer = gif::Writer::begin(4, 3);
    ASSERT_TRUE(writer.ok());
    const auto added = writer->add_quantised_frame(*frame, 0, 0, 0, gif::Disposal::RestoreBackground);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message(), "GIF error: the quantised frame's palette or pixels are malformed");
  }
}

TEST(Gif, FewColoursSurviveAndRampsStayClose) {
  // Four colours in blocks: the palette must hold each of them closely.
  Image blocks = Image::create(32, 32, PixelLayout::Rgba8).value();
  const std::uint8_t colours[4][3] = {{250, 10, 10}, {10, 240, 20}, {30, 20, 230}, {250, 250, 250}};
  for (std::size_t p = 0; p < blocks.pixel_count(); ++p) {
    // k picks a quadrant: the column half p % 32 / 16 plus twice the row half p / 32 / 16; pixel
    // 48 (x 16, y 1) gets k = 1.
    const std::size_t k = (p % 32 / 16) + 2 * (p / 32 / 16);
    for (std::size_t c = 0; c < 3; ++c) blocks.u8()[p * 4 + c] = colours[k][c];
    blocks.u8()[p * 4 + 3] = 255;
  }
  const test::TempFile block_file("blocks.gif", gif::write(blocks).value());
  // Differences are on a 16-bit scale, so 6 * 257 allows six steps of an 8-bit sample.
  EXPECT_LE(test::max_difference_to_magick(blocks, block_file.path()), 6 * 257);

  // A one-megapixel ramp: the palette spreads over it (mean error per sample stays small).
  const Image big = ramp(1024, 1024);
  const auto start = std::chrono::steady_clock::now();
  const auto bytes = gif::write(big).value();
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The timing is only recorded as a test property, never asserted.
  RecordProperty("one_megapixel_seconds", std::to_string(elapsed));
  const test::TempFile file("ramp.gif", bytes);
  const auto theirs = test::magick_rgba16(file.path());
  const auto ours = test::as_rgba16(big);
  ASSERT_EQ(theirs.size(), ours.size());
  double total = 0;
  // Dividing by 257 turns each 16-bit difference into 8-bit steps, so the bound below is a mean
  // under four steps per sample.
  for (std::size_t i = 0; i < ours.size(); ++i) total += std::abs(int{theirs[i]} - int{ours[i]}) / 257.0;
  EXPECT_LT(total / static_cast<double>(ours.size()), 4.0);
}

TEST(NeuQuant, PaletteSizeAndNearestLookup) {
  // Two colours only: the nearest entry to each is (almost) the colour itself.
  std::vector<std::uint8_t> rgb;
  // Red alternates between 240 and 5 over 1000 pixels while green and blue stay fixed.
  for (int i = 0; i < 1000; ++i) rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i % 2 ? 240 : 5), 100, 60});
  const auto palette = neuquant::Palette::learn(rgb, 255, 1);
  // Asked for 255 entries, the palette holds exactly that many even though the input has two
  // colours.
  ASSERT_EQ(palette.colours().size(), 255u);
  const auto& a = palette.colours()[palette.nearest(240, 100, 60)];
  const auto& b = palette.colours()[palette.nearest(5, 100, 60)];
  EXPECT_NEAR(a.r, 240, 3);
  EXPECT_NEAR(b.r, 5, 3);
  // The lookup agrees with an exhaustive search on distance.
  const auto distance = [](const neuquant::Colour& c, int r, int g, int bl) {
    // Manhattan distance over the three channels.
    return std::abs(c.r - r) + std::abs(c.g - g) + std::abs(c.b - bl);
  };
  for (int v = 0; v < 256; v += 5) {
    // v steps by 5 from 0 to 255, giving 52 probes spread across the colour cube.
    const int r = v, g = (v * 7) % 256, bl = 255 - v;
    int best = 1 << 20;
    for (const auto& c : palette.colours()) best = std::min(best, distance(c, r, g, bl));
    const auto index = palette.nearest(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>(bl));
    // Distances are compared rather than indices, so a lookup that returns any one of several
    // equally near entries still passes.
    EXPECT_EQ(distance(palette.colours()[index], r, g, bl), best);
  }
  // No pixels at all still gives a full palette.
  EXPECT_EQ(neuquant::Palette::learn({}, 256, 1).colours().size(), 256u);
}

}  // namespace
}  // namespace raster
