// The HEIF codec on real files: fixtures written by heif-enc (see data/README.md), derived images whose boxes
// data/heif/make_crafted.py writes around heif-enc's tiles, a rotated file written here through libheif, and
// heif-convert / heif-info as the independent readers of what we write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <libheif/heif.h>

#include <array>

#include "heif/heif_support.hpp"
#include "test_files.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/heif/decoder.hpp"
#include "vostrane/heif/encoder.hpp"
#include "vostrane/lib.hpp"
#include "vostrane/rgba_frame.hpp"

namespace {

using raster::PixelLayout;
using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using vostrane::DecodedImage;
using vostrane::heif::HeifDecoder;
using vostrane::heif::HeifEncoder;
using namespace vostrane::test;

DecodedImage decode(const Bytes& heic) { return decode_or_fail(HeifDecoder{}, heic); }

Bytes encode(DecodedImage image, const OptimizeOptions& options) {
  auto encoded = HeifEncoder{}.encode(std::move(image), options, raster::Limits{});
  EXPECT_TRUE(encoded.ok()) << encoded.error().full_text();
  return encoded.ok() ? *encoded : Bytes{};
}

// The one frame of a decoded HEIC, checked for what every HEIC decodes to.
raster::Image only_frame(DecodedImage& decoded) {
  EXPECT_FALSE(decoded.animated);
  EXPECT_EQ(decoded.loop_count, 0u);
  if (!decoded.frames) return {};
  auto frames = drain(decoded);
  EXPECT_EQ(frames.size(), 1u);
  if (frames.empty()) return {};
  EXPECT_EQ(frames[0].image.layout(), PixelLayout::Rgba8);
  EXPECT_EQ(frames[0].delay_numerator, 0u);
  EXPECT_EQ(frames[0].delay_denominator, 1u);
  EXPECT_EQ(decoded.width, frames[0].image.width());
  EXPECT_EQ(decoded.height, frames[0].image.height());
  return std::move(frames[0].image);
}

// heif-convert's decoding of the primary image, as 8-bit RGBA samples (through ImageMagick from its PNG).
std::string heif_convert_rgba(const Bytes& heic) {
  const TempFile file("in.heic", heic);
  const auto png = file.dir() / "out.png";
  const auto result = run("heif-convert '" + file.path().string() + "' '" + png.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  return tool_output("convert '" + png.string() + "' -depth 8 rgba:-");
}

// heif-info's description of a file.
std::string heif_info(const Bytes& heic) {
  const TempFile file("in.heic", heic);
  return tool_output("heif-info '" + file.path().string() + "'");
}

TEST(HeifDecoder, DecodesThePrimaryImageAsHeifConvertDoes) {
  for (const char* name : {"tiny.heic", "heif/alpha.heic"}) {
    const Bytes heic = read_fixture(name);
    auto decoded = decode(heic);
    EXPECT_FALSE(decoded.exif) << name;
    const auto image = only_frame(decoded);
    // heif-convert converts images without alpha to RGB, a path that may round one step apart from ours.
    EXPECT_LE(max_sample_error(sample_bytes(image), heif_convert_rgba(heic)), 1) << name;
  }
  auto opaque = decode(read_fixture("tiny.heic"));
  const auto image = only_frame(opaque);
  for (std::size_t i = 3; i < image.u8().size(); i += 4) ASSERT_EQ(image.u8()[i], 255) << i;
}

TEST(HeifDecoder, TakesOnlyThePrimaryOfSeveralImages) {
  auto decoded = decode(read_fixture("heif/multi.heic"));  // a 4 x 4 primary, then a 6 x 6 image
  const auto image = only_frame(decoded);
  EXPECT_EQ(image.width(), 4u);
  EXPECT_EQ(image.height(), 4u);
}

TEST(HeifDecoder, ReadsTheExifBlockFromItsTiffHeader) {
  auto decoded = decode(read_fixture("heif/exif.heic"));
  ASSERT_TRUE(decoded.exif);
  ASSERT_GE(decoded.exif->size(), 8u);
  EXPECT_EQ(std::string(decoded.exif->begin(), decoded.exif->begin() + 4), std::string("MM\0*", 4));
}

// A 4 x 2 HEIC whose primary image carries an irot rotation of 90 degrees, written with libheif.
Bytes rotated_heic() {
  // Once our codec's heif_deinit has run, libheif knows no encoder until it is initialised again.
  const vostrane::heif::HeifInit init;
  heif_context* context = heif_context_alloc();
  heif_image* image = nullptr;
  heif_image_create(4, 2, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, 4, 2, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < 2; ++y) std::fill_n(plane + y * stride, 12, y == 0 ? 250 : 5);
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = heif_orientation_rotate_90_cw;
  const heif_error encoded = heif_context_encode_image(context, image, encoder, options, nullptr);
  EXPECT_EQ(encoded.code, heif_error_Ok) << encoded.message;
  Bytes out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
    auto* bytes = static_cast<Bytes*>(userdata);
    bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
  };
  EXPECT_EQ(heif_context_write(context, &writer, &out).code, heif_error_Ok);
  heif_encoding_options_free(options);
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(context);
  return out;
}

TEST(HeifDecoder, AppliesTheRotationOfTheFile) {
  const Bytes heic = rotated_heic();
  EXPECT_THAT(heif_info(heic), ::testing::HasSubstr("image: 2x4"));
  auto decoded = decode(heic);
  const auto image = only_frame(decoded);
  ASSERT_EQ(image.width(), 2u);
  ASSERT_EQ(image.height(), 4u);
  // The bright top row of the stored image becomes the right-hand column.
  EXPECT_GT(image.u8()[4], 200);
  EXPECT_LT(image.u8()[0], 50);
  EXPECT_LE(max_sample_error(sample_bytes(image), heif_convert_rgba(heic)), 1);
}

// A digest of the decoded samples (FNV-1a), to hold a decoding to the exact pixels it gave before.
std::uint64_t samples_digest(const raster::Image& image) {
  std::uint64_t digest = 14695981039346656037ull;
  for (const std::uint8_t sample : image.u8()) digest = (digest ^ sample) * 1099511628211ull;
  return digest;
}

TEST(HeifDecoder, DecodesToThePixelsTheInProcessDecoderGave) {
  // Recorded from libheif called in the app's own process, before decoding moved into the decoder program:
  // a still from heif-enc, one with alpha, a grid, a 10-bit image, one with Exif, and one turned by irot.
  struct Case {
    const char* name;
    Bytes heic;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"tiny.heic", read_fixture("tiny.heic"), 0x3e959062cd4825bcull},
      {"heif/alpha.heic", read_fixture("heif/alpha.heic"), 0x105b810e48fae905ull},
      {"heif/grid-2x2.heic", read_fixture("heif/grid-2x2.heic"), 0xcc40fbcdce424525ull},
      {"heif/ten-bit.heic", read_fixture("heif/ten-bit.heic"), 0xbc2854c459d359b5ull},
      {"heif/exif.heic", read_fixture("heif/exif.heic"), 0xcefb23bd5493d487ull},
      {"rotated", rotated_heic(), 0x644c7c4a46047db5ull},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.heic);
    const auto image = only_frame(decoded);
    EXPECT_EQ(samples_digest(image), c.digest) << c.name;
  }
}

