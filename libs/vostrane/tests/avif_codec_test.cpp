// The AVIF codec on real files: fixtures written by avifenc (see data/README.md) and avifdec as the
// independent reader of frame counts, timing, chroma and pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "test_files.hpp"
#include "vostrane/avif/decoder.hpp"
#include "vostrane/avif/encoder.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/lib.hpp"

namespace {

using raster::PixelLayout;
using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using vostrane::DecodedImage;
using vostrane::ImageFrame;
using vostrane::avif::AvifDecoder;
using vostrane::avif::AvifEncoder;
using namespace vostrane::test;

DecodedImage decode(const Bytes& avif) { return decode_or_fail(AvifDecoder{}, avif); }

std::vector<ImageFrame> frames_of(const Bytes& avif) {
  auto decoded = decode(avif);
  if (!decoded.frames) return {};
  return drain(decoded);
}

// avifdec --info's report on a file: sizes, chroma, range, matrix, Exif, timescale and every frame's timing.
std::string avif_info(const Bytes& avif) {
  const TempFile file("in.avif", avif);
  return tool_output("avifdec --info '" + file.path().string() + "'");
}

// The durations avifdec reports, in timescale units, frame by frame.
std::vector<std::string> durations(const std::string& info) {
  std::vector<std::string> found;
  const std::regex duration(R"(\[duration [0-9.]+ \(([0-9]+) timescales\)\])");
  for (auto it = std::sregex_iterator(info.begin(), info.end(), duration); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// avifdec's decoding of one frame as 8-bit RGBA samples (through ImageMagick from its PNG).
std::string avifdec_rgba(const Bytes& avif, int index = 0, const std::string& flags = "") {
  const TempFile file("in.avif", avif);
  const auto png = file.dir() / "out.png";
  const auto result = run("avifdec " + flags + " --index " + std::to_string(index) + " '" + file.path().string() +
                          "' '" + png.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  return tool_output("convert '" + png.string() + "' -alpha on -depth 8 rgba:-");
}

// The still_picture flag of the AV1 sequence header, the first OBU with a size field of type 1 in the
// file's media data.
std::optional<bool> av1_still_picture(const Bytes& avif) {
  const std::string_view bytes(reinterpret_cast<const char*>(avif.data()), avif.size());
  std::size_t at = bytes.find("mdat");
  if (at == std::string_view::npos) return std::nullopt;
  at += 4;
  while (at + 2 < avif.size()) {
    const unsigned type = (avif[at] >> 3) & 0xF;
    std::size_t size = 0;
    std::size_t shift = 0;
    for (++at; at < avif.size(); shift += 7) {
      const std::uint8_t byte = avif[at++];
      size |= std::size_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
    if (type == 1) return at < avif.size() ? std::optional<bool>((avif[at] & 0x10) != 0) : std::nullopt;
    at += size;
  }
  return std::nullopt;
}

TEST(AvifDecoder, AStillImageIsOneRgbaFrame) {
  const Bytes avif = read_fixture("avif/alpha.avif");
  auto decoded = decode(avif);
  EXPECT_FALSE(decoded.animated);
  EXPECT_EQ(decoded.loop_count, 0u);
  EXPECT_FALSE(decoded.exif);
  EXPECT_EQ(decoded.width, 8u);
  EXPECT_EQ(decoded.height, 6u);
  const auto frames = drain(decoded);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].image.layout(), PixelLayout::Rgba8);
  // libavif times a still image as one tick of a 1 Hz clock.
  EXPECT_EQ(frames[0].delay_numerator, 1000u);
  EXPECT_EQ(frames[0].delay_denominator, 1u);
  // avifdec may take libyuv's conversion, ours never does: a step of rounding apart at most.
  EXPECT_LE(max_sample_error(sample_bytes(frames[0].image), avifdec_rgba(avif)), 1);
}

TEST(AvifDecoder, ASequenceYieldsEveryFrameWithItsTiming) {
  const Bytes avif = read_fixture("avif/timed.avif");  // red, green, blue; one tick each of a 30 Hz clock
  auto decoded = decode(avif);
  EXPECT_TRUE(decoded.animated);
  EXPECT_EQ(decoded.loop_count, 0u);
  const auto frames = drain(decoded);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].delay_numerator, 100u) << i;
    EXPECT_EQ(frames[i].delay_denominator, 3u) << i;
    EXPECT_LE(max_sample_error(sample_bytes(frames[i].image), avifdec_rgba(avif, static_cast<int>(i))), 1) << i;
  }
  EXPECT_GT(frames[1].image.u8()[1], 200);  // the green one
}

