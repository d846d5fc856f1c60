/*
 * Tests PNGEncoder on decoded images made from fixtures or synthetic patterns, checking the
 * written chunks and the pixels read back. Still images are written as 8-bit truecolour, and the
 * fastest path writes Paeth rows with zlib level 9. Animations are written as APNG, with later
 * frames reduced to their changed rectangle and shared sequence numbers. Palette output, EXIF
 * rewriting, frame errors and log lines are also covered. decoded_of wraps images in a
 * DecodedImage backed by VectorFrames, while inflate, decode_frames and fctls_of take the output
 * apart again for checking.
 */
#include "vostrane/png/encoder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include "logging/log.hpp"
#include "png_test_support.hpp"
#include "raster/convert.hpp"
#include "vostrane/png/decoder.hpp"

namespace vostrane::png {
namespace {

using png_test::be32;
using png_test::Bytes;
using png_test::chunk_types;
using png_test::chunks_of;
using png_test::read_fixture;

// Canvas size comes from the first image, animated is set only for more than one image, and every
// frame gets delay/1.
DecodedImage decoded_of(std::vector<raster::Image> images, std::uint32_t delay = 100, std::uint32_t loop_count = 0) {
  DecodedImage decoded;
  decoded.width = images.front().width();
  decoded.height = images.front().height();
  decoded.loop_count = loop_count;
  decoded.animated = images.size() > 1;
  std::vector<Result<ImageFrame>> frames;
  for (auto& image : images) frames.emplace_back(ImageFrame{std::move(image), delay, 1});
  decoded.frames = std::make_unique<VectorFrames>(std::move(frames));
  return decoded;
}

// A 32x24 RGBA image with a distinct colour at every pixel.
raster::Image pattern(std::uint32_t w = 32, std::uint32_t h = 24) {
  auto image = raster::Image::create(w, h, raster::PixelLayout::Rgba8).value();
  auto s = image.u8();
  for (std::size_t p = 0; p < image.pixel_count(); ++p) {
    // Channel values wrap modulo 256; alpha stays within 128..255, so pixels range from half to
    // fully opaque.
    s[p * 4] = static_cast<std::uint8_t>(p * 7);
    s[p * 4 + 1] = static_cast<std::uint8_t>(p / 3);
    s[p * 4 + 2] = static_cast<std::uint8_t>(255 - p);
    s[p * 4 + 3] = static_cast<std::uint8_t>(128 + p % 128);
  }
  return image;
}

void flip(raster::Image& image, std::uint32_t x, std::uint32_t y) {
  // Inverts only the red byte, so the frame differs from the pattern at exactly this pixel.
  image.u8()[(std::size_t{y} * image.width() + x) * 4] ^= 0xFF;
}

OptimizeOptions fastest() {
  OptimizeOptions options;
  options.fastest = true;
  return options;
}

Bytes inflate(const Bytes& stream) {
  // Output is capped at 1 MiB; anything larger makes uncompress fail and the EXPECT report it.
  Bytes out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

std::vector<ImageFrame> decode_frames(const Bytes& png) {
  auto decoded = PNGDecoder().decode(png, raster::Limits{});
  EXPECT_TRUE(decoded.ok()) << decoded.error().full_text();
  std::vector<ImageFrame> frames;
  if (!decoded.ok()) return frames;
  while (auto item = decoded->frames->next()) {
    EXPECT_TRUE(item->ok()) << item->error().full_text();
    if (!item->ok()) break;
    frames.push_back(std::move(*item).value());
  }
  return frames;
}

// Parses every fcTL in file order; a chunk that does not parse is reported and left out.
std::vector<pngcontainer::FrameControl> fctls_of(const Bytes& png) {
  std::vector<pngcontainer::FrameControl> out;
  for (const auto& c : chunks_of(png)) {
    if (c.type != "fcTL") continue;
    const auto control = pngcontainer::parse_fctl(c.data);
    EXPECT_TRUE(control) << "fcTL of " << c.data.size() << " bytes";
    if (control) out.push_back(*control);
  }
  return out;
}

// Still inputs of every kind come back pixel for pixel at 8 bits, as read by our decoder and by ImageMagick.
TEST(PNGEncoder, StillImagesRoundTripAsEightBitTruecolour) {
  struct Case {
    const char* file;
    std::uint8_t colour_type;
  };
  // The expected IHDR colour types: 6 (RGBA) for both RGBA inputs and 2 (RGB) for the grey file,
  // so grey is written as truecolour.
  const std::vector<Case> cases{{"rgba16.png", 6}, {"palette-trns.png", 6}, {"grey1.png", 2}};
  for (const Case& c : cases) {
    for (const bool quick : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.file << (quick ? " fastest" : " optimised"));
      auto decoded = PNGDecoder().decode(read_fixture(c.file), raster::Limits{});
      ASSERT_TRUE(decoded.ok());
      const auto source = decode_frames(read_fixture(c.file));
      OptimizeOptions options;
      options.fastest = quick;
      const auto png = PNGEncoder().encode(std::move(*decoded), options, raster::Limits{});
      ASSERT_TRUE(png.ok()) << png.error().full_text();
      if (quick) {
        // The colour type is checked on the fastest path only; byte 9 of IHDR data is the colour
        // type.
        EXPECT_EQ(chunks_of(*png)[0].data[9], c.colour_type);
      }
      const auto expected = raster::to_rgba8(source[0].image);
      const auto ours = decode_frames(*png);
      ASSERT_EQ(ours.size(), 1u);
      EXPECT_EQ(raster::to_rgba8(ours[0].image), expected);
      const Bytes magick = png_test::magick_rgba8(*png);
      // ImageMagick must read the same RGBA8 bytes as our own decoder.
      EXPECT_EQ(magick, Bytes(expected.u8().begin(), expected.u8().end()));
    }
  }
}

TEST(PNGEncoder, FastestWritesPaethRowsAtZlibLevelNine) {
  const auto png = PNGEncoder().encode(decoded_of({pattern()}), fastest(), raster::Limits{});
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const Bytes idat = chunks_of(*png)[1].data;
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0xDA);  // the zlib header of level 9
  const Bytes rows = inflate(idat);
  // 24 rows, each a filter byte plus 32 pixels of 4 bytes.
  ASSERT_EQ(rows.size(), 24u * (1 + 32 * 4));
  // Filter type 4 is Paeth.
  for (std::size_t y = 0; y < 24; ++y) EXPECT_EQ(rows[y * (1 + 32 * 4)], 4) << "row " << y;
}

// Every frame written, later ones as changed rectangles, decodes back to the same canvases.
TEST(PNGEncoder, AnimationsRoundTripThroughChangedRectangles) {
  const Bytes file = read_fixture("anim3.apng");  // animation frames read it in place
  const auto source = decode_frames(file);
  auto decoded = PNGDecoder().decode(file, raster::Limits{});
  ASSERT_TRUE(decoded.ok());
  const auto png = PNGEncoder().encode(std::move(*decoded), fastest(), raster::Limits{});
  ASSERT_TRUE(png.ok()) << png.error().full_text();
  // One acTL, an fcTL before IDAT for frame 0, then an fcTL and fdAT pair for each later frame.
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL",
                                                         "fdAT", "IEND"}));
  const auto chunks = chunks_of(*png);
  EXPECT_EQ(be32(chunks[1].data, 0), 3u);  // frames
  // The decoder reported a loop count of 0 for this file, and acTL writes that value back.
  EXPECT_EQ(be32(chunks[1].data, 4), 0u);  // plays: the decoded image's loop count
  const auto controls = fctls_of(*png);
  ASSERT_EQ(controls.size(), 3u);
  // fcTL and fdAT share one sequence counter, and IDAT takes no number: 0, 1, 2, 3, 4 in chunk
  // order.
  EXPECT_EQ(controls[0].sequence, 0u);
  EXPECT_EQ(controls[1].sequence, 1u);
  EXPECT_EQ(be32(chunks[5].data, 0), 2u);  // the fdAT's own sequence number
  EXPECT_EQ(controls[2].sequence, 3u);
  EXPECT_EQ(be32(chunks[7].data, 0), 4u);
  // Frame 1 changed the 2x2 square at (2, 1); frame 2 the row at y 3 and that square again.
  EXPECT_EQ((std::array<std::uint32_t, 4>{controls[1].x, controls[1].y, controls[1].width, controls[1].height}),
            (std::array<std::uint32_t, 4>{2, 1, 2, 2}));
  // The decoder gives 1000/3 and 50/1 for these frames; the fcTL holds 1/3 and 1/20. Both equal
  // the decoder's fraction divided by 1000 and reduced.
  EXPECT_EQ((std::array<std::uint16_t, 2>{controls[1].delay_numerator, controls[1].delay_denominator}),
            (std::array<std::uint16_t, 2>{1, 3}));
  EXPECT_EQ(controls[2].delay_numerator, 1);
  EXPECT_EQ(controls[2].delay_denominator, 20);

  // The optimiser keeps the animation chunks and the pixels, and never grows the file.
  auto again = PNGDecoder().decode(file, raster::Limits{});
  ASSERT_TRUE(again.ok());
  const auto optimised = PNGEncoder().encode(std::move(*again), OptimizeOptions{}, raster::Limits{});
  ASSERT_TRUE(optimised.ok()) << optimised.error().full_text();
  // The optimised encoding must be no larger than the fastest one and must keep all three fcTL
  // chunks.
  EXPECT_LE(optimised->size(), png->size());
  EXPECT_EQ(fctls_of(*optimised).size(), 3u);

  for (const Bytes* output : {&*png, &*optimised}) {
    const auto ours = decode_frames(*output);
    ASSERT_EQ(ours.size(), source.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].image, source[i].image) << "frame " << i;
      // Delays are compared by cross-multiplying, so equal fractions written with different terms
      // still match.
      EXPECT_EQ(ours[i].delay_numerator * source[i].delay_denominator,
                source[i].delay_numerator * ours[i].delay_denominator);
    }
    // ImageMagick reads the default image, which is frame 0.
    EXPECT_EQ(png_test::magick_rgba8(*output), Bytes(source[0].image.u8().begin(), source[0].image.u8().end()));
  }
}

