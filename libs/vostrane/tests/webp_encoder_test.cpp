/*
 * Tests for the WebP encoder. Still images and animations are built in memory, encoded, and then
 * checked in three ways: decoded back with WebpDecoder, inspected by their RIFF chunk tags, and
 * read by the command-line tools webpmux and ImageMagick identify. The helpers at the top make
 * pixel data (pattern, solid), wrap it as a DecodedImage (still, animation), set options (quality)
 * and read results back (decode_all, chunk_tag_at, mux_info). Lossless cases compare pixels
 * exactly. Lossy cases check only structure, size or timing. The layout-conversion tests skip
 * themselves when conversions_available() reports no conversion support.
 */
#include "vostrane/webp/encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "vostrane/webp/decoder.hpp"
#include "test_files.hpp"

namespace vostrane::webp {
namespace {

using raster::PixelLayout;
using test::conversions_available;
using test::run;
using test::TempFile;

// A width x height image of `layout` with a pattern that varies in every channel, alpha included.
raster::Image pattern(std::uint32_t width, std::uint32_t height, PixelLayout layout, unsigned seed = 0) {
  auto image = raster::Image::create(width, height, layout);
  EXPECT_TRUE(image.ok());
  // Each sample gets (i * 37 + seed * 91) % 256. For example, sample 1 with seed 0 is 37, and seed
  // 1 turns it into 128. Frames built with different seeds therefore differ in every channel.
  auto value = [seed](std::size_t i) { return static_cast<unsigned>((i * 37 + seed * 91) % 256); };
  switch (raster::sample_type(layout)) {
    case raster::SampleType::U8:
      for (std::size_t i = 0; i < image->u8().size(); ++i) image->u8()[i] = static_cast<std::uint8_t>(value(i));
      break;
    case raster::SampleType::U16:
      // Multiplying by 257 spreads 0..255 over the whole 16-bit range exactly, since 255 * 257 =
      // 65535.
      for (std::size_t i = 0; i < image->u16().size(); ++i) image->u16()[i] = static_cast<std::uint16_t>(value(i) * 257);
      break;
    case raster::SampleType::F32:
      for (std::size_t i = 0; i < image->f32().size(); ++i) image->f32()[i] = static_cast<float>(value(i)) / 255.0f;
      break;
  }
  return std::move(image).value();
}

raster::Image solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  auto image = raster::Image::create(width, height, PixelLayout::Rgba8);
  EXPECT_TRUE(image.ok());
  // Writes the four RGBA bytes at pixel i * 4, which relies on Rgba8 holding four bytes per pixel.
  for (std::size_t i = 0; i < image->pixel_count(); ++i) std::memcpy(&image->u8()[i * 4], rgba.data(), 4);
  return std::move(image).value();
}

DecodedImage still(raster::Image image) { return single_frame_image(std::move(image)); }

DecodedImage animation(std::uint32_t width, std::uint32_t height, std::vector<Result<ImageFrame>> frames,
                       std::uint32_t loop_count = 0) {
  DecodedImage decoded;
  decoded.width = width;
  decoded.height = height;
  decoded.loop_count = loop_count;
  decoded.animated = true;
  // The frame list is taken over by VectorFrames. A loop_count of 0 is the default when the caller
  // passes none.
  decoded.frames = std::make_unique<VectorFrames>(std::move(frames));
  return decoded;
}

OptimizeOptions quality(std::uint8_t q, bool lossless = false) {
  OptimizeOptions options;
  options.quality = q;
  // The lossless flag is set only when asked for, so lossy calls keep the option's default.
  if (lossless) options.lossless = true;
  return options;
}

std::vector<ImageFrame> decode_all(const Bytes& bytes) {
  auto decoded = WebpDecoder{}.decode(bytes, raster::Limits{});
  // On a decode failure an empty vector comes back, so the callers' frame-count assertions fail
  // instead of reading frames that are not there.
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  if (!decoded.ok()) return {};
  return test::drain(*decoded);
}

std::string chunk_tag_at(const Bytes& bytes, std::size_t offset) {
  // Returns the four-byte chunk tag at `offset`, or an empty string when the buffer is too short.
  // Offset 12 is the first chunk, right after the 12-byte "RIFF", size, "WEBP" header.
  return bytes.size() >= offset + 4 ? std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4))
                                    : std::string();
}

// What webpmux reports about an animation: frame durations, background colour and loop count.
struct MuxInfo {
  std::vector<int> durations;
  std::string background;
  // Stays -1 when the header line is not found, so a missing match fails the loop-count checks.
  int loop_count = -1;
};

