/*
 * Tests optimize_buffer from input bytes to output bytes, with its log lines captured by
 * LogCapture. The cases cover format detection, the single log line of lossless JPEG to JPEG XL,
 * the decode, resize and encode log steps, size rules, and what each generic target can write.
 * They also cover memory-limit errors, inputs whose stated lengths exceed the file, and which
 * targets keep animation frames. The last tests drive find_jpeg_exif through a JPEG marker walk.
 * reconstruct_jpeg, identify and app1 build or check bytes independently of the code under test.
 */
#include <jxl/decode_cxx.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "pngcontainer/png_builder.hpp"
#include "raster/codecs.hpp"
#include "test_files.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/generic/codec.hpp"
#include "vostrane/lib.hpp"

namespace {

using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using tavu_shared::types::ResizeOptions;
using tavu_shared::types::ResizeType;
using tavu_shared::types::Size;
using vostrane::optimize_buffer;
using vostrane::test::LogCapture;
using vostrane::test::read_fixture;

// Rebuilds the original JPEG from a JPEG XL file's reconstruction data.
Bytes reconstruct_jpeg(const Bytes& jxl) {
  // Passing nullptr gives the decoder libjxl's default memory manager.
  auto decoder = JxlDecoderMake(nullptr);
  // Subscribing to reconstruction before the full image lets the JPEG buffer be handed over before
  // any JPEG bytes are written.
  JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(decoder.get(), jxl.data(), jxl.size());
  // Closing the input says all data is present, so a short file gives an error status instead of a
  // request for more input.
  JxlDecoderCloseInput(decoder.get());
  // Starts at 64 KiB; the loop doubles the buffer whenever the decoder runs out of room.
  Bytes jpeg(1 << 16);
  std::size_t used = 0;
  while (true) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
      JxlDecoderSetJPEGBuffer(decoder.get(), jpeg.data(), jpeg.size());
    } else if (status == JXL_DEC_JPEG_NEED_MORE_OUTPUT) {
      // Release returns the bytes of the current buffer still unwritten. Because the buffer was
      // set at offset used, size minus left is the total written so far. Example: a full
      // 65536-byte buffer gives used 65536; it grows to 131072 and writing resumes at 65536.
      const std::size_t left = JxlDecoderReleaseJPEGBuffer(decoder.get());
      used = jpeg.size() - left;
      jpeg.resize(jpeg.size() * 2);
      JxlDecoderSetJPEGBuffer(decoder.get(), jpeg.data() + used, jpeg.size() - used);
    } else if (status == JXL_DEC_FULL_IMAGE) {
      // At the full image the unwritten tail is cut off, leaving exactly the rebuilt JPEG.
      const std::size_t left = JxlDecoderReleaseJPEGBuffer(decoder.get());
      jpeg.resize(jpeg.size() - left);
      return jpeg;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      return {};  // no reconstruction data: the decoder wants pixels instead
    } else {
      // Any other status, errors included, returns empty, so the comparison with the source JPEG
      // fails instead of the helper throwing.
      return {};
    }
  }
}