TEST(PNGEncoder, LaterFramesCarryOnlyTheirChangedRectangle) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;
    std::array<std::uint32_t, 4> rect;  // x, y, width, height
  };
  // The rectangle is the bounding box of the changed pixels, and opposite corners span the whole
  // canvas. A frame with no change is still written as a 1x1 rectangle at the origin.
  const std::vector<Case> cases{
      {"one pixel", {{10, 20}}, {10, 20, 1, 1}},
      {"opposite corners", {{0, 0}, {31, 23}}, {0, 0, 32, 24}},
      {"nothing: one unchanged pixel keeps the frame", {}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto second = pattern();
    for (const auto& [x, y] : c.changed) flip(second, x, y);
    const auto first = pattern();
    // The loop count of 3 must reach acTL's plays field.
    const auto png = PNGEncoder().encode(decoded_of({first, second}, 100, 3), fastest(), raster::Limits{});
    ASSERT_TRUE(png.ok()) << png.error().full_text();
    const auto controls = fctls_of(*png);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ((std::array<std::uint32_t, 4>{controls[1].x, controls[1].y, controls[1].width, controls[1].height}),
              c.rect);
    EXPECT_EQ(be32(chunks_of(*png)[1].data, 4), 3u);  // acTL plays
    const auto ours = decode_frames(*png);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours[1].image, second);
    EXPECT_EQ(ours[1].delay_numerator, 100u);
    if (c.rect[2] == 1) {
      // One Paeth row of one pixel: the filter byte and the pixel itself (no neighbours to predict from).
      const auto fdat = chunks_of(*png)[5].data;
      // The fdAT data starts with its 4-byte sequence number; the zlib stream follows.
      const Bytes stream(fdat.begin() + 4, fdat.end());
      // The pixel's offset in the 32-wide source frame.
      const std::size_t at = (std::size_t{c.rect[1]} * 32 + c.rect[0]) * 4;
      const auto s = second.u8();
      EXPECT_EQ(inflate(stream), (Bytes{4, s[at], s[at + 1], s[at + 2], s[at + 3]}));
    }
  }
}