TEST(AvifDecoder, FramesAreDecodedOnlyWhenAskedFor) {
  const Bytes avif = read_fixture("avif/timed.avif");  // read in place: it outlives the frames
  auto decoded = decode(avif);
  EXPECT_EQ(decoded.frames->size_hint().upper, 3u);
  decoded.frames->skip(2);
  EXPECT_EQ(decoded.frames->size_hint().upper, 1u);
  auto last = decoded.frames->next();
  ASSERT_TRUE(last && last->ok());
  EXPECT_GT((*last)->image.u8()[2], 200);  // blue
  EXPECT_FALSE(decoded.frames->next());
}

TEST(AvifDecoder, ASequenceIsPlannedWithThePicturesDav1dKeepsAndRefusedWhenTheyPassTheLimit) {
  // `python3 make_flat_y4m.py OUT 500 10 444p10` in data/avif, then `avifenc -s 10 OUT FILE`: ten 500x500
  // frames of 10-bit 4:4:4, 1,357 bytes. dav1d keeps eight of its pictures at 6.25 bytes a pixel.
  const Bytes avif = read_fixture("avif/10-frames-of-500-444-10bit.avif");
  const auto header = vostrane::avif::read_header(avif, raster::Limits{});
  ASSERT_TRUE(header.ok()) << header.error().full_text();
  EXPECT_EQ(header->frame_count, 10u);
  EXPECT_EQ(header->decoding_bytes, 500u * 500 * 25 / 4 * 8);
  const auto still = vostrane::avif::read_header(read_fixture("tiny.avif"), raster::Limits{});
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still->frame_count, 1u);
  EXPECT_EQ(still->decoding_bytes, 0u);

  // One 1 MB frame fits 8 MiB, the frame with the pictures kept for the next ones does not.
  const raster::Limits limit{std::nullopt, std::nullopt, 8u << 20};
  const std::string refusal = "Limit error: the image needs 13500000 bytes, more than the 8388608 bytes allowed";
  const auto refused_header = vostrane::avif::read_header(avif, limit);
  ASSERT_FALSE(refused_header.ok());
  EXPECT_EQ(refused_header.error().message(), refusal);
  const auto refused = AvifDecoder{}.decode(avif, limit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), refusal);
  auto decoded = decode(avif);
  EXPECT_EQ(drain(decoded).size(), 10u);
}

TEST(AvifDecoder, ReadsTheExif) {
  const Bytes avif = read_fixture("avif/exif.avif");
  auto decoded = decode(avif);
  ASSERT_TRUE(decoded.exif);
  EXPECT_EQ(std::string(decoded.exif->begin(), decoded.exif->begin() + 4), std::string("MM\0*", 4));
}

TEST(AvifDecoder, BrokenInputFailsWithLibavifsCodeAndText) {
  const Bytes avif = read_fixture("tiny.avif");
  const Bytes truncated(avif.begin(), avif.begin() + static_cast<std::ptrdiff_t>(avif.size() / 2));
  auto decoded = AvifDecoder{}.decode(truncated, raster::Limits{});
  if (decoded.ok()) {
    // The header may survive the cut; the image data does not.
    auto item = decoded->frames->next();
    ASSERT_TRUE(item);
    ASSERT_FALSE(item->ok());
    EXPECT_THAT(item->error().message(), ::testing::MatchesRegex("[0-9]+: .+"));
  } else {
    EXPECT_THAT(decoded.error().message(), ::testing::MatchesRegex("[0-9]+: .+"));
  }
  auto garbage = AvifDecoder{}.decode(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'v', 'i', 'f', '!'}, raster::Limits{});
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message(), "9: BMFF parsing failed");
}

