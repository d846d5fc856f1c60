// The JPEG XL codec on real files: fixtures written by cjxl, small files written here through libjxl's own
// encoder for the sample formats cjxl cannot be asked for, and djxl as the independent reader of our output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <cstring>
#include <set>

#include <fmt/format.h>

#include "jxl/encoder_status.hpp"
#include "raster/codecs.hpp"
#include "test_files.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/jxl/content.hpp"
#include "vostrane/jxl/decoder.hpp"
#include "vostrane/jxl/encoder.hpp"
#include "vostrane/lib.hpp"
#include "vostrane/png/decoder.hpp"

namespace {

using raster::PixelLayout;
using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using vostrane::jxl::jxl_distance;
using vostrane::jxl::JxlDecoder;
using vostrane::jxl::JxlEncoder;
using namespace vostrane::test;

// How the test files below are stored in a JPEG XL: the basic info's sample description and the pixel
// format handed to libjxl.
struct SampleFormat {
  std::uint32_t bits = 8;
  std::uint32_t exponent_bits = 0;
  std::uint32_t colour_channels = 3;
  bool alpha = false;
  JxlDataType input_type = JXL_TYPE_UINT8;
};

// A lossless JPEG XL of `frames` (each width x height pixels in the input type, interleaved), written with
// libjxl directly. Several frames make an animation; `orientation` goes into the basic info.
Bytes write_jxl(const SampleFormat& format, std::uint32_t width, std::uint32_t height,
                const std::vector<std::vector<std::uint8_t>>& frames, JxlOrientation orientation = JXL_ORIENT_IDENTITY) {
  auto encoder = JxlEncoderMake(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.bits_per_sample = format.bits;
  info.exponent_bits_per_sample = format.exponent_bits;
  info.num_color_channels = format.colour_channels;
  info.uses_original_profile = JXL_TRUE;
  info.orientation = orientation;
  if (format.alpha) {
    info.num_extra_channels = 1;
    info.alpha_bits = format.bits;
    info.alpha_exponent_bits = format.exponent_bits;
  }
  if (frames.size() > 1) {
    info.have_animation = JXL_TRUE;
    info.animation.tps_numerator = 1000;
    info.animation.tps_denominator = 1;
  }
  EXPECT_EQ(JxlEncoderSetBasicInfo(encoder.get(), &info), JXL_ENC_SUCCESS);
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, format.colour_channels == 1 ? JXL_TRUE : JXL_FALSE);
  EXPECT_EQ(JxlEncoderSetColorEncoding(encoder.get(), &colour), JXL_ENC_SUCCESS);
  auto* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  const JxlPixelFormat pixel_format{format.colour_channels + (format.alpha ? 1 : 0), format.input_type,
                                    JXL_NATIVE_ENDIAN, 0};
  for (const auto& frame : frames) {
    if (frames.size() > 1) {
      JxlFrameHeader header;
      JxlEncoderInitFrameHeader(&header);
      header.duration = 100;
      EXPECT_EQ(JxlEncoderSetFrameHeader(settings, &header), JXL_ENC_SUCCESS);
    }
    EXPECT_EQ(JxlEncoderAddImageFrame(settings, &pixel_format, frame.data(), frame.size()), JXL_ENC_SUCCESS);
  }
  JxlEncoderCloseInput(encoder.get());
  Bytes out(1 << 16);
  std::uint8_t* next = out.data();
  std::size_t available = out.size();
  EXPECT_EQ(JxlEncoderProcessOutput(encoder.get(), &next, &available), JXL_ENC_SUCCESS);
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

template <typename T>
std::vector<std::uint8_t> as_bytes(const std::vector<T>& values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

raster::Image decode_one(const Bytes& jxl) {
  auto decoded = decode_or_fail(JxlDecoder{}, jxl);
  if (!decoded.frames) return {};
  EXPECT_FALSE(decoded.animated);
  EXPECT_EQ(decoded.loop_count, 0u);
  EXPECT_FALSE(decoded.exif);
  auto frames = drain(decoded);
  EXPECT_EQ(frames.size(), 1u);
  if (frames.empty()) return {};
  EXPECT_EQ(frames[0].delay_numerator, 0u);
  EXPECT_EQ(frames[0].delay_denominator, 1u);
  EXPECT_EQ(decoded.width, frames[0].image.width());
  return std::move(frames[0].image);
}

// djxl's decoding of `jxl` as 8-bit RGBA samples (through ImageMagick from its PNG), and its "WIDTHxHEIGHT".
std::string djxl_rgba(const Bytes& jxl, std::string* size = nullptr) {
  const TempFile file("in.jxl", jxl);
  const auto png = file.dir() / "out.png";
  const auto result = run("djxl '" + file.path().string() + "' '" + png.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  if (size) *size = tool_output("identify -format '%wx%h' '" + png.string() + "'");
  return tool_output("convert '" + png.string() + "' -alpha on -depth 8 rgba:-");
}


TEST(JxlDecoder, SampleFormatsPickTheirLayout) {
  // 2 x 1 pixels each, lossless, so every sample comes back as written.
  const std::vector<std::uint16_t> rgba16{0, 1000, 65535, 32768, 65535, 0, 12345, 0};
  auto image = decode_one(write_jxl({16, 0, 3, true, JXL_TYPE_UINT16}, 2, 1, {as_bytes(rgba16)}));
  EXPECT_EQ(image.layout(), PixelLayout::Rgba16);
  EXPECT_THAT(image.u16(), ::testing::ElementsAreArray(rgba16));

  const std::vector<float> rgb32{0.0F, 0.25F, 1.0F, 0.5F, 0.75F, 0.125F};
  image = decode_one(write_jxl({32, 8, 3, false, JXL_TYPE_FLOAT}, 2, 1, {as_bytes(rgb32)}));
  EXPECT_EQ(image.layout(), PixelLayout::Rgb32F);
  EXPECT_THAT(image.f32(), ::testing::ElementsAreArray(rgb32));

  const std::vector<std::uint8_t> grey_alpha{10, 255, 200, 0};
  image = decode_one(write_jxl({8, 0, 1, true, JXL_TYPE_UINT8}, 2, 1, {grey_alpha}));
  EXPECT_EQ(image.layout(), PixelLayout::La8);
  EXPECT_THAT(image.u8(), ::testing::ElementsAreArray(grey_alpha));

  // 10-bit samples come back on the 16-bit scale libjxl gives them.
  const std::vector<std::uint16_t> grey10{0, 65535};
  image = decode_one(write_jxl({10, 0, 1, false, JXL_TYPE_UINT16}, 2, 1, {as_bytes(grey10)}));
  EXPECT_EQ(image.layout(), PixelLayout::L16);
  EXPECT_THAT(image.u16(), ::testing::ElementsAre(0, 65535));
}

TEST(JxlDecoder, HalfFloatsAndFloatGreyAreRefused) {
  const std::vector<float> grey{0.5F, 1.0F};
  const std::vector<std::uint16_t> half_rgb{0x3800, 0x3c00, 0, 0x3800, 0x3c00, 0};  // 0.5, 1, 0
  for (const auto& jxl : {write_jxl({32, 8, 1, false, JXL_TYPE_FLOAT}, 2, 1, {as_bytes(grey)}),
                          write_jxl({16, 5, 3, false, JXL_TYPE_FLOAT16}, 2, 1, {as_bytes(half_rgb)})}) {
    auto decoded = JxlDecoder{}.decode(jxl, raster::Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message(), "no image or unsupported jxl data type");
  }
}

TEST(JxlDecoder, AnAnimationGivesItsLastFrame) {
  const std::vector<std::uint8_t> red{255, 0, 0}, blue{0, 0, 255};
  auto image = decode_one(write_jxl({8, 0, 3, false, JXL_TYPE_UINT8}, 1, 1, {red, blue}));
  EXPECT_THAT(image.u8(), ::testing::ElementsAreArray(blue));
}

// The picture of a still in `format`, read by our own decoder.
raster::Image read_still(ImageFormat format, const Bytes& bytes) {
  auto frame = vostrane::first_frame(decode_or_fail(*vostrane::decoder_for(format), bytes));
  EXPECT_TRUE(frame.ok()) << frame.error().full_text();
  return frame.ok() ? std::move(frame).value() : raster::Image{};
}

// djxl's last frame of `jxl`: it writes an animation as an APNG of every frame composed, which our PNG
// decoder reads one frame at a time.
raster::Image djxl_last_frame(const Bytes& jxl) {
  const TempFile file("in.jxl", jxl);
  const auto png = file.dir() / "out.png";
  const auto result = run("djxl '" + file.path().string() + "' '" + png.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  // The decoder reads its frames lazily from these bytes: they must outlive the draining.
  const Bytes apng_bytes = read_file(png);
  auto apng = decode_or_fail(vostrane::png::PNGDecoder{}, apng_bytes);
  raster::Image last;
  while (true) {
    auto frame = vostrane::next_frame(apng);
    EXPECT_TRUE(frame.ok()) << frame.error().full_text();
    if (!frame.ok() || !*frame) return last;
    last = std::move((*frame)->image);
  }
}

// A black canvas and 1x1 frames drawn onto it, each a layer libjxl composes onto the whole canvas:
// `python3 make_frames_apng.py OUT SIDE FRAMES` in data/jxl, then `cjxl -d 0 OUT FILE`.
constexpr const char* kTenFramesOn5000 = "jxl/ten-1x1-frames-on-5000.jxl";
constexpr const char* k999FramesOn2000 = "jxl/999-1x1-frames-on-2000.jxl";
constexpr const char* kThirtyFramesOn1000 = "jxl/30-1x1-frames-on-1000.jxl";

TEST(JxlDecoder, AnAnimationOfLayersGivesItsLastFrameAsDjxlComposesIt) {
  // jxl/anim3.jxl: `cjxl -d 0 png/anim3.apng`, three frames of which two cover part of the canvas and are
  // drawn onto the ones before; the frame headers are read before the frames are composed.
  for (const char* name : {"jxl/anim3.jxl", kThirtyFramesOn1000}) {
    const Bytes jxl = read_fixture(name);
    const auto image = decode_one(jxl);
    EXPECT_EQ(sample_bytes(raster::to_rgba8(image)), sample_bytes(raster::to_rgba8(djxl_last_frame(jxl)))) << name;
  }
}

// `python3 make_boxes_apng.py OUT 1000 900 200 16` in data/jxl, then `cjxl -d 1 -e 3 OUT FILE`: a textured
// canvas and 199 frames each drawing a 16x16 box over it. Its 200 frames of 1000x900 pixels together pass
// the memory limit; libjxl composes them one after the other, holding a few frames at a time.
constexpr const char* kBoxesAnimation = "jxl/200-boxes-on-1000x900.jxl";

TEST(JxlPipeline, AnAnimationOfManyFramesConvertsToItsLastFrameAsDjxlComposesIt) {
  const Bytes jxl = read_fixture(kBoxesAnimation);
  const std::string last = sample_bytes(raster::to_rgb8(djxl_last_frame(jxl)));
  const auto header = vostrane::jxl::read_header(jxl, raster::Limits{});
  ASSERT_TRUE(header.ok()) << header.error().full_text();
  EXPECT_EQ(header->decoding_bytes, 1000u * 900u * 48u) << "what libjxl holds while it composes";

  const auto png = vostrane::optimize_buffer(jxl, ImageFormat::Png, std::nullopt, "t", raster::Limits{});
  ASSERT_TRUE(png.ok()) << png.error().full_text();
  EXPECT_EQ(sample_bytes(raster::to_rgb8(read_still(ImageFormat::Png, png->data))), last);

  OptimizeOptions options;
  options.quality = 95;
  const auto jpeg = vostrane::optimize_buffer(jxl, ImageFormat::Jpeg, options, "t", raster::Limits{});
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().full_text();
  const std::string ours = sample_bytes(raster::to_rgb8(read_still(ImageFormat::Jpeg, jpeg->data)));
  ASSERT_EQ(ours.size(), last.size());
  std::uint64_t total_error = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    total_error += static_cast<std::uint64_t>(std::abs(int{static_cast<std::uint8_t>(ours[i])} -
                                                       int{static_cast<std::uint8_t>(last[i])}));
  }
  EXPECT_LE(total_error, ours.size() * 2) << "a mean error of 2 at most";
  // The last frame's own box: 16x16 at (619, 509), drawn over the frames before.
  int worst = 0;
  for (std::size_t y = 511; y < 523; ++y) {
    const std::size_t row = (y * 1000 + 621) * 3;
    worst = std::max(worst, max_sample_error(std::string_view(ours).substr(row, 12 * 3),
                                             std::string_view(last).substr(row, 12 * 3)));
  }
  EXPECT_LE(worst, 8);
}

TEST(JxlDecoder, AnimationsComposingTooMuchAreRefusedFromTheirHeadersWithOneLimitError) {
  struct Case {
    const char* file;
    raster::Limits limits;
    const char* message;
  };
  const Case cases[] = {
      // 4 billion pixels to compose, for a 27 KB file.
      {k999FramesOn2000, raster::Limits{},
       "Limit error: the JPEG XL animation composes 999 frames of 2000x2000 pixels to reach its last one, more "
       "than the 2500000000 pixels of composing allowed"},
      // Only ten frames, but libjxl would hold 48 bytes a pixel of the canvas to compose them.
      {kTenFramesOn5000, raster::Limits{},
       "Limit error: the JPEG XL animation of 5000x5000 pixels needs 1275000000 bytes while libjxl composes its "
       "frames, more than the 536870912 bytes allowed"},
      {kThirtyFramesOn1000, raster::Limits{std::nullopt, std::nullopt, 32u << 20},
       "Limit error: the JPEG XL animation of 1000x1000 pixels needs 51000000 bytes while libjxl composes its "
       "frames, more than the 33554432 bytes allowed"},
      // A caller may bound the work tighter: 30 million pixels to compose against 29 million.
      {kThirtyFramesOn1000, raster::Limits{std::nullopt, std::nullopt, 512u << 20, 29'000'000},
       "Limit error: the JPEG XL animation composes 30 frames of 1000x1000 pixels to reach its last one, more "
       "than the 29000000 pixels of composing allowed"},
  };
  for (const auto& c : cases) {
    const Bytes jxl = read_fixture(c.file);
    // The header read refuses too, so that a job is refused before it waits for memory.
    const auto header = vostrane::jxl::read_header(jxl, c.limits);
    ASSERT_FALSE(header.ok()) << c.file;
    EXPECT_EQ(header.error().full_text(), c.message);
    const auto decoded = JxlDecoder{}.decode(jxl, c.limits);
    ASSERT_FALSE(decoded.ok()) << c.file;
    EXPECT_EQ(decoded.error().full_text(), c.message);
  }
  // Within the default limits the thirty frames compose as djxl composes them (above).
  EXPECT_TRUE(vostrane::jxl::read_header(read_fixture(kThirtyFramesOn1000), raster::Limits{}).ok());
}

TEST(JxlDecoder, AThousandFramesOf1080pOr250Of4kAreLetThrough) {
  // 1x1 frames on a black canvas, as above: each composed onto the whole canvas, like any frame.
  const struct {
    const char* file;
    std::uint32_t width, height;
  } cases[] = {{"jxl/1000-1x1-frames-on-1920x1080.jxl", 1920, 1080},
               {"jxl/250-1x1-frames-on-3840x2160.jxl", 3840, 2160}};
  for (const auto& c : cases) {
    const auto header = vostrane::jxl::read_header(read_fixture(c.file), raster::Limits{});
    ASSERT_TRUE(header.ok()) << c.file << ": " << header.error().full_text();
    EXPECT_EQ(header->size, (tavu_shared::types::Size{c.width, c.height})) << c.file;
    EXPECT_EQ(header->decoding_bytes, std::uint64_t{c.width} * c.height * 48) << c.file;
  }
}

TEST(JxlDecoder, OrientationIsAppliedToSizeAndPixels) {
  // 3 x 1, rotated 90 degrees clockwise for display: 1 x 3, first pixel on top.
  const std::vector<std::uint8_t> row{10, 20, 30};
  auto image = decode_one(write_jxl({8, 0, 1, false, JXL_TYPE_UINT8}, 3, 1, {row}, JXL_ORIENT_ROTATE_90_CW));
  EXPECT_EQ(image.width(), 1u);
  EXPECT_EQ(image.height(), 3u);
  EXPECT_THAT(image.u8(), ::testing::ElementsAre(10, 20, 30));
}

TEST(JxlDecoder, ReadsCjxlFilesAsDjxlDoes) {
  for (const char* name : {"tiny.jxl", "tiny-container.jxl"}) {
    const Bytes jxl = read_fixture(name);
    const auto image = decode_one(jxl);
    EXPECT_EQ(image.layout(), PixelLayout::Rgb8) << name;
    EXPECT_EQ(sample_bytes(raster::to_rgba8(image)), djxl_rgba(jxl)) << name;
  }
}

TEST(JxlDecoder, RefusesBrokenInput) {
  const Bytes jxl = read_fixture("tiny.jxl");
  struct Case {
    const char* what;
    Bytes input;
    const char* message;
  };
  const Case cases[] = {
      {"no signature", Bytes{'n', 'o', 'p', 'e'}, "not a JPEG XL codestream or container"},
      {"empty", Bytes{}, "not a JPEG XL codestream or container"},
      {"truncated", Bytes(jxl.begin(), jxl.begin() + static_cast<std::ptrdiff_t>(jxl.size() / 2)),
       "JPEG XL data could not be decoded"},  // libjxl 0.7 reports closed, short input as an error
  };
  for (const auto& c : cases) {
    auto decoded = JxlDecoder{}.decode(c.input, raster::Limits{});
    ASSERT_FALSE(decoded.ok()) << c.what;
    EXPECT_EQ(decoded.error().message(), c.message) << c.what;
  }
}

TEST(JxlEncoder, DistanceFollowsTheQuality) {
  const std::pair<std::uint8_t, float> cases[] = {{0, 25.0F},  {29, 6.5076675F}, {30, 6.4F}, {65, 3.25F},
                                                  {90, 1.0F},  {95, 0.55F},      {99, 0.19F}, {100, 0.19F}};
  for (const auto& [quality, distance] : cases) EXPECT_FLOAT_EQ(jxl_distance(quality), distance) << int{quality};
  EXPECT_NEAR(jxl_distance(20), 9.0667F, 1e-4F);
}

Bytes encode(raster::Image image, const OptimizeOptions& options) {
  auto encoded = JxlEncoder{}.encode(vostrane::single_frame_image(std::move(image)), options, raster::Limits{});
  EXPECT_TRUE(encoded.ok()) << encoded.error().full_text();
  return encoded.ok() ? *encoded : Bytes{};
}

TEST(JxlEncoder, LosslessGivesBackEveryPixel) {
  OptimizeOptions options;
  options.lossless = true;
  options.quality = 100;
  for (const auto layout : {PixelLayout::Rgba8, PixelLayout::Rgb8}) {
    const auto original = patterned_image(layout, 13, 7);
    const Bytes jxl = encode(original, options);
    ASSERT_GE(jxl.size(), 2u);
    EXPECT_EQ(jxl[0], 0xFF);  // a bare codestream
    EXPECT_EQ(jxl[1], 0x0A);
    EXPECT_EQ(decode_one(jxl), original);
    std::string size;
    EXPECT_EQ(djxl_rgba(jxl, &size), sample_bytes(raster::to_rgba8(original)));
    EXPECT_EQ(size, "13x7");
  }
}

TEST(JxlEncoder, OtherLayoutsAreWrittenAs8BitRgbOrRgba) {
  if (!conversions_available()) GTEST_SKIP() << "layout conversions are missing";
  OptimizeOptions options;
  options.quality = 84;
  const std::pair<PixelLayout, PixelLayout> cases[] = {
      {PixelLayout::L16, PixelLayout::Rgb8},       {PixelLayout::Rgb32F, PixelLayout::Rgb8},
      {PixelLayout::La8, PixelLayout::Rgba8},      {PixelLayout::Rgba16, PixelLayout::Rgba8}};
  for (const auto& [input, written] : cases) {
    const auto jxl = encode(patterned_image(input, 9, 5), options);
    const auto image = decode_one(jxl);
    EXPECT_EQ(image.layout(), written) << raster::layout_name(input);
    EXPECT_EQ(image.width(), 9u);
    EXPECT_EQ(image.height(), 5u);
  }
}

TEST(JxlEncoder, LowerQualityWritesFewerBytes) {
  auto big = raster::Image::create(64, 64, PixelLayout::Rgb8);
  auto pixels = big->u8();
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * i % 251);
  OptimizeOptions high;
  high.quality = 95;
  OptimizeOptions low;
  low.quality = 20;
  EXPECT_LT(encode(*big, low).size(), encode(*big, high).size());
}

TEST(JxlEncoder, EveryErrorKindHasATextOfItsOwn) {
  const JxlEncoderError kinds[] = {JXL_ENC_ERR_GENERIC,   JXL_ENC_ERR_OOM,           JXL_ENC_ERR_JBRD,
                                   JXL_ENC_ERR_BAD_INPUT, JXL_ENC_ERR_NOT_SUPPORTED, JXL_ENC_ERR_API_USAGE,
                                   JXL_ENC_ERR_OK,        static_cast<JxlEncoderError>(0x55)};
  std::set<std::string> texts;
  for (const auto kind : kinds) texts.insert(vostrane::jxl::encoder_error(kind).message());
  EXPECT_EQ(texts.size(), std::size(kinds));
  EXPECT_EQ(vostrane::jxl::encoder_error(static_cast<JxlEncoderError>(0x55)).message(),
            "JPEG XL encoder failed with an error of unknown kind 85");
}

TEST(JxlPipeline, PngToJxlAndBack) {
  OptimizeOptions options;
  options.quality = 75;
  auto jxl = vostrane::optimize_buffer(read_fixture("tiny.png"), ImageFormat::Jxl, options, "x");
  ASSERT_TRUE(jxl.ok()) << jxl.error().full_text();
  auto png = vostrane::optimize_buffer(jxl->data, ImageFormat::Png, options, "y");
  ASSERT_TRUE(png.ok()) << png.error().full_text();
  EXPECT_EQ(png->source_size, (tavu_shared::types::Size{4, 4}));
  EXPECT_EQ(identify(png->data, "out.png", "%wx%h"), "4x4");
}

// A page of "text": rows of small black glyphs (a few 3 x 5 shapes, repeated) on white, with a margin.
raster::Image text_page(std::uint32_t width, std::uint32_t height) {
  auto page = raster::Image::create(width, height, PixelLayout::Rgb8);
  auto samples = page->u8();
  std::fill(samples.begin(), samples.end(), std::uint8_t{255});
  const std::uint16_t glyphs[] = {0x7B6F, 0x2C97, 0x73E7, 0x5BED};  // 15 bits each, row by row
  for (std::uint32_t top = 8; top + 5 + 8 <= height; top += 10) {
    for (std::uint32_t left = 8; left + 3 + 8 <= width; left += 5) {
      const std::uint16_t glyph = glyphs[(left / 5 + top / 10) % 4];
      for (std::uint32_t bit = 0; bit < 15; ++bit) {
        if ((glyph >> bit & 1) == 0) continue;
        const std::size_t at = (std::size_t{top + bit / 3} * width + left + bit % 3) * 3;
        std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(at), 3, std::uint8_t{0});
      }
    }
  }
  return std::move(page).value();
}

raster::Image photo_fixture() {
  auto decoded = decode_or_fail(*vostrane::decoder_for(ImageFormat::Jpeg), read_fixture("photo.jpg"));
  auto frame = vostrane::first_frame(std::move(decoded));
  EXPECT_TRUE(frame.ok());
  return raster::to_rgb8_or_rgba8(std::move(frame).value());
}

TEST(JxlContent, FlatBackgroundsMakeTextOrGraphicsAndAPhotoHasNone) {
  using vostrane::JxlContent;
  auto white = raster::Image::create(64, 64, PixelLayout::Rgba8);
  std::fill(white->u8().begin(), white->u8().end(), std::uint8_t{255});
  const struct {
    const char* name;
    raster::Image image;
    JxlContent content;
  } cases[] = {
      {"text", text_page(160, 120), JxlContent::TextOrGraphics},
      {"photo", photo_fixture(), JxlContent::Photo},
      {"gradient", patterned_image(PixelLayout::Rgb8, 64, 64), JxlContent::Photo},
      // Smaller than a block: nothing to measure, nothing for the search to find.
      {"3x3", text_page(3, 3), JxlContent::Photo},
      // Whatever its colour, an image with alpha keeps the search.
      {"alpha", std::move(white).value(), JxlContent::TextOrGraphics},
  };
  for (const auto& c : cases) EXPECT_EQ(vostrane::jxl::estimate_content(c.image), c.content) << c.name;

  // The photo fixture turns into graphics only once a flat band covers more than a tenth of its blocks.
  for (const std::uint32_t rows : {4u, 12u}) {
    raster::Image photo = photo_fixture();
    auto samples = photo.u8();
    std::fill_n(samples.begin(), std::size_t{rows} * photo.width() * 3, std::uint8_t{200});
    const auto share = vostrane::jxl::flat_share(photo);
    EXPECT_EQ(share.blocks, 16u * 12u);
    EXPECT_EQ(vostrane::jxl::estimate_content(photo),
              share.flat * 10 > share.blocks ? JxlContent::TextOrGraphics : JxlContent::Photo);
    EXPECT_EQ(share.flat * 10 > share.blocks, rows == 12u) << rows << " rows: " << share.flat;
  }
}

TEST(JxlContent, ThePipelineEncodesTextAndPhotosWithinTheBudget) {
  // Text grows its share of the budget for the search once its pixels are seen, a photo keeps the share it
  // took before decoding; both give it back and djxl reads both.
  OptimizeOptions options;
  options.quality = 75;
  vostrane::MemoryBudget budget(vostrane::kDefaultSharedBudget);
  const raster::Image page = text_page(160, 120);
  const Bytes ppm = raster::write_image(page, raster::Format::Pnm).value();
  for (const Bytes& input : {ppm, read_fixture("photo.jpg")}) {
    const auto jxl = vostrane::optimize_buffer(input, ImageFormat::Jxl, options, "t", raster::Limits{}, &budget);
    ASSERT_TRUE(jxl.ok()) << jxl.error().full_text();
    std::string size;
    djxl_rgba(jxl->data, &size);
    EXPECT_EQ(size, fmt::format("{}x{}", jxl->output_size.width, jxl->output_size.height));
    EXPECT_EQ(budget.reserved(), 0u);
  }
}

}  // namespace