// Both 13 bytes of text and an empty buffer must be refused before the first "optimize" log line
// is written, which is why the log stays empty.
TEST(OptimizeBuffer, UnrecognisedInputFailsWithoutLogging) {
  LogCapture log;
  const Bytes garbage{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
  for (const Bytes& input : {garbage, Bytes{}}) {
    auto result = optimize_buffer(input, ImageFormat::Png, OptimizeOptions{}, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Unknown image format");
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(OptimizeBuffer, LosslessJpegToJxlKeepsTheJpegBitForBit) {
  LogCapture log;
  const Bytes jpeg = read_fixture("photo.jpg");
  OptimizeOptions options;
  options.lossless = true;
  // Only lossless is set, yet the log reports quality 85, the value logged when quality is left
  // unset.
  auto result = optimize_buffer(jpeg, ImageFormat::Jxl, options, "out.jxl");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  EXPECT_EQ(result->format, ImageFormat::Jxl);
  EXPECT_EQ(result->source_size, (Size{64, 48}));
  EXPECT_EQ(result->output_size, (Size{64, 48}));
  // A container (not a bare codestream) holding reconstruction data.
  ASSERT_GE(result->data.size(), 12u);
  // In the JPEG XL container the first box is the 12-byte signature box, whose type starts at byte
  // 4 with 'J'. A bare codestream has a different byte there.
  EXPECT_EQ(result->data[4], 'J');
  EXPECT_EQ(reconstruct_jpeg(result->data), jpeg);
  // The lossless JPEG path writes only the opening line, with no decode or encode finish lines.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            fmt::format("optimize out.jxl from buffer of {} bytes to format Jxl with quality 85", jpeg.size()));
}

TEST(OptimizeBuffer, LogsEveryStepAndNullForAbsentOptions) {
  LogCapture log;
  const Bytes ppm = read_fixture("disc.ppm");
  // std::nullopt options log their quality as NULL; with no resize there is no resize line, hence
  // exactly three lines.
  auto result = optimize_buffer(ppm, ImageFormat::Qoi, std::nullopt, "id.qoi");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], fmt::format("optimize id.qoi from buffer of {} bytes to format Qoi with quality NULL", ppm.size()));
  EXPECT_THAT(log.lines[1], ::testing::StartsWith("decode finish: id.qoi, "));
  EXPECT_THAT(log.lines[2], ::testing::StartsWith("encode finish: id.qoi, "));
  // Every captured record must be at Info level with the "vostrane" target.
  for (const auto& origin : log.origins) EXPECT_EQ(origin, std::pair(logging::Level::Info, std::string("vostrane")));
}

TEST(OptimizeBuffer, ResizeThatKeepsTheSizeStillLogsAndLeavesFramesAlone) {
  LogCapture log;
  OptimizeOptions options;
  // 150 appears in the log exactly as given, with no clamping shown.
  options.quality = 150;
  options.resize = ResizeOptions{0, 0, ResizeType::Exact};
  auto result = optimize_buffer(read_fixture("disc.ppm"), ImageFormat::Pnm, options, "a");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  EXPECT_EQ(result->output_size, (Size{40, 30}));
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_THAT(log.lines[0], ::testing::EndsWith("with quality 150"));
  EXPECT_THAT(log.lines[2], ::testing::StartsWith("resize (fast=false) finish: a, "));
  EXPECT_EQ(log.origins[2], std::pair(logging::Level::Info, std::string("vostrane")));
  // The output is the same picture, pixel for pixel.
  auto original = raster::read_image(read_fixture("disc.ppm"));
  auto written = raster::read_image(result->data);
  ASSERT_TRUE(original.ok() && written.ok());
  // The whole decoded images are compared, so the no-op resize must not alter a single pixel.
  EXPECT_EQ(*original, *written);
}

TEST(OptimizeBuffer, ResizesByTheSizeRule) {
  LogCapture log;
  OptimizeOptions options;
  // Width 20 with height 0 keeps the aspect ratio: 40x30 scales by 20/40 to 20x15.
  options.resize = ResizeOptions{20, 0, ResizeType::DownsizeContain};
  options.fastest = true;
  auto result = optimize_buffer(read_fixture("disc.bmp"), ImageFormat::Bmp, options, "a");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  EXPECT_EQ(result->source_size, (Size{40, 30}));
  EXPECT_EQ(result->output_size, (Size{20, 15}));
  ASSERT_EQ(log.lines.size(), 4u);
  // fastest shows in the resize log line as fast=true.
  EXPECT_THAT(log.lines[2], ::testing::StartsWith("resize (fast=true) finish: a, "));
  auto written = raster::read_image(result->data);
  ASSERT_TRUE(written.ok()) << written.error().full_text();
  EXPECT_EQ(written->width(), 20u);
  EXPECT_EQ(written->height(), 15u);
}

TEST(OptimizeBuffer, GenericTargetsRefuseWhatTheyCannotWrite) {
  const Bytes ppm = read_fixture("disc.ppm");
  // Dds is refused by optimize_buffer itself, with a message that differs from the generic
  // encoder's.
  auto dds = optimize_buffer(ppm, ImageFormat::Dds, OptimizeOptions{}, "a");
  ASSERT_FALSE(dds.ok());
  EXPECT_EQ(dds.error().message(), "The image format Dds is not supported");

  for (const auto& [format, text] : {std::pair{ImageFormat::Heic, "Unsupported format: Heic"},
                                    std::pair{ImageFormat::Jxl, "Unsupported format: Jxl"}}) {
    // The decode is repeated on each pass because encode takes the decoded image by move.
    auto decoded = vostrane::generic::GenericDecoder{}.decode(ppm, raster::Limits{});
    ASSERT_TRUE(decoded.ok());
    auto encoded = vostrane::generic::GenericEncoder{format}.encode(std::move(*decoded), OptimizeOptions{}, raster::Limits{});
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().message(), text);
  }
  EXPECT_EQ(vostrane::generic::GenericEncoder{ImageFormat::Tga}.name(), "GenericEncoder { format: Tga }");
}

// What ImageMagick, an independent decoder, says an output file's first frame is: "WIDTHxHEIGHT".
std::string identify(const Bytes& data, const std::string& extension) {
  // "[0]" restricts ImageMagick to the first frame, and "%wx%h" prints it as WIDTHxHEIGHT.
  return vostrane::test::identify(data, "out." + extension, "%wx%h", "[0]");
}

TEST(OptimizeBuffer, EveryGenericTargetWritesAFileOthersCanRead) {
  OptimizeOptions options;
  // DownsizeCover with height 20 scales 64x48 by 20/48: the width of 26.67 is written as 27, hence
  // 27x20 below.
  options.resize = ResizeOptions{0, 20, ResizeType::DownsizeCover};
  const Bytes jpeg = read_fixture("photo.jpg");
  for (const auto format : {ImageFormat::Pnm, ImageFormat::Tiff, ImageFormat::Tga, ImageFormat::Bmp, ImageFormat::Ico,
                            ImageFormat::Hdr, ImageFormat::OpenExr, ImageFormat::Farbfeld, ImageFormat::Qoi}) {
    auto result = optimize_buffer(jpeg, format, options, "x");
    const auto name = tavu_shared::types::format_display_name(format);
    ASSERT_TRUE(result.ok()) << name << ": " << result.error().full_text();
    EXPECT_EQ(result->output_size, (Size{27, 20})) << name;
    if (format == ImageFormat::Qoi || format == ImageFormat::Farbfeld || format == ImageFormat::OpenExr) {
      // The ImageMagick build here reads none of these; our own reader stands in.
      auto decoded = raster::read_image(result->data);
      ASSERT_TRUE(decoded.ok()) << name;
      EXPECT_EQ(decoded->width(), 27u);
      continue;
    }
    const std::string extension(tavu_shared::types::extension_for_format(format));
    // Pnm output is identified with the "pnm" extension; every other target uses
    // extension_for_format.
    EXPECT_EQ(identify(result->data, format == ImageFormat::Pnm ? "pnm" : extension), "27x20") << name;
  }
}

TEST(OptimizeBuffer, InputsBeyondTheMemoryLimitFailWithTheLimitError) {
  // A BMP header declaring 30000 x 30000 pixels of 32 bits: 3.6 GB, far over the 512 MiB the reader may use.
  Bytes bmp{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0, 1, 0, 32, 0};
  // Zero padding to 64 bytes completes the 54-byte header with no pixel data, so the limit check
  // must fire from the header alone.
  bmp.resize(64, 0);
  auto result = optimize_buffer(bmp, ImageFormat::Png, OptimizeOptions{}, "x");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message(), ::testing::HasSubstr("Limit error"));
}