TEST(PNGEncoder, OneFrameMarkedAnimatedIsAPlainPng) {
  auto decoded = decoded_of({pattern()});
  // Marked animated but holding one frame, the output carries no acTL or fcTL.
  decoded.animated = true;
  const auto png = PNGEncoder().encode(std::move(decoded), fastest(), raster::Limits{});
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(PNGEncoder, PaletteOutput) {
  // Twelve colours, one of them transparent, on a 7x5 image: bit depth 4, rows of 4 bytes.
  auto image = raster::Image::create(7, 5, raster::PixelLayout::Rgba8).value();
  auto s = image.u8();
  for (std::size_t p = 0; p < image.pixel_count(); ++p) {
    // k cycles through 0..11, giving the twelve colours; k == 11 is the transparent one.
    const auto k = static_cast<std::uint8_t>(p % 12);
    s[p * 4] = static_cast<std::uint8_t>(k * 20);
    s[p * 4 + 1] = static_cast<std::uint8_t>(255 - k * 20);
    s[p * 4 + 2] = static_cast<std::uint8_t>(k % 2 * 255);
    s[p * 4 + 3] = k == 11 ? 0 : 255;
  }
  for (const bool quick : {true, false}) {
    SCOPED_TRACE(quick ? "fastest" : "optimised");
    OptimizeOptions options;
    options.indexed = true;
    options.quality = 100;
    options.fastest = quick;
    const auto png = PNGEncoder().encode(decoded_of({image}), options, raster::Limits{});
    ASSERT_TRUE(png.ok()) << png.error().full_text();
    if (quick) {
      // The palette and its transparency come before the image data.
      EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
      const auto chunks = chunks_of(*png);
      EXPECT_EQ(chunks[0].data[8], 4);  // bit depth
      EXPECT_EQ(chunks[0].data[9], 3);  // indexed
      const Bytes rows = inflate(chunks[3].data);
      // 5 rows of a filter byte plus 4 bytes: 7 pixels at 4 bits is 28 bits, rounded up to 4
      // bytes.
      EXPECT_EQ(rows.size(), 5u * (1 + 4));
    }
    // A transparent pixel's colour is free; every other pixel must come back exactly.
    const Bytes magick = png_test::magick_rgba8(*png);
    ASSERT_EQ(magick.size(), s.size());
    for (std::size_t p = 0; p < image.pixel_count(); ++p) {
      if (s[p * 4 + 3] == 0) {
        EXPECT_EQ(magick[p * 4 + 3], 0) << p;
      } else {
        EXPECT_EQ(Bytes(magick.begin() + static_cast<std::ptrdiff_t>(p * 4), magick.begin() + static_cast<std::ptrdiff_t>(p * 4 + 4)),
                  Bytes(s.begin() + static_cast<std::ptrdiff_t>(p * 4), s.begin() + static_cast<std::ptrdiff_t>(p * 4 + 4)))
            << p;
      }
    }
  }
}

// More colours than a palette holds: the quantiser has to meet the quality asked for, and the result must
// still look like the source to an independent decoder.
TEST(PNGEncoder, PaletteOutputOfAGradientStaysClose) {
  // An RGB gradient over 64x64 with far more distinct colours than a palette holds, so the
  // quantiser has to approximate.
  auto image = raster::Image::create(64, 64, raster::PixelLayout::Rgb8).value();
  auto s = image.u8();
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::size_t at = (std::size_t{y} * 64 + x) * 3;
      s[at] = static_cast<std::uint8_t>(x * 4);
      s[at + 1] = static_cast<std::uint8_t>(y * 4);
      s[at + 2] = static_cast<std::uint8_t>((x + y) * 2);
    }
  }
  OptimizeOptions options;
  options.indexed = true;
  options.quality = 90;
  const auto png = PNGEncoder().encode(decoded_of({image}), options, raster::Limits{});
  ASSERT_TRUE(png.ok()) << png.error().full_text();
  const Bytes magick = png_test::magick_rgba8(*png);
  ASSERT_EQ(magick.size(), 64u * 64 * 4);
  double total = 0;
  for (std::size_t p = 0; p < 64 * 64; ++p) {
    for (std::size_t c = 0; c < 3; ++c) total += std::abs(int{magick[p * 4 + c]} - int{s[p * 3 + c]});
  }
  // The mean absolute error per channel, over all 64 * 64 * 3 samples, must stay below 6.
  EXPECT_LT(total / (64 * 64 * 3), 6.0);  // dithering noise: about 3.5 here
}