TEST(AvifDecoder, CraftedFilesDecodeOrFailWithTheirReason) {
  // data/avif/make_crafted.py: avifenc's output with its pixi property removed, or a declared size patched
  // far above its AV1 frames' (which libavif would scale up, to gigabytes for the grid's four tiles).
  struct Case {
    const char* file;
    std::string error;  // empty: the file decodes
  };
  const Case cases[] = {
      {"avif/no-pixi.avif", ""},
      {"avif/huge-ispe.avif", "The AVIF declares 11000x11000 pixels for its image, but its AV1 data is 96x64"},
      {"avif/grid-huge-tiles.avif",
       "The AVIF declares 16384x16384 pixels for image item 2, but its AV1 data is 128x96"},
      {"avif/huge-track.avif", "The AVIF declares 11000x11000 pixels for its track 1, but its AV1 data is 96x64"},
  };
  for (const auto& [file, error] : cases) {
    const Bytes avif = read_fixture(file);
    auto decoded = AvifDecoder{}.decode(avif, raster::Limits{});
    if (!error.empty()) {
      ASSERT_FALSE(decoded.ok()) << file;
      EXPECT_EQ(decoded.error().message(), error) << file;
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << file << ": " << decoded.error().full_text();
    const auto frames = drain(*decoded);
    ASSERT_EQ(frames.size(), 1u) << file;
    EXPECT_EQ(frames[0].image.width(), 96u) << file;
    EXPECT_LE(max_sample_error(sample_bytes(frames[0].image), avifdec_rgba(avif, 0, "--no-strict")), 1) << file;
  }

  // A declared size below the AV1 frame's costs nothing and is not refused: huge-ispe.avif's primary ispe
  // patched down to 48x32.
  Bytes smaller = read_fixture("avif/huge-ispe.avif");
  const std::string_view smaller_text(reinterpret_cast<const char*>(smaller.data()), smaller.size());
  const std::size_t extents = smaller_text.find("ispe") + 8;  // after version and flags
  const std::uint8_t half_size[8] = {0, 0, 0, 48, 0, 0, 0, 32};
  std::copy(std::begin(half_size), std::end(half_size), smaller.begin() + static_cast<std::ptrdiff_t>(extents));
  auto scaled_down = AvifDecoder{}.decode(smaller, raster::Limits{});
  ASSERT_TRUE(scaled_down.ok()) << scaled_down.error().full_text();
  const auto scaled_frames = drain(*scaled_down);
  ASSERT_EQ(scaled_frames.size(), 1u);
  EXPECT_EQ(scaled_frames[0].image.width(), 48u);

  // Tiles above libavif's own cap: it refuses them while parsing, and its reason follows its code and text.
  Bytes beyond_cap = read_fixture("avif/grid-huge-tiles.avif");
  const std::string_view text(reinterpret_cast<const char*>(beyond_cap.data()), beyond_cap.size());
  const std::size_t tile_extents = text.find("ispe", text.find("ispe") + 1) + 8;  // after version and flags
  for (std::size_t i = 0; i < 8; ++i) beyond_cap[tile_extents + i] = i % 4 == 2 ? 0x4E : i % 4 == 3 ? 0x20 : 0;
  auto refused = AvifDecoder{}.decode(beyond_cap, raster::Limits::none());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "9: BMFF parsing failed: Item ID [2] dimensions are too large [20000x20000]");
}

DecodedImage sequence(std::vector<ImageFrame> frames) {
  DecodedImage image;
  image.width = frames.empty() ? 0 : frames[0].image.width();
  image.height = frames.empty() ? 0 : frames[0].image.height();
  image.animated = frames.size() > 1;
  std::vector<tavu_shared::Result<ImageFrame>> items;
  for (auto& frame : frames) items.emplace_back(std::move(frame));
  image.frames = std::make_unique<vostrane::VectorFrames>(std::move(items));
  return image;
}

Bytes encode(DecodedImage image, const OptimizeOptions& options) {
  auto encoded = AvifEncoder{}.encode(std::move(image), options, raster::Limits{});
  EXPECT_TRUE(encoded.ok()) << encoded.error().full_text();
  return encoded.ok() ? *encoded : Bytes{};
}

TEST(AvifEncoder, DelaysBecomeUnitsOf1Of3600Seconds) {
  std::vector<ImageFrame> frames;
  const std::pair<std::uint32_t, std::uint32_t> delays[] = {{100, 1}, {1, 1}, {100, 3}, {0, 1}};
  for (const auto& [numerator, denominator] : delays) {
    frames.push_back(ImageFrame{patterned_image(PixelLayout::Rgb8, 8, 8, static_cast<unsigned>(frames.size()) * 60),
                                numerator, denominator});
  }
  OptimizeOptions options;
  options.quality = 60;
  options.speed = 10;
  const std::string info = avif_info(encode(sequence(std::move(frames)), options));
  EXPECT_THAT(info, ::testing::HasSubstr("3600 timescales per second"));
  // libavif stores a zero duration as one unit.
  EXPECT_THAT(durations(info), ::testing::ElementsAre("360", "3", "120", "1"));
}