MuxInfo mux_info(const Bytes& bytes) {
  TempFile file("out.webp", bytes);
  const auto result = run("webpmux -info '" + file.path().string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  MuxInfo info;
  std::smatch match;
  // Captures the hexadecimal background colour and the decimal loop count from the lines webpmux
  // prints before the frame table.
  if (std::regex_search(result.output, match, std::regex("Background color : (0x[0-9A-Fa-f]+)\\s+Loop Count : (\\d+)"))) {
    info.background = match[1];
    info.loop_count = std::stoi(match[2]);
  }
  // Frame rows: "  1:    16    12    no        0        0      100       none ..."
  const std::regex row(R"(^\s*\d+:\s+\d+\s+\d+\s+\w+\s+\d+\s+\d+\s+(\d+)\s)");
  // Each frame row gives one duration: the seventh field, which is 100 in the sample row above.
  // Lines that do not match the row pattern are skipped.
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, row)) info.durations.push_back(std::stoi(match[1]));
  }
  return info;
}

// --- still images ---

TEST(WebpEncoder, LosslessStillKeepsEveryPixel) {
  for (const auto layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    SCOPED_TRACE(raster::layout_name(layout));
    const auto source = pattern(19, 7, layout);
    auto encoded = WebpEncoder{}.encode(still(source), quality(100, true), raster::Limits{});
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    // A "VP8L" first chunk means a simple lossless file with no VP8X extended header in front of
    // it.
    EXPECT_EQ(chunk_tag_at(*encoded, 12), "VP8L");
    const auto frames = decode_all(*encoded);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].image, source);
  }
}

TEST(WebpEncoder, LossyStillOpensInAnIndependentDecoder) {
  auto encoded = WebpEncoder{}.encode(still(pattern(33, 21, PixelLayout::Rgba8)), quality(80), raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  ASSERT_GE(encoded->size(), 12u);
  EXPECT_EQ(std::memcmp(encoded->data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(encoded->data() + 8, "WEBP", 4), 0);
  // ImageMagick must name the format WEBP and see the same 33 x 21 size, which confirms the file
  // is readable beyond this library's own decoder.
  EXPECT_EQ(test::identify(*encoded, "out.webp", "%m %w %h"), "WEBP 33 21");
  const auto frames = decode_all(*encoded);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].image.layout(), PixelLayout::Rgba8);  // the alpha channel survives lossy coding
}

TEST(WebpEncoder, QualityReachesTheEncoder) {
  const auto source = pattern(64, 64, PixelLayout::Rgb8);
  auto low = WebpEncoder{}.encode(still(source), quality(5), raster::Limits{});
  auto high = WebpEncoder{}.encode(still(source), quality(95), raster::Limits{});
  ASSERT_TRUE(low.ok() && high.ok());
  // "VP8 " with its trailing space is the four-character tag of plain lossy data.
  EXPECT_EQ(chunk_tag_at(*high, 12), "VP8 ");
  // The same 64 x 64 source at quality 5 must come out smaller than at quality 95, which shows the
  // option changes the encoding.
  EXPECT_LT(low->size(), high->size());
}

TEST(WebpEncoder, WritesNoMetadata) {
  DecodedImage image = still(pattern(8, 8, PixelLayout::Rgb8));
  image.exif = Bytes{'I', 'I', 0x2a, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  OptimizeOptions options = quality(75);
  options.preserve_metadata = true;
  auto encoded = WebpEncoder{}.encode(std::move(image), options, raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  // Even with preserve_metadata set and EXIF supplied, the output has no EXIF chunk and does not
  // begin with VP8X, the header that metadata chunks would require.
  EXPECT_FALSE(find_exif_chunk(*encoded).has_value());
  EXPECT_NE(chunk_tag_at(*encoded, 12), "VP8X");
}

TEST(WebpEncoder, StillFailuresCarryLibwebpCodes) {
  struct Case {
    const char* name;
    DecodedImage image;
    OptimizeOptions options;
    const char* message;
  };
  std::vector<Case> cases;
  // Quality 200 lies outside libwebp's 0..100 range.
  cases.push_back({"quality out of range", still(pattern(4, 4, PixelLayout::Rgb8)), quality(200),
                   "webp encoding fail: VP8_ENC_ERROR_INVALID_CONFIGURATION"});
  // 16384 is one past libwebp's largest allowed width or height of 16383. Both the lossy and the
  // lossless path are tried.
  cases.push_back({"wider than libwebp allows", still(pattern(16384, 1, PixelLayout::Rgb8)), quality(75),
                   "webp encoding fail: VP8_ENC_ERROR_BAD_DIMENSION"});
  cases.push_back({"taller than libwebp allows", still(pattern(1, 16384, PixelLayout::Rgba8)), quality(75, true),
                   "webp encoding fail: VP8_ENC_ERROR_BAD_DIMENSION"});
  cases.push_back({"no frame", animation(4, 4, {}), quality(75), "no image frame decoded"});
  // animation() marks the image as animated. Clearing that flag sends the empty frame list down
  // the still path instead.
  cases.back().image.animated = false;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = WebpEncoder{}.encode(std::move(c.image), c.options, raster::Limits{});
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().message(), c.message);
  }
}