// Small files whose chunk or header attribute states 2^31 - 1 bytes took 2.1 GB each, twice (the header read,
// then the decoder); they are refused at once with the reader's words. The PNG chunk comes before the image
// data of a still picture and among the frame controls of an animation; the OpenEXR file is the reported one.
TEST(OptimizeBuffer, FilesStatingMoreThanTheyHoldAreRefused) {
  // Inserts only a chunk header stating 0x7fffffff (2^31 - 1) bytes before the first IDAT, with no
  // body behind it.
  const auto with_huge_chunk = [](const Bytes& png, const char* type) {
    return png_builder::with_chunk_before(png, "IDAT", png_builder::chunk_header(type, 0x7fffffff));
  };
  Bytes exr{0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  // string_view with explicit lengths keeps each trailing NUL, which a plain literal constructor
  // would drop. The name "comments" and the type "string" are appended as NUL-terminated fields.
  for (const std::string_view field : {std::string_view("comments\0", 9), std::string_view("string\0", 7)}) {
    exr.insert(exr.end(), field.begin(), field.end());
  }
  // Little-endian attribute size 2^31 - 1, matching the expected "states 2147483647 bytes".
  exr.insert(exr.end(), {0xff, 0xff, 0xff, 0x7f});
  // Exactly 16 bytes follow, which is where "only 16 left" in the expected text comes from.
  exr.resize(exr.size() + 16, 'x');
  struct Case {
    const char* name;
    Bytes input;
    const char* said;
  };
  const std::vector<Case> cases{
      {"still PNG", with_huge_chunk(read_fixture("png/grey1.png"), "tEXt"),
       "The PNG tEXt chunk states 2147483647 bytes"},
      {"animated PNG", with_huge_chunk(read_fixture("png/anim3.apng"), "zTXt"),
       "The PNG zTXt chunk states 2147483647 bytes"},
      {"OpenEXR", exr, "The OpenEXR attribute \"comments\" states 2147483647 bytes but the file has only 16 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target format plays no part; each failure comes from reading the input. full_text is
    // checked because the reader's words may sit in a cause below the top message.
    auto result = optimize_buffer(c.input, ImageFormat::Png, OptimizeOptions{}, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().full_text(), ::testing::HasSubstr(c.said));
  }
}

TEST(OptimizeBuffer, AnimationsKeepTheirFramesOnlyWhereTheTargetCanHoldThem) {
  const Bytes gif = read_fixture("gif/background.gif");  // 8 x 6, frames of 100, 500 and 200 ms
  // BMP holds one frame, so only the first frame of the GIF survives, checked here by ImageMagick
  // as 8x6.
  auto bmp = optimize_buffer(gif, ImageFormat::Bmp, OptimizeOptions{}, "x");
  ASSERT_TRUE(bmp.ok()) << bmp.error().full_text();
  auto first = raster::read_image(bmp->data);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(identify(bmp->data, "bmp"), "8x6");

  OptimizeOptions resize;
  // Exact resizing to 100x50 must apply to every frame of the WebP animation.
  resize.resize = ResizeOptions{100, 50, ResizeType::Exact};
  auto webp = optimize_buffer(gif, ImageFormat::WebP, resize, "x");
  ASSERT_TRUE(webp.ok()) << webp.error().full_text();
  EXPECT_EQ(webp->source_size, (Size{8, 6}));
  EXPECT_EQ(webp->output_size, (Size{100, 50}));
  auto decoded = vostrane::decoder_for(ImageFormat::WebP)->decode(webp->data, raster::Limits{});
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded->animated);
  std::vector<std::uint32_t> delays;
  while (auto frame = decoded->frames->next()) {
    ASSERT_TRUE(frame->ok());
    // The delay in milliseconds is numerator over denominator; max with 1 keeps a zero denominator
    // from dividing by zero.
    delays.push_back((*frame)->delay_numerator / std::max<std::uint32_t>((*frame)->delay_denominator, 1));
  }
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{100, 500, 200}));
}