TEST(HeifDecoder, BrokenInputFailsWithLibheifsError) {
  const Bytes heic = read_fixture("tiny.heic");
  for (const Bytes& input : {Bytes{}, Bytes(heic.begin(), heic.begin() + static_cast<std::ptrdiff_t>(heic.size() / 2)),
                             Bytes{'h', 'e', 'l', 'l', 'o'}}) {
    auto decoded = HeifDecoder{}.decode(input, raster::Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_THAT(decoded.error().message(), ::testing::MatchesRegex("[A-Za-z]+\\([A-Za-z]+\\) .*"));
  }
}

TEST(HeifDecoder, RefusesAnImageThatDecodesToNoPixels) {
  // A grid whose decoded width is 0 while its header declares 480x321.
  auto decoded = HeifDecoder{}.decode(read_fixture("heif/zero-width.heic"), raster::Limits{});
  ASSERT_FALSE(decoded.ok());
  EXPECT_THAT(decoded.error().message(), ::testing::MatchesRegex("the decoded image is 0x[0-9]+: it has no pixels"));
}

// The files of data/heif/make_crafted.py whose ispe says 64x64 (64x48 for the hand-made grid) while the
// canvas of a grid, an overlay, an identity's grid or an alpha grid, or the frame of the HEVC data, is what
// libheif allocates.
struct StatedBeyondTheLimits {
  const char* fixture;
  const char* message;
};
const StatedBeyondTheLimits kStatedBeyondTheLimits[] = {
    // A 2x2 grid of one 256x256 tile (its grid data in the file, not in idat).
    {"heif/grid-16384-ispe-64.heic", "the HEIF grid image states a 16384x16384 canvas, more than the limits allow"},
    {"heif/grid-1x1-32767.heic", "the HEIF grid image states a 32767x32767 canvas, more than the limits allow"},
    {"heif/overlay-30000.heic", "the HEIF overlay image states a 30000x30000 canvas, more than the limits allow"},
    {"heif/iden-of-huge-grid.heic",
     "a HEIF grid image inside the primary image states a 16384x16384 canvas, more than the limits allow"},
    {"heif/grid-of-huge-grid.heic",
     "a HEIF grid image inside the primary image states a 16384x16384 canvas, more than the limits allow"},
    {"heif/hevc-12000-ispe-64.heic", "the HEIF image codes a 12000x12000 frame in its HEVC data, more than the limits allow"},
    {"heif/alpha-huge-grid.heic",  // the grid is the primary image's alpha
     "a HEIF grid image inside the primary image states a 16384x16384 canvas, more than the limits allow"},
    // Its iloc states 2-byte base offsets, which libheif reads as absent: the grid's data is found as it finds it.
    {"heif/iloc-two-byte-base-offset.heic",
     "the HEIF grid image states a 32767x32767 canvas, more than the limits allow"},
    // The grid's extent runs past the end of the idat box; libheif reads on into the bytes after it.
    {"heif/idat-extent-past-its-box.heic",
     "the HEIF grid image states a 32767x32767 canvas, more than the limits allow"},
};

TEST(HeifDecoder, RefusesASizeStatedBeyondTheLimitsBeforeDecoding) {
  // Refused from the boxes, in this process, before any decoder program runs: with the reads stopped from
  // the start, a program that had been started would answer "cancelled" instead.
  std::stop_source stop;
  stop.request_stop();
  const vostrane::heif::DecoderProcessOptions stopped{stop.get_token()};
  for (const auto& c : kStatedBeyondTheLimits) {
    SCOPED_TRACE(c.fixture);
    const Bytes heic = read_fixture(c.fixture);
    auto header = vostrane::heif::read_header_size(heic, raster::Limits{}, stopped);
    auto decoded = HeifDecoder(stopped).decode(heic, raster::Limits{});
    auto optimized = vostrane::optimize_buffer(heic, ImageFormat::Png, OptimizeOptions{}, "x", raster::Limits{},
                                               nullptr, stop.get_token());
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error().message(), c.message);
    EXPECT_THAT(header.error().full_text(), ::testing::HasSubstr("Limit error"));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message(), c.message);
    ASSERT_FALSE(optimized.ok());
    EXPECT_EQ(optimized.error().message(), c.message);
  }
}