TEST(WebpEncoder, StillOfOtherLayoutsIsConverted) {
  if (!conversions_available()) GTEST_SKIP() << "layout conversions not in this build yet";
  struct Case {
    PixelLayout layout, expected;
  };
  // Layouts with alpha are expected to come back as Rgba8, the others as Rgb8, whatever their
  // sample type.
  for (const auto c : {Case{PixelLayout::L8, PixelLayout::Rgb8}, Case{PixelLayout::La8, PixelLayout::Rgba8},
                       Case{PixelLayout::L16, PixelLayout::Rgb8}, Case{PixelLayout::Rgba16, PixelLayout::Rgba8},
                       Case{PixelLayout::Rgb32F, PixelLayout::Rgb8}}) {
    SCOPED_TRACE(raster::layout_name(c.layout));
    const auto source = pattern(9, 5, c.layout);
    auto encoded = WebpEncoder{}.encode(still(source), quality(100, true), raster::Limits{});
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    const auto frames = decode_all(*encoded);
    ASSERT_EQ(frames.size(), 1u);
    // Lossless coding keeps exactly what the conversion produced.
    const auto expected = raster::has_alpha(c.layout) ? raster::to_rgba8(source) : raster::to_rgb8(source);
    EXPECT_EQ(frames[0].image.layout(), c.expected);
    EXPECT_EQ(frames[0].image, expected);
  }
}

// --- animations ---

Result<ImageFrame> frame(raster::Image image, std::uint32_t numerator, std::uint32_t denominator = 1) {
  // The frame delay is the fraction numerator / denominator in milliseconds. The default
  // denominator of 1 gives whole milliseconds.
  return ImageFrame{std::move(image), numerator, denominator};
}

