/*
 * Tests the JPEG encoder, from its alpha flattening and buffer sizing up to whole runs of
 * optimize_buffer that end in JPEG. Each test builds its input from a solid colour, seeded noise,
 * an EXIF block made here or a fixture, encodes it and checks the result in two ways. One walks
 * the marker segments that come before the first scan. The other decodes the file with ImageMagick
 * and compares samples against an expected colour, within a small tolerance for JPEG loss.
 */
#include "vostrane/jpeg/encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "jpeg/compress.hpp"
#include "test_files.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/generic/codec.hpp"
#include "vostrane/lib.hpp"

namespace vostrane::jpeg {
namespace {

using raster::PixelLayout;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::ResizeOptions;
using tavu_shared::types::ResizeType;
using tavu_shared::types::Size;
using test::run;
using test::TempFile;

// One marker segment before the first scan: its code and the bytes after the length field.
struct Segment {
  // The second byte of the two-byte FF xx marker code.
  std::uint8_t marker;
  // Holds length minus 2 bytes, because the big-endian length field counts its own two bytes.
  Bytes payload;
};

// The segments from SOI up to and including the first SOS (whose payload is only its header).
std::vector<Segment> header_segments(const Bytes& jpeg) {
  std::vector<Segment> segments;
  // Without the SOI bytes FF D8 at the start, the result is empty and no segment is reported.
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return segments;
  std::size_t at = 2;
  // Four bytes are needed to read a marker and its length; the walk also stops at the first byte
  // that is not 0xFF.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    // Big-endian, so bytes 0x00 0x10 give a length of 16 and a payload of 14 bytes.
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    // A length below 2, or one that runs past the end, ends the walk and keeps the segments read
    // so far.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const auto begin = jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4);
    segments.push_back({marker, Bytes(begin, begin + static_cast<std::ptrdiff_t>(length - 2))});
    // After SOS comes entropy-coded data with no length framing, so the walk cannot go further.
    if (marker == 0xDA) break;
    // Skips the two marker bytes plus the length, which already covers the length field.
    at += 2 + length;
  }
  return segments;
}

// The payload of the first APP1 (0xE1) segment, or nullopt when the header has none, which is how
// the tests see that no EXIF was written.
std::optional<Bytes> app1_payload(const Bytes& jpeg) {
  for (const auto& segment : header_segments(jpeg)) {
    if (segment.marker == 0xE1) return segment.payload;
  }
  return std::nullopt;
}

// `text` of an ImageMagick identify format over the JPEG.
std::string identify(const Bytes& jpeg, const std::string& format) { return test::identify(jpeg, "out.jpg", format); }

// ImageMagick's decode of the JPEG as packed 8-bit RGB.
Bytes magick_rgb(const Bytes& jpeg) {
  TempFile file("out.jpg", jpeg);
  const auto raw = file.dir() / "out.rgb";
  // The raw rgb: output has no header, so a correct decode is exactly width × height × 3 bytes.
  const auto result = run("convert '" + file.path().string() + "' -depth 8 rgb:'" + raw.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  return test::read_file(raw);
}

unsigned max_difference(const Bytes& decoded, std::array<std::uint8_t, 3> rgb) {
  // An empty decode yields 256, which is above every tolerance used here, so an empty decode fails
  // the check.
  unsigned worst = decoded.empty() ? 256 : 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    // The decode is packed RGB, so i % 3 picks the expected channel of each sample.
    const int d = int{decoded[i]} - int{rgb[i % 3]};
    worst = std::max(worst, static_cast<unsigned>(std::abs(d)));
  }
  return worst;
}

// A width x height image whose every pixel holds `samples` (one value per channel, in the layout's type).
raster::Image solid(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::vector<double> samples) {
  auto image = raster::Image::create(width, height, layout);
  EXPECT_TRUE(image.ok());
  const unsigned channels = raster::channel_count(layout);
  EXPECT_EQ(samples.size(), channels);
  for (std::size_t i = 0; i < image->sample_count(); ++i) {
    // i % channels repeats the per-channel values over the interleaved samples.
    const double v = samples[i % channels];
    switch (raster::sample_type(layout)) {
      // The casts truncate, so each value must already lie in the sample type's range.
      case raster::SampleType::U8: image->u8()[i] = static_cast<std::uint8_t>(v); break;
      case raster::SampleType::U16: image->u16()[i] = static_cast<std::uint16_t>(v); break;
      case raster::SampleType::F32: image->f32()[i] = static_cast<float>(v); break;
    }
  }
  return std::move(image).value();
}

raster::Image noise(std::uint32_t width, std::uint32_t height) {
  auto image = raster::Image::create(width, height, PixelLayout::Rgb8);
  EXPECT_TRUE(image.ok());
  // The fixed seed makes every run produce the same pixels. Random bytes compress poorly, so
  // encoded sizes depend on the quality and on the amount of data.
  std::mt19937 random(7);
  // Only the low 8 bits of each 32-bit draw are kept.
  for (auto& sample : image->u8()) sample = static_cast<std::uint8_t>(random());
  return std::move(image).value();
}

// Only the quality is set; every other option keeps its default.
OptimizeOptions quality(std::uint8_t q) {
  OptimizeOptions options;
  options.quality = q;
  return options;
}

DecodedImage with_exif(raster::Image image, Bytes exif) {
  DecodedImage decoded = single_frame_image(std::move(image));
  decoded.exif = std::move(exif);
  return decoded;
}

// A little-endian EXIF block: IFD0 with ImageWidth, ImageLength, Orientation 6 and the Exif IFD pointer; the
// Exif IFD with PixelXDimension and PixelYDimension; zero bytes after that up to `size` bytes in all.
Bytes exif_block(std::size_t size = 0) {
  // "II" marks little-endian, 42 is the TIFF magic number, and 8 is the offset of IFD0, right
  // after this header.
  Bytes block{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) {
    block.push_back(static_cast<std::uint8_t>(v));
    block.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Each IFD entry is 12 bytes: tag, type, a count of 1 and a 4-byte value field. A SHORT fills
  // the first two bytes of that field and pads the other two with zeros.
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  constexpr unsigned kShort = 3;
  constexpr unsigned kLong = 4;
  // 8 header bytes + 2 for the count + 4 entries × 12 + 4 for the next-IFD offset = 62, the offset
  // at which the Exif IFD is written.
  const std::uint32_t exif_ifd = 8 + 2 + 4 * 12 + 4;
  u16(4);
  entry(256, kLong, 64);
  entry(257, kLong, 48);
  entry(274, kShort, 6);
  entry(34665, kLong, exif_ifd);
  u32(0);
  u16(2);
  entry(40962, kLong, 64);
  entry(40963, kLong, 48);
  u32(0);
  // The block is 92 bytes before padding. A smaller size leaves it unchanged, because padding can
  // only add bytes.
  if (block.size() < size) block.resize(size, 0);
  return block;
}

Bytes exif_app1(const Bytes& tiff) {
  // The payload starts zeroed, so after the 4 copied letters bytes 4 and 5 stay 0: "Exif\0\0"
  // followed by the TIFF block.
  Bytes payload(6 + tiff.size(), 0);
  std::memcpy(payload.data(), "Exif", 4);
  std::copy(tiff.begin(), tiff.end(), payload.begin() + 6);
  return payload;
}

TEST(JpegEncoder, WhiteMatte) {
  struct Case {
    PixelLayout layout;
    std::vector<double> in;
    std::array<std::uint8_t, 3> out;
  };
  // The expected values match 255 − floor((255 − v)·a/255). For 100 at alpha 64 that is 255 −
  // floor(155·64/255) = 255 − 38 = 217.
  const Case cases[] = {
      {PixelLayout::Rgba8, {0, 0, 0, 0}, {255, 255, 255}},
      {PixelLayout::Rgba8, {10, 20, 30, 255}, {10, 20, 30}},
      {PixelLayout::Rgba8, {0, 0, 0, 128}, {127, 127, 127}},
      {PixelLayout::Rgba8, {255, 0, 0, 0}, {255, 255, 255}},
      {PixelLayout::Rgba8, {100, 200, 50, 64}, {217, 242, 204}},  // floors, never rounds
      {PixelLayout::La8, {100, 128}, {178, 178, 178}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    // The image is 3×2, so there are 6 pixels to check.
    const raster::Image rgb = rgba_to_rgb_on_white(solid(3, 2, c.layout, c.in));
    ASSERT_EQ(rgb.layout(), PixelLayout::Rgb8);
    ASSERT_EQ(rgb.pixel_count(), 6u);
    for (std::size_t i = 0; i < rgb.u8().size(); ++i) EXPECT_EQ(rgb.u8()[i], c.out[i % 3]) << "sample " << i;
  }
}

TEST(JpegEncoder, WritesTheDefaultProfile) {
  auto encoded = JpegEncoder{}.encode(single_frame_image(noise(48, 32)), quality(80), raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  const auto segments = header_segments(*encoded);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[0].marker, 0xE0);
  // The five bytes are the JFIF identifier, including its terminating NUL.
  EXPECT_EQ(std::string(segments[0].payload.begin(), segments[0].payload.begin() + 5), std::string("JFIF\0", 5));

  // Progressive frame, 4:2:0: Y sampled 2x2, Cb and Cr 1x1.
  const auto sof = std::find_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xC2; });
  ASSERT_NE(sof, segments.end());
  // The payload holds precision, height and width (5 bytes), then the component count, then 3
  // bytes per component (id, sampling, table), so 6 + 9 bytes.
  ASSERT_EQ(sof->payload.size(), 6u + 3 * 3);
  EXPECT_EQ(sof->payload[5], 3);
  // The sampling byte holds the horizontal factor in its high nibble and the vertical factor in
  // its low nibble, so 0x22 means 2×2.
  EXPECT_EQ(sof->payload[6 + 1], 0x22);
  EXPECT_EQ(sof->payload[9 + 1], 0x11);
  EXPECT_EQ(sof->payload[12 + 1], 0x11);

  // Optimised Huffman tables: none of the DHT segments holds a table of the standard's Annex K.
  const std::vector<std::vector<std::uint8_t>> annex_k_counts = {
      {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
      {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
  std::size_t tables = 0;
  // Needs 21 bytes from a match: marker, length, class/id and the 16 code-length counts.
  // Entropy-coded data stuffs a 00 after each FF, so FF C4 can only be a marker. Only the first
  // table of each segment is compared.
  for (std::size_t at = 0; at + 21 < encoded->size(); ++at) {
    if ((*encoded)[at] != 0xFF || (*encoded)[at + 1] != 0xC4) continue;
    ++tables;
    const std::vector<std::uint8_t> counts(encoded->begin() + static_cast<std::ptrdiff_t>(at + 5),
                                           encoded->begin() + static_cast<std::ptrdiff_t>(at + 21));
    for (const auto& standard : annex_k_counts) EXPECT_NE(counts, standard) << "DHT at " << at;
  }
  EXPECT_GT(tables, 0u);
  // ImageMagick reports the interlace of a progressive JPEG as "JPEG".
  EXPECT_EQ(identify(*encoded, "%m %w %h %[interlace]"), "JPEG 48 32 JPEG");
}

TEST(JpegEncoder, QualityReachesTheLibraryAndZeroActsAsOne) {
  const raster::Image source = noise(64, 64);
  auto encode = [&](std::uint8_t q) {
    auto encoded = JpegEncoder{}.encode(single_frame_image(source), quality(q), raster::Limits{});
    EXPECT_TRUE(encoded.ok()) << encoded.error().message();
    // On failure an empty buffer is returned, so the comparisons still run and fail.
    return encoded.ok() ? *encoded : Bytes{};
  };
  const Bytes zero = encode(0);
  // The two outputs must be identical byte for byte, not just equal in size.
  EXPECT_EQ(zero, encode(1));
  EXPECT_LT(zero.size(), encode(50).size());
  EXPECT_LT(encode(50).size(), encode(95).size());
}

TEST(JpegEncoder, EveryLayoutBecomes8BitRgbOnWhite) {
  struct Case {
    PixelLayout layout;
    std::vector<double> in;
    std::array<std::uint8_t, 3> out;
  };
  const Case cases[] = {
      {PixelLayout::Rgb8, {12, 200, 99}, {12, 200, 99}},
      {PixelLayout::Rgba8, {0, 0, 0, 0}, {255, 255, 255}},
      {PixelLayout::Rgba8, {0, 0, 0, 128}, {127, 127, 127}},
      {PixelLayout::L8, {77}, {77, 77, 77}},
      {PixelLayout::La8, {100, 128}, {178, 178, 178}},
      {PixelLayout::L16, {40000}, {156, 156, 156}},  // 40000 / 257 = 155.6
      {PixelLayout::La16, {40000, 65535}, {156, 156, 156}},
      {PixelLayout::Rgb16, {65535, 32896, 0}, {255, 128, 0}},
      {PixelLayout::Rgba16, {65535, 0, 0, 32896}, {255, 127, 127}},
      {PixelLayout::Rgb32F, {0.0, 0.5, 1.0}, {0, 128, 255}},
      {PixelLayout::Rgba32F, {1.0, 1.0, 1.0, 0.0}, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in) + " " + std::string(raster::layout_name(c.layout)));
    // Quality 100 keeps the loss on a solid 16×16 block within the tolerance of 2 checked below.
    auto encoded = JpegEncoder{}.encode(single_frame_image(solid(16, 16, c.layout, c.in)), quality(100), raster::Limits{});
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    const Bytes decoded = magick_rgb(*encoded);
    // 16 × 16 pixels × 3 samples = 768 bytes.
    ASSERT_EQ(decoded.size(), 16u * 16 * 3);
    EXPECT_LE(max_difference(decoded, c.out), 2u);
  }
}

TEST(JpegEncoder, EncodesOnlyTheFirstFrame) {
  std::vector<Result<ImageFrame>> frames;
  frames.emplace_back(ImageFrame{solid(8, 8, PixelLayout::Rgb8, {200, 30, 30}), 100, 1});
  // The encode only succeeds if this Error is never read.
  frames.emplace_back(Error("the second frame must never be pulled"));
  DecodedImage animation;
  animation.width = 8;
  animation.height = 8;
  animation.animated = true;
  animation.frames = std::make_unique<VectorFrames>(std::move(frames));
  auto encoded = JpegEncoder{}.encode(std::move(animation), quality(95), raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  EXPECT_LE(max_difference(magick_rgb(*encoded), {200, 30, 30}), 3u);
}

TEST(JpegEncoder, Failures) {
  auto sequence = [](std::vector<Result<ImageFrame>> items) {
    DecodedImage image;
    image.width = 4;
    image.height = 4;
    image.exif = exif_block();
    image.frames = std::make_unique<VectorFrames>(std::move(items));
    return image;
  };
  auto rgb = [](std::uint32_t width, std::uint32_t height) {
    // The sample buffer is zero-filled and sized exactly, so a zero width or height gives an empty
    // buffer.
    auto image = raster::Image::from_samples(width, height, PixelLayout::Rgb8,
                                             std::vector<std::uint8_t>(std::size_t{width} * height * 3));
    EXPECT_TRUE(image.ok());
    return single_frame_image(std::move(image).value());
  };
  struct Case {
    const char* name;
    DecodedImage image;
    const char* message;
  };
  std::vector<Case> cases;
  // An empty frame list has no first frame to encode.
  cases.push_back({"no frame", sequence({}), "no image frame decoded"});
  {
    std::vector<Result<ImageFrame>> items;
    items.emplace_back(Error("frame 0 is broken"));
    cases.push_back({"broken first frame", sequence(std::move(items)), "frame 0 is broken"});
  }
  // The library's own fatal errors, raised deep inside its calls.
  cases.push_back({"zero width", rgb(0, 8), kUnwindPanic});
  cases.push_back({"zero height", rgb(8, 0), kUnwindPanic});
  // The last line of this test shows 65500 is accepted; one more is refused.
  cases.push_back({"wider than JPEG allows", rgb(65501, 1), kUnwindPanic});
  cases.push_back({"taller than JPEG allows", rgb(1, 65501), kUnwindPanic});
  // Each case's image is moved into encode, so the loop can run only once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = JpegEncoder{}.encode(std::move(c.image), quality(75), raster::Limits{});
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().message(), c.message);
  }
  // Right at the limit, the library takes the image.
  EXPECT_TRUE(JpegEncoder{}.encode(rgb(65500, 1), quality(75), raster::Limits{}).ok());
}

TEST(JpegEncoder, MetadataOptionDecidesTheExifSegment) {
  struct Case {
    const char* name;
    std::optional<bool> preserve;
    std::optional<Bytes> exif;
    bool written;
  };
  const Case cases[] = {
      {"option absent", std::nullopt, exif_block(), true},
      {"option true", true, exif_block(), true},
      {"option false", false, exif_block(), false},
      {"no EXIF in the input", true, std::nullopt, false},
      {"EXIF that is no TIFF block", true, Bytes{'n', 'o', 't', ' ', 't', 'i', 'f', 'f', '!', '!', '!', '!'}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image = single_frame_image(noise(24, 16));
    image.exif = c.exif;
    OptimizeOptions options = quality(75);
    options.preserve_metadata = c.preserve;
    auto encoded = JpegEncoder{}.encode(std::move(image), options, raster::Limits{});
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    const auto payload = app1_payload(*encoded);
    EXPECT_EQ(payload.has_value(), c.written);
    if (c.written && payload) {
      // The expected segment is the input EXIF rewritten for the 24×16 output, wrapped as an APP1
      // payload.
      EXPECT_EQ(*payload, exif_app1(*rewrite_exif(*c.exif, 24, 16)));
      // The segment follows the JFIF header directly.
      EXPECT_EQ(header_segments(*encoded)[1].marker, 0xE1);
    }
  }
}

TEST(JpegEncoder, ExifUpToTheSegmentLimitIsWritten) {
  // 65527 EXIF bytes + 6 = a 65533-byte payload. Adding 2 for the length field gives 65535, the
  // largest 16-bit length; one byte more cannot be framed.
  for (const std::size_t size : {65527u, 65528u}) {
    SCOPED_TRACE(size);
    auto encoded = JpegEncoder{}.encode(with_exif(noise(16, 16), exif_block(size)), quality(75), raster::Limits{});
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    const auto payload = app1_payload(*encoded);
    if (size == 65527) {
      ASSERT_TRUE(payload.has_value());
      EXPECT_EQ(payload->size(), 65533u);
      // The block's Orientation 6 reads back as 1.
      EXPECT_EQ(identify(*encoded, "%w %h %[EXIF:Orientation]"), "16 16 1");
    } else {
      // Too large to frame, so the EXIF is dropped and the image still encodes.
      EXPECT_FALSE(payload.has_value());
      EXPECT_EQ(identify(*encoded, "%w %h"), "16 16");
    }
  }
}

TEST(JpegEncoder, DestinationBufferFollowsThePixelCount) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
  };
  for (const auto c : {Case{0, 0, 4096}, Case{100, 100, 4096}, Case{256, 128, 4096}, Case{256, 256, 8192},
                       Case{257, 256, 12288}, Case{1000, 1000, 65536}, Case{65500, 65500, 65536}}) {
    EXPECT_EQ(destination_buffer_size(c.width, c.height), c.bytes) << c.width << "x" << c.height;
  }
  // The buffer only decides how often bytes are moved: a buffer far smaller than the file gives the same file.
  const raster::Image source = noise(300, 200);
  auto small = compress_rgb(source.u8(), 300, 200, 95, std::nullopt, 4096);
  auto large = compress_rgb(source.u8(), 300, 200, 95, std::nullopt, 1 << 20);
  ASSERT_TRUE(small.ok() && large.ok());
  // Over 40960 bytes, so the 4096-byte buffer is filled and emptied at least ten times.
  EXPECT_GT(small->size(), 10u * 4096);
  EXPECT_EQ(*small, *large);
}

TEST(JpegEncoder, PipelineRewritesTheExifOfAResizedPhoto) {
  const Bytes photo = test::read_fixture("jpeg/photo-exif.jpg");
  const auto original_exif = generic::find_jpeg_exif(photo);
  ASSERT_TRUE(original_exif.has_value());
  OptimizeOptions options = quality(70);
  options.resize = ResizeOptions{32, 24, ResizeType::Exact};
  auto result = optimize_buffer(photo, ImageFormat::Jpeg, options, "photo");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  EXPECT_EQ(result->output_size, (Size{32, 24}));
  EXPECT_EQ(app1_payload(result->data), exif_app1(*rewrite_exif(*original_exif, 32, 24)));
  // Orientation and pixel dimensions follow the resized 32×24 output, while the other tags keep
  // the photo's values.
  EXPECT_EQ(identify(result->data, "%m %w %h %[EXIF:Orientation] %[EXIF:PixelXDimension] "
                                   "%[EXIF:PixelYDimension] %[EXIF:Make] %[EXIF:DateTimeOriginal]"),
            "JPEG 32 24 1 32 24 Tavu 2024:05:01 12:00:00");

  // With the option false, the APP1 segment is left out entirely.
  options.preserve_metadata = false;
  auto stripped = optimize_buffer(photo, ImageFormat::Jpeg, options, "photo");
  ASSERT_TRUE(stripped.ok()) << stripped.error().full_text();
  EXPECT_FALSE(app1_payload(stripped->data).has_value());
}

TEST(JpegEncoder, PipelineTurnsAnAnimationIntoAStillJpeg) {
  auto result = optimize_buffer(test::read_fixture("webp/anim.webp"), ImageFormat::Jpeg,
                                std::nullopt, "anim");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  // The format prints one line per frame, so a single line shows the output is one still frame.
  EXPECT_EQ(identify(result->data, "%m %w %h\\n"), "JPEG 16 12\n");
}

}  // namespace
}  // namespace vostrane::jpeg