TEST(HeifDecoder, TheHeaderGivesTheSizeTheImageDecodesTo) {
  // heif-enc's files (4x4, 8x6 and 64x48 grids of one 64x64 tile), a 2x2 grid, and a 100x70
  // image whose HEVC frame is coded at 104x72, whole coding blocks, with the padding cropped.
  const std::pair<const char*, Bytes> files[] = {{"tiny.heic", read_fixture("tiny.heic")},
                                                 {"alpha.heic", read_fixture("heif/alpha.heic")},
                                                 {"exif.heic", read_fixture("heif/exif.heic")},
                                                 {"grid-2x2.heic", read_fixture("heif/grid-2x2.heic")},
                                                 {"100x70", encode(vostrane::single_frame_image(patterned_image(
                                                                     PixelLayout::Rgb8, 100, 70)),
                                                                 OptimizeOptions{})}};
  for (const auto& [name, heic] : files) {
    SCOPED_TRACE(name);
    auto header = vostrane::heif::read_header_size(heic, raster::Limits{});
    ASSERT_TRUE(header.ok()) << header.error().full_text();
    auto decoded = decode(heic);
    EXPECT_EQ(*header, (tavu_shared::types::Size{decoded.width, decoded.height}));
  }
}

TEST(HeifDecoder, PlansAGridAtTheCanvasItStates) {
  // The header says 64x48, the grid 16384x16384: the decoded image is the latter.
  const Bytes heic = read_fixture("heif/grid-16384-ispe-64.heic");
  auto header = vostrane::heif::read_header_size(heic, raster::Limits::none());
  ASSERT_TRUE(header.ok()) << header.error().full_text();
  EXPECT_EQ(*header, (tavu_shared::types::Size{16384, 16384}));
  // libheif holds the canvas and the four 256x256 tiles it decodes at once into it.
  const std::uint64_t held = (std::uint64_t{16384} * 16384 + 4 * 256 * 256) * 4;
  raster::Limits limits;
  limits.max_alloc = held;
  EXPECT_TRUE(vostrane::heif::read_header_size(heic, limits).ok());
  limits.max_alloc = held - 1;
  EXPECT_FALSE(vostrane::heif::read_header_size(heic, limits).ok());
}