TEST(WebpEncoder, AnimationKeepsEveryFramesDuration) {
  std::vector<Result<ImageFrame>> frames;
  frames.push_back(frame(solid(10, 6, {255, 0, 0, 255}), 100));
  frames.push_back(frame(solid(10, 6, {0, 255, 0, 128}), 100));
  frames.push_back(frame(solid(10, 6, {0, 0, 255, 255}), 40));
  auto encoded = WebpEncoder{}.encode(animation(10, 6, std::move(frames), 3), quality(100, true), raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();

  const auto info = mux_info(*encoded);
  EXPECT_THAT(info.durations, ::testing::ElementsAre(100, 100, 40));
  // The expected background is fully transparent black.
  EXPECT_EQ(info.background, "0x00000000");
  // Expected to be 0 even though the animation was built with a loop count of 3.
  EXPECT_EQ(info.loop_count, 0);

  const auto decoded = decode_all(*encoded);
  ASSERT_EQ(decoded.size(), 3u);
  // The half-transparent green frame must survive exactly, because the encoding is lossless.
  EXPECT_EQ(decoded[1].image, solid(10, 6, {0, 255, 0, 128}));
  EXPECT_EQ(decoded[2].delay_numerator, 40u);
}

TEST(WebpEncoder, FractionalDelaysDoNotDrift) {
  // Five frames at 30 per second: 33 333 333 ns each, timestamps 0, 33, 66, 99, 133 ms and end 166 ms.
  std::vector<Result<ImageFrame>> frames;
  for (unsigned i = 0; i < 5; ++i) frames.push_back(frame(pattern(8, 8, PixelLayout::Rgba8, i), 100, 3));
  auto encoded = WebpEncoder{}.encode(animation(8, 8, std::move(frames)), quality(75), raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  // Each duration is the difference of adjacent truncated timestamps: 33-0, 66-33, 99-66, 133-99 =
  // 34 and 166-133. Rounding each frame separately would give five 33s and drift.
  EXPECT_THAT(mux_info(*encoded).durations, ::testing::ElementsAre(33, 33, 33, 34, 33));
}

TEST(WebpEncoder, DecodedAnimationRoundTrips) {
  const Bytes source = test::read_fixture("webp/anim.webp");
  auto decoded = WebpDecoder{}.decode(source, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  auto encoded = WebpEncoder{}.encode(std::move(decoded).value(), quality(60), raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  const auto info = mux_info(*encoded);
  EXPECT_THAT(info.durations, ::testing::ElementsAre(100, 100, 40));
  EXPECT_EQ(info.loop_count, 0);  // the source said 3
  // identify prints one "width height" line per frame, so three lines of 16 12 means three
  // full-canvas frames.
  EXPECT_EQ(test::identify(*encoded, "out.webp", "%w %h\\n"), "16 12\n16 12\n16 12\n");
}

TEST(WebpEncoder, AnimationFailures) {
  struct Case {
    const char* name;
    DecodedImage image;
    OptimizeOptions options;
    std::string message;
  };
  // Passes the list through unchanged, giving `{}` a concrete vector type for the "no frames"
  // case.
  auto frames = [](std::vector<Result<ImageFrame>> list) { return list; };
  std::vector<Case> cases;
  {
    std::vector<Result<ImageFrame>> list;
    list.push_back(frame(solid(4, 4, {1, 2, 3, 4}), 10));
    // A failed frame in the sequence. The expected message is that frame's own error text, passed
    // on without a prefix.
    list.push_back(Error("frame 1 is broken"));
    list.push_back(frame(solid(4, 4, {1, 2, 3, 4}), 10));
    cases.push_back({"failed frame", animation(4, 4, std::move(list)), quality(75), "frame 1 is broken"});
  }
  {
    std::vector<Result<ImageFrame>> list;
    list.push_back(frame(solid(4, 4, {1, 2, 3, 4}), 10));
    // libwebp refuses the configuration without setting the picture's code: "VP8_ENC_OK" would say nothing
    // failed, so the animation encoder's own reason is given.
    cases.push_back({"quality out of range", animation(4, 4, std::move(list)), quality(200),
                     "webp encoding fail: WebPAnimEncoderAdd(\"ERROR adding frame: Invalid WebPConfig.\")"});
  }
  {
    std::vector<Result<ImageFrame>> list;
    list.push_back(frame(solid(4, 4, {1, 2, 3, 4}), 10));
    // The second frame, index 1, is one column narrower than the canvas.
    list.push_back(frame(solid(3, 4, {1, 2, 3, 4}), 10));
    cases.push_back({"frame smaller than the canvas", animation(4, 4, std::move(list)), quality(75),
                     "webp encoding fail: frame 1 is 3x4, not the 4x4 canvas"});
  }
  {
    std::vector<Result<ImageFrame>> list;
    // A zero denominator would make the delay undefined, so it must be refused before encoding.
    list.push_back(frame(solid(4, 4, {1, 2, 3, 4}), 10, 0));
    cases.push_back({"zero delay denominator", animation(4, 4, std::move(list)), quality(75),
                     "Frame delay 10/0 ms has a zero denominator"});
  }
  cases.push_back({"no frames", animation(4, 4, frames({})), quality(75), ""});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = WebpEncoder{}.encode(std::move(c.image), c.options, raster::Limits{});
    ASSERT_FALSE(encoded.ok());
    // An empty expected message means the reason text comes from libwebp, so only the message's
    // shape is matched.
    if (c.message.empty()) {
      EXPECT_THAT(encoded.error().message(),
                  ::testing::MatchesRegex(R"(webp encoding fail: WebPAnimEncoderGetError\(".+"\))"));
    } else {
      EXPECT_EQ(encoded.error().message(), c.message);
    }
  }
}

TEST(WebpEncoder, AnimationFramesOfOtherLayoutsAreConverted) {
  if (!conversions_available()) GTEST_SKIP() << "layout conversions not in this build yet";
  std::vector<Result<ImageFrame>> frames;
  // The frames mix 8-bit grey, 16-bit grey with alpha and float RGBA.
  frames.push_back(frame(pattern(6, 4, PixelLayout::L8), 50));
  frames.push_back(frame(pattern(6, 4, PixelLayout::La16, 1), 70));
  frames.push_back(frame(pattern(6, 4, PixelLayout::Rgba32F, 2), 90));
  auto encoded = WebpEncoder{}.encode(animation(6, 4, std::move(frames)), quality(100, true), raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  const auto decoded = decode_all(*encoded);
  ASSERT_EQ(decoded.size(), 3u);
  // The grey frame must come back as RGBA8, exactly as the conversion produced it.
  EXPECT_EQ(decoded[0].image, raster::to_rgba8(pattern(6, 4, PixelLayout::L8)));
  // With denominator 1, each numerator is the duration in milliseconds.
  EXPECT_THAT(mux_info(*encoded).durations, ::testing::ElementsAre(50, 70, 90));
}

}  // namespace
}  // namespace vostrane::webp