TEST(PNGEncoder, OpaquePaletteKeepsAnEmptyTransparencyChunk) {
  auto image = raster::Image::create(4, 4, raster::PixelLayout::Rgb8).value();
  // i steps by 3 through the red bytes, and i % 2 alternates, so red is 0 or 200: exactly two
  // colours.
  for (std::size_t i = 0; i < image.u8().size(); i += 3) image.u8()[i] = static_cast<std::uint8_t>(i % 2 * 200);
  OptimizeOptions options = fastest();
  options.indexed = true;
  const auto png = PNGEncoder().encode(decoded_of({image}), options, raster::Limits{});
  ASSERT_TRUE(png.ok());
  const auto chunks = chunks_of(*png);
  ASSERT_EQ(chunks[2].type, "tRNS");
  // With no transparent colour the tRNS chunk is still written, with no data.
  EXPECT_TRUE(chunks[2].data.empty());
  EXPECT_EQ(chunks[0].data[8], 1);  // two colours: one bit a pixel
}

TEST(PNGEncoder, PaletteAnimationFramesShareThePalette) {
  auto second = pattern(8, 6);
  flip(second, 3, 2);
  OptimizeOptions options = fastest();
  options.indexed = true;
  options.quality = 100;
  const auto png = PNGEncoder().encode(decoded_of({pattern(8, 6), second, second}), options, raster::Limits{});
  ASSERT_TRUE(png.ok()) << png.error().full_text();
  // A single PLTE and tRNS pair comes before the first fcTL, and every frame indexes into it.
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "acTL", "PLTE", "tRNS", "fcTL", "IDAT", "fcTL",
                                                         "fdAT", "fcTL", "fdAT", "IEND"}));
  EXPECT_EQ(decode_frames(*png).size(), 3u);
}