TEST(OptimizeBuffer, ResizeTargetsBeyondTheMemoryLimitFailWithTheLimitError) {
  OptimizeOptions options;
  // The 100000x100000 target must fail as a limit error rather than trying to allocate the canvas.
  options.resize = ResizeOptions{100000, 100000, ResizeType::Exact};
  auto result = optimize_buffer(read_fixture("disc.ppm"), ImageFormat::Bmp, options, "x");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message(), ::testing::HasSubstr("Limit error"));
}

TEST(GenericDecoder, OnlyJpegInputIsSearchedForExif) {
  // BMP input: the generic decoder gives no EXIF, no animation flag and a loop count of 0.
  auto tiff = vostrane::generic::GenericDecoder{}.decode(read_fixture("disc.bmp"), raster::Limits{});
  ASSERT_TRUE(tiff.ok());
  EXPECT_FALSE(tiff->exif.has_value());
  EXPECT_FALSE(tiff->animated);
  EXPECT_EQ(tiff->loop_count, 0u);
}

// APP1 segment holding `payload`, with its marker and length.
Bytes app1(const Bytes& payload) {
  // The JPEG segment length counts its own two bytes plus the payload, big-endian. Example: a
  // 16-byte payload gives 18, written as 0x00 0x12.
  const auto length = payload.size() + 2;
  Bytes segment{0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  return segment;
}

TEST(JpegExif, FirstApp1WithExifBeforeTheScanWins) {
  const Bytes tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  Bytes exif_payload{'E', 'x', 'i', 'f', 0, 0};
  exif_payload.insert(exif_payload.end(), tiff.begin(), tiff.end());
  const std::string xmp_text = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
  const Bytes xmp(xmp_text.begin(), xmp_text.end());
  const Bytes soi{0xFF, 0xD8};
  // SOS with a length of 2 and two bytes of scan data, then EOI.
  const Bytes sos{0xFF, 0xDA, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xD9};

  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // The APP1 that is not Exif is passed over; the result is the TIFF block with the "Exif\0\0"
  // prefix removed.
  EXPECT_EQ(vostrane::generic::find_jpeg_exif(join({soi, app1(xmp), app1(exif_payload), sos})), tiff);
  // The walk stops at the start of scan, so an Exif APP1 behind it is not found.
  EXPECT_EQ(vostrane::generic::find_jpeg_exif(join({soi, sos, app1(exif_payload), sos})), std::nullopt);
  // A segment running past the end stops the walk.
  Bytes truncated = join({soi, app1(exif_payload)});
  // Cutting 3 bytes leaves the APP1's stated length reaching past the end of the buffer.
  truncated.resize(truncated.size() - 3);
  EXPECT_EQ(vostrane::generic::find_jpeg_exif(truncated), std::nullopt);
}

TEST(JpegExif, MarkerWalk) {
  // Little-endian TIFF header, which the earlier test does not cover.
  const Bytes tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  Bytes framed{'E', 'x', 'i', 'f', 0, 0};
  framed.insert(framed.end(), tiff.begin(), tiff.end());
  const Bytes soi{0xFF, 0xD8};
  const Bytes tail{0xFF, 0xDA, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xD9};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    Bytes jpeg;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"fill bytes before a marker", join({soi, {0xFF, 0xFF}, app1(framed), tail}), tiff},
      // Markers without a length: reading one as a length would swallow the APP1 marker behind it.
      {"restart marker", join({soi, {0xFF, 0xD3}, app1(framed), tail}), tiff},
      {"TEM marker", join({soi, {0xFF, 0x01}, app1(framed), tail}), tiff},
      {"APP1 holding a bare TIFF header", join({soi, app1(tiff), tail}), tiff},
      {"end of image first", join({soi, {0xFF, 0xD9}, app1(framed), tail}), std::nullopt},
      {"segment length below 2", join({soi, {0xFF, 0xE0, 0x00, 0x01}, app1(framed), tail}), std::nullopt},
      {"no start of image", join({{0xFF, 0xD9}, app1(framed), tail}), std::nullopt},
      {"five bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}, std::nullopt},
  };
  // Each case names its input in the failure message, since all of them share one expectation
  // line.
  for (const auto& c : cases) {
    EXPECT_EQ(vostrane::generic::find_jpeg_exif(c.jpeg), c.expected) << c.name;
  }
}

}  // namespace