TEST(HeifDecoder, CountsWhatAGridOfGridsHoldsAtOnce) {
  // The inner grid's canvas fits the limit alone; with the outer 64x64 canvas and the inner one's 64x64 tile
  // it does not.
  const Bytes heic = read_fixture("heif/grid-of-huge-grid.heic");
  const std::uint64_t held = std::uint64_t{64} * 64 + 16384 * 16384 + 64 * 64;
  raster::Limits limits;
  limits.max_alloc = std::uint64_t{16384} * 16384 * 4;
  auto header = vostrane::heif::read_header_size(heic, limits);
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(header.error().message(), fmt::format("decoding the HEIF image holds {} pixels at once in its canvases "
                                                  "and tiles, more than the limits allow",
                                                  held));
  limits.max_alloc = held * 4;
  header = vostrane::heif::read_header_size(heic, limits);
  ASSERT_TRUE(header.ok()) << header.error().full_text();
  EXPECT_EQ(*header, (tavu_shared::types::Size{64, 64}));
}

TEST(HeifDecoder, LeavesAGridThatIsItsOwnTileToLibheif) {
  // Two grids, each the other's tile: the boxes are followed once each, and libheif refuses the cycle.
  auto decoded = HeifDecoder{}.decode(read_fixture("heif/grid-cycle.heic"), raster::Limits{});
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message(), "InvalidInput(Unspecified) Invalid input: Unspecified: Image reference cycle");
}

TEST(HeifDecoder, AnImageMadeOfAnItemThatIsNoImageFailsInTheDecoderProgram) {
  // A fuzzer's mutations of iden-of-huge-grid.heic: the identity's source lost its infe box, and libheif
  // asserts on it. In the second the reference's box states a size past the iref box, which libheif does not
  // follow. The third, a mutation of overlay-30000.heic: the overlay's reference counts 513 images in a box
  // holding one id (0); libheif keeps the cut reference and asserts on the missing item 0. The assertion
  // once ended the process; it ends the decoder program now, and fails the file alone.
  for (const char* fixture :
       {"heif/iden-of-unknown-item.heic", "heif/iref-past-its-box.heic", "heif/iref-count-past-its-box.heic"}) {
    SCOPED_TRACE(fixture);
    auto decoded = HeifDecoder{}.decode(read_fixture(fixture), raster::Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message(), "the HEIF decoder ended with signal 6");
  }
}