TEST(PNGEncoder, ExifIsRewrittenForTheOutputOrLeftOut) {
  // Big-endian TIFF block: IFD0 with ImageWidth (LONG) 999 and no next IFD.
  const Bytes block{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0, 0, 4, 0, 0, 0, 1, 0, 0, 3, 0xE7, 0, 0, 0, 0};
  const auto exif_chunk = [](const Bytes& png) -> std::optional<Bytes> {
    for (const auto& c : chunks_of(png)) {
      if (c.type == "eXIf") return c.data;
    }
    return std::nullopt;
  };
  const auto encode = [&](std::optional<Bytes> exif, std::optional<bool> preserve, bool quick = true) {
    auto decoded = decoded_of({pattern()});
    decoded.exif = std::move(exif);
    OptimizeOptions options;
    options.fastest = quick;
    options.preserve_metadata = preserve;
    auto png = PNGEncoder().encode(std::move(decoded), options, raster::Limits{});
    EXPECT_TRUE(png.ok());
    return png.ok() ? *png : Bytes{};
  };

  // With preserve_metadata unset, the EXIF is kept and written right after IHDR.
  const Bytes kept = encode(block, std::nullopt);
  EXPECT_EQ(chunk_types(kept)[1], "eXIf");
  Bytes patched = block;
  // Bytes 20 and 21 are the low half of the big-endian ImageWidth value, changed from 999 to 32,
  // the output width.
  patched[20] = 0;
  patched[21] = 32;  // the output width
  EXPECT_EQ(exif_chunk(kept), patched);

  // false drops the EXIF; true keeps it on both the fastest and the optimised path.
  EXPECT_FALSE(exif_chunk(encode(block, false)).has_value());
  EXPECT_EQ(exif_chunk(encode(block, true)), patched);
  EXPECT_EQ(exif_chunk(encode(block, true, false)), patched) << "the optimiser keeps eXIf";
  // Bytes that are not a TIFF block are dropped, while a bare "Exif\0\0" prefix gives an empty
  // eXIf chunk.
  EXPECT_FALSE(exif_chunk(encode(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, true)).has_value());
  EXPECT_EQ(exif_chunk(encode(Bytes{'E', 'x', 'i', 'f', 0, 0}, true)), Bytes{});
}