TEST(AvifEncoder, ReencodedSequenceKeepsFramesAndTiming) {
  OptimizeOptions options;
  options.quality = 75;
  const Bytes avif = encode(decode(read_fixture("avif/timed.avif")), options);
  EXPECT_THAT(durations(avif_info(avif)), ::testing::ElementsAre("120", "120", "120"));
  const auto frames = frames_of(avif);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].delay_numerator, 100u);
  EXPECT_EQ(frames[2].delay_denominator, 3u);
}

TEST(AvifEncoder, LosslessIsFullRangeIdentity444AndGivesBackThePixels) {
  OptimizeOptions options;
  options.lossless = true;
  options.quality = 100;
  for (const auto layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    const auto original = patterned_image(layout, 10, 7);
    const Bytes avif = encode(vostrane::single_frame_image(original), options);
    const std::string info = avif_info(avif);
    EXPECT_THAT(info, ::testing::HasSubstr("Format         : YUV444"));
    EXPECT_THAT(info, ::testing::HasSubstr("Range          : Full"));
    EXPECT_THAT(info, ::testing::HasSubstr("Matrix Coeffs. : 0"));
    const auto frames = frames_of(avif);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].image, raster::to_rgba8(original)) << raster::layout_name(layout);
  }
}

TEST(AvifEncoder, LossyIs420AndFollowsTheQuality) {
  const auto image = patterned_image(PixelLayout::Rgb8, 64, 64);
  OptimizeOptions high;
  high.quality = 90;
  OptimizeOptions low;
  low.quality = 20;
  const Bytes good = encode(vostrane::single_frame_image(image), high);
  EXPECT_THAT(avif_info(good), ::testing::HasSubstr("Format         : YUV420"));
  EXPECT_LT(encode(vostrane::single_frame_image(image), low).size(), good.size());

  using vostrane::avif::avif_quantizer;
  EXPECT_EQ(avif_quantizer(100), 0);
  EXPECT_EQ(avif_quantizer(75), 16);
  EXPECT_EQ(avif_quantizer(50), 32);
  EXPECT_EQ(avif_quantizer(0), 63);
}

TEST(AvifEncoder, ALoneFrameIsAStillPictureAndAnAnimationIsNot) {
  // In sequence mode aom holds a lookahead of some 35 frames the size of the image: gigabytes for a photo.
  OptimizeOptions options;
  options.quality = 60;
  options.speed = 10;
  const Bytes still = encode(vostrane::single_frame_image(patterned_image(PixelLayout::Rgb8, 40, 30)), options);
  EXPECT_EQ(av1_still_picture(still), true);
  EXPECT_THAT(avif_info(still), ::testing::HasSubstr("Resolution     : 40x30"));
  ASSERT_EQ(frames_of(still).size(), 1u);

  std::vector<ImageFrame> frames;
  for (unsigned i = 0; i < 2; ++i) {
    frames.push_back(ImageFrame{patterned_image(PixelLayout::Rgb8, 40, 30, i * 60), 100, 1});
  }
  const Bytes animation = encode(sequence(std::move(frames)), options);
  EXPECT_EQ(av1_still_picture(animation), false);
  EXPECT_EQ(frames_of(animation).size(), 2u);
}

TEST(AvifEncoder, AnAnimationTooLargeForTheLookaheadIsRefusedWhereAStillFits) {
  // 200 x 200 under a 1 MiB limit: a still's plan fits the 3 MiB allowance, an animation's does not.
  const raster::Limits limits{std::nullopt, std::nullopt, 1024 * 1024};
  OptimizeOptions options;
  options.quality = 60;
  options.speed = 10;
  const auto still =
      AvifEncoder{}.encode(vostrane::single_frame_image(patterned_image(PixelLayout::Rgb8, 200, 200)), options, limits);
  EXPECT_TRUE(still.ok()) << still.error().full_text();
  std::vector<ImageFrame> frames;
  for (unsigned i = 0; i < 2; ++i) {
    frames.push_back(ImageFrame{patterned_image(PixelLayout::Rgb8, 200, 200, i * 60), 100, 1});
  }
  const auto animation = AvifEncoder{}.encode(sequence(std::move(frames)), options, limits);
  ASSERT_FALSE(animation.ok());
  EXPECT_TRUE(animation.error().message().starts_with("Limit error")) << animation.error().full_text();
}