TEST(HeifDecoder, DecodesAGridOfTilesAsHeifConvertDoes) {
  // Red, lime, blue and white 64x64 tiles composed at 128x100: the bottom row overhangs the canvas.
  const Bytes heic = read_fixture("heif/grid-2x2.heic");
  auto header = vostrane::heif::read_header_size(heic, raster::Limits{});
  ASSERT_TRUE(header.ok()) << header.error().full_text();
  EXPECT_EQ(*header, (tavu_shared::types::Size{128, 100}));
  auto decoded = decode(heic);
  const auto image = only_frame(decoded);
  ASSERT_EQ(image.width(), 128u);
  ASSERT_EQ(image.height(), 100u);
  const auto pixel = [&](std::size_t x, std::size_t y) {
    const auto* p = &image.u8()[(y * 128 + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::pair<std::array<std::size_t, 2>, std::array<int, 3>> quadrants[] = {
      {{10, 10}, {255, 0, 0}}, {{100, 10}, {0, 255, 0}}, {{10, 90}, {0, 0, 255}}, {{100, 90}, {255, 255, 255}}};
  for (const auto& [at, colour] : quadrants) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(pixel(at[0], at[1])[c], colour[c], 3) << at[0] << "," << at[1];
  }
  EXPECT_LE(max_sample_error(sample_bytes(image), heif_convert_rgba(heic)), 1);
}

TEST(HeifErrors, PrintCodeSubCodeAndMessage) {
  using vostrane::heif::HeifError;
  using vostrane::heif::heif_error_text;
  const std::pair<HeifError, const char*> cases[] = {
      {{5, 101, "width or height is greater than MAX_IMAGE_SIZE"},
       "UsageError(InvalidBoxSize) width or height is greater than MAX_IMAGE_SIZE"},
      {{8, 2005, "4 is unknown type of parameter"}, "EncoderPluginError(UnsupportedParameter) 4 is unknown type of parameter"},
      {{14, 0, ""}, "ContextCreateFailed(Unspecified) "},
      {{2, 106, "m"}, "InvalidInput(NoHvccBox) m"},
      {{2, 115, "m"}, "InvalidInput(IpmaBoxReferencesNonExistingProperty) m"},
      {{4, 140, "m"}, "UnsupportedFeature(InvalidJ2kCodeStream) m"},
      {{6, 1000, "m"}, "MemoryAllocationError(SecurityLimitExceeded) m"},
      {{5, 2000, "m"}, "UsageError(NonExistingItemReferenced) m"},
      {{11, 6000, "m"}, "PluginLoadingError(PluginLoadingError) m"},
      {{13, 3000, "m"}, "EndOfSequence(UnsupportedCodec) m"},
      {{0, 99, "m"}, "Unknown(Unknown) m"},
      {{15, 7000, "m"}, "Unknown(Unknown) m"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(heif_error_text(error), text);

  // libheif's own text without the line break some of its texts end in.
  const heif_error failed{heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "Decoding failed\n"};
  const auto status = vostrane::heif::check(failed);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "DecoderPluginError(Unspecified) Decoding failed");
}

TEST(RgbaBufferToImage, NeedsFourBytesAPixel) {
  auto short_buffer = vostrane::rgba_buffer_to_image(Bytes(35), 3, 3, 0, 1);
  ASSERT_FALSE(short_buffer.ok());
  EXPECT_EQ(short_buffer.error().message(), "Can not convert buffer (35 bytes) to RgbaImage (3x3)");
  for (const std::size_t size : {std::size_t{36}, std::size_t{40}}) {
    auto frame = vostrane::rgba_buffer_to_image(Bytes(size, 7), 3, 3, 100, 3);
    ASSERT_TRUE(frame.ok()) << size;
    EXPECT_EQ(frame->image.layout(), PixelLayout::Rgba8);
    EXPECT_EQ(frame->image.u8().size(), 36u);
    EXPECT_EQ(frame->delay_numerator, 100u);
    EXPECT_EQ(frame->delay_denominator, 3u);
  }
  auto huge = vostrane::rgba_buffer_to_image(Bytes(16), 0x80000000u, 0x80000000u, 0, 1);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "Can not convert buffer (16 bytes) to RgbaImage (2147483648x2147483648)");
}

TEST(HeifEncoder, WritesRgbOrRgbaByLayout) {
  if (!conversions_available()) GTEST_SKIP() << "layout conversions are missing";
  OptimizeOptions options;
  options.quality = 54;
  const std::pair<PixelLayout, bool> cases[] = {{PixelLayout::Rgb8, false},  {PixelLayout::L8, false},
                                                {PixelLayout::Rgb32F, false}, {PixelLayout::La8, true},
                                                {PixelLayout::Rgba16, true},  {PixelLayout::Rgba8, true}};
  for (const auto& [layout, alpha] : cases) {
    const Bytes heic = encode(vostrane::single_frame_image(patterned_image(layout, 12, 8)), options);
    const std::string info = heif_info(heic);
    EXPECT_THAT(info, ::testing::HasSubstr("image: 12x8")) << raster::layout_name(layout);
    EXPECT_THAT(info, ::testing::HasSubstr(alpha ? "alpha channel: yes" : "alpha channel: no"))
        << raster::layout_name(layout);
    auto decoded = decode(heic);
    EXPECT_EQ(only_frame(decoded).width(), 12u);
  }
}

TEST(HeifEncoder, LosslessGivesBackThePixels) {
  OptimizeOptions options;
  options.lossless = true;
  options.quality = 100;
  for (const auto layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    const auto original = raster::to_rgba8(patterned_image(layout, 16, 10));
    const Bytes heic = encode(vostrane::single_frame_image(original), options);
    auto decoded = decode(heic);
    const auto image = only_frame(decoded);
    ASSERT_EQ(image.width(), 16u);
    const int error = max_sample_error(sample_bytes(image), sample_bytes(original));
    RecordProperty("max_sample_error_" + std::string(raster::layout_name(layout)), error);
    EXPECT_EQ(error, 0) << raster::layout_name(layout);
  }
}

TEST(HeifEncoder, LowerQualityWritesFewerBytes) {
  const auto image = patterned_image(PixelLayout::Rgb8, 64, 64);
  OptimizeOptions high;
  high.quality = 70;
  OptimizeOptions low;
  low.quality = 10;
  EXPECT_LT(encode(vostrane::single_frame_image(image), low).size(),
            encode(vostrane::single_frame_image(image), high).size());
}

DecodedImage with_exif(std::optional<Bytes> exif) {
  DecodedImage image = vostrane::single_frame_image(patterned_image(PixelLayout::Rgb8, 10, 6));
  image.exif = std::move(exif);
  return image;
}

TEST(HeifEncoder, WritesTheRewrittenExifUnlessMetadataIsDropped) {
  auto source = decode(read_fixture("heif/exif.heic"));
  ASSERT_TRUE(source.exif);
  OptimizeOptions options;
  options.quality = 50;
  auto kept = decode(encode(with_exif(source.exif), options));
  ASSERT_TRUE(kept.exif);
  EXPECT_EQ(*kept.exif, *vostrane::rewrite_exif(*source.exif, 10, 6));
  EXPECT_NE(*kept.exif, *source.exif);  // orientation 6 became 1, the size 10 x 6

  options.preserve_metadata = false;
  EXPECT_FALSE(decode(encode(with_exif(source.exif), options)).exif);
}

TEST(HeifEncoder, ExifLibheifRefusesIsLeftOutWithAWarning) {
  LogCapture log;
  // What a decoder keeps of a doubly prefixed block ("Exif\0\0Exif\0\0"): the EXIF rewrite strips the second
  // prefix and passes on an empty block, which libheif refuses.
  const Bytes heic = encode(with_exif(Bytes{'E', 'x', 'i', 'f', 0, 0}), OptimizeOptions{});
  EXPECT_THAT(heif_info(heic), ::testing::HasSubstr("image: 10x6"));
  EXPECT_THAT(heif_info(heic), ::testing::Not(::testing::HasSubstr("Exif:")));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0], ::testing::StartsWith("EXIF left out: "));
  EXPECT_EQ(log.origins[0], std::pair(logging::Level::Warn, std::string("vostrane::heif::encoder")));
}

TEST(HeifPipeline, JpegToHeicKeepsTheSizeAndExif) {
  auto result = vostrane::optimize_buffer(read_fixture("jpeg/photo-exif.jpg"), ImageFormat::Heic, OptimizeOptions{}, "x");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  // The photo is stored 64 x 48 with EXIF orientation 6: the HEIC holds it as shown.
  EXPECT_THAT(heif_info(result->data), ::testing::HasSubstr("image: 48x64"));
  EXPECT_THAT(heif_info(result->data), ::testing::HasSubstr("Exif:"));
}

}  // namespace