TEST(PNGEncoder, FailsWithoutFramesAndPassesFrameErrorsOn) {
  // Both the RGBA and the indexed encoder must fail the same way.
  for (const bool indexed : {false, true}) {
    OptimizeOptions options = fastest();
    options.indexed = indexed;
    DecodedImage empty;
    empty.width = 4;
    empty.height = 4;
    empty.frames = std::make_unique<VectorFrames>(std::vector<Result<ImageFrame>>{});
    const auto none = PNGEncoder().encode(std::move(empty), options, raster::Limits{});
    ASSERT_FALSE(none.ok());
    // A sequence with no frames at all fails with this message.
    EXPECT_EQ(none.error().message(), "no image frame decoded");

    DecodedImage broken = decoded_of({pattern()});
    std::vector<Result<ImageFrame>> items;
    items.emplace_back(ImageFrame{pattern(), 100, 1});
    items.emplace_back(Error("frame 2 is damaged"));
    broken.frames = std::make_unique<VectorFrames>(std::move(items));
    const auto failed = PNGEncoder().encode(std::move(broken), options, raster::Limits{});
    ASSERT_FALSE(failed.ok());
    // The frame's own error is passed on unchanged as the encode error.
    EXPECT_EQ(failed.error().message(), "frame 2 is damaged");
  }
}

TEST(PNGEncoder, LogsItsSteps) {
  std::vector<std::string> lines;
  // Encoder lines are at debug level, so the maximum level is raised and only the encoder's own
  // target is captured.
  logging::set_max_level(logging::Level::Debug);
  logging::set_sinks({[&](const logging::Record& r) {
    if (r.target == "vostrane::png::encoder") lines.emplace_back(r.message);
  }});
  OptimizeOptions options = fastest();
  ASSERT_TRUE(PNGEncoder().encode(decoded_of({pattern()}), options, raster::Limits{}).ok());
  options.indexed = true;
  ASSERT_TRUE(PNGEncoder().encode(decoded_of({pattern()}), options, raster::Limits{}).ok());
  // Puts back stderr output and the Warn level for the tests that follow.
  logging::set_sinks({logging::write_to_stderr});
  logging::set_max_level(logging::Level::Warn);
  // Each encode logs which encoder it chose, then the start of the PNG optimisation step.
  EXPECT_EQ(lines, (std::vector<std::string>{"use rgba encoder", "PNG encoded, start pngopt...", "use indexes encoder",
                                             "PNG encoded, start pngopt..."}));
}

}  // namespace
}  // namespace vostrane::png