TEST(AvifEncoder, ThreadsFollowTheProcessorsUpToFour) {
  using vostrane::avif::avif_max_threads;
  const std::pair<long, int> cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}, {16, 4}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(avif_max_threads(processors), threads) << processors;
}

TEST(AvifEncoder, OtherLayoutsAreWrittenAs8BitRgbOrRgba) {
  if (!conversions_available()) GTEST_SKIP() << "layout conversions are missing";
  OptimizeOptions options;
  options.quality = 62;
  const std::pair<PixelLayout, bool> cases[] = {{PixelLayout::L16, false}, {PixelLayout::Rgb32F, false},
                                                {PixelLayout::La8, true},  {PixelLayout::Rgba16, true}};
  for (const auto& [layout, alpha] : cases) {
    const std::string info = avif_info(encode(vostrane::single_frame_image(patterned_image(layout, 9, 5)), options));
    EXPECT_THAT(info, ::testing::HasSubstr("Resolution     : 9x5")) << raster::layout_name(layout);
    EXPECT_THAT(info, ::testing::HasSubstr(alpha ? "Alpha          : Not premultiplied" : "Alpha          : Absent"))
        << raster::layout_name(layout);
  }
}

TEST(AvifEncoder, WritesTheRewrittenExifUnlessMetadataIsDropped) {
  const Bytes input = read_fixture("avif/exif.avif");
  auto source = decode(input);
  ASSERT_TRUE(source.exif);
  OptimizeOptions options;
  options.quality = 60;
  auto frames = [] {
    std::vector<ImageFrame> two;
    two.push_back(ImageFrame{patterned_image(PixelLayout::Rgb8, 10, 6), 50, 1});
    two.push_back(ImageFrame{patterned_image(PixelLayout::Rgb8, 10, 6, 90), 50, 1});
    return two;
  };
  auto image = sequence(frames());
  image.exif = source.exif;
  auto kept = decode(encode(std::move(image), options));
  ASSERT_TRUE(kept.exif);
  EXPECT_EQ(*kept.exif, *vostrane::rewrite_exif(*source.exif, 10, 6));

  options.preserve_metadata = false;
  image = sequence(frames());
  image.exif = source.exif;
  EXPECT_THAT(avif_info(encode(std::move(image), options)), ::testing::HasSubstr("Exif Metadata  : Absent"));
}

TEST(AvifEncoder, ExifLibavifRefusesIsLeftOutWithAWarning) {
  LogCapture log;
  // What a decoder keeps of a doubly prefixed block ("Exif\0\0Exif\0\0..."): the EXIF rewrite strips the second
  // prefix and passes on the rest, empty or without a TIFF header, which libavif refuses.
  for (const Bytes& exif : {Bytes{'E', 'x', 'i', 'f', 0, 0}, Bytes{'E', 'x', 'i', 'f', 0, 0, 'n', 'o', ' ', 't', 'i', 'f', 'f'}}) {
    log.lines.clear();
    log.origins.clear();
    auto image = vostrane::single_frame_image(patterned_image(PixelLayout::Rgb8, 8, 8));
    image.exif = exif;
    const Bytes avif = encode(std::move(image), OptimizeOptions{});
    EXPECT_THAT(avif_info(avif), ::testing::HasSubstr("Exif Metadata  : Absent"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_THAT(log.lines[0], ::testing::StartsWith("EXIF left out: "));
    EXPECT_EQ(log.origins[0], std::pair(logging::Level::Warn, std::string("vostrane::avif::encoder")));
  }
}

TEST(AvifPipeline, AnimatedGifToAvifAndBackKeepsTheTiming) {
  OptimizeOptions options;
  options.quality = 50;
  // Four frames of 100 ms on an 8 x 6 canvas.
  auto avif = vostrane::optimize_buffer(read_fixture("gif/previous.gif"), ImageFormat::Avif, options, "x");
  ASSERT_TRUE(avif.ok()) << avif.error().full_text();
  const std::string info = avif_info(avif->data);
  EXPECT_THAT(info, ::testing::HasSubstr("4 frames"));
  EXPECT_THAT(info, ::testing::HasSubstr("Resolution     : 8x6"));
  EXPECT_THAT(durations(info), ::testing::ElementsAre("360", "360", "360", "360"));
  auto gif = vostrane::optimize_buffer(avif->data, ImageFormat::Gif, options, "y");
  ASSERT_TRUE(gif.ok()) << gif.error().full_text();
  EXPECT_EQ(identify(gif->data, "out.gif", "%T,"), "10,10,10,10,");
}

}  // namespace
