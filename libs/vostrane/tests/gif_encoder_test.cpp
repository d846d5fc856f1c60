// GIF encoder output is read back by ImageMagick (identify for delays, disposal and size; convert for
// pixels) and by our reader for the NETSCAPE2.0 repeat count. Fixtures: see gif_decoder_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "raster/codecs/gif.hpp"
#include "raster/convert.hpp"
#include "raster/resize.hpp"
#include "vostrane/gif/decoder.hpp"
#include "vostrane/gif/encoder.hpp"

namespace {

using vostrane::test::data_path;
using vostrane::test::read_file;
using raster::Image;
using raster::PixelLayout;
using vostrane::DecodedImage;
using vostrane::ImageFrame;
using vostrane::gif::GifDecoder;
using vostrane::gif::GifEncoder;

// A small picture with a few distinct colours, so a 256-colour palette holds every one.
Image pattern(std::uint32_t width, std::uint32_t height, std::uint8_t shift) {
  // For each pixel: red cycles through 0, 80, 160 and 240 along diagonals, moved by shift; green
  // is 255 minus red; blue steps every three columns; alpha is always 255. For example, x=1, y=2
  // and shift=0 give v=(3%4)*80=240, so the pixel is 240,15,0,255.
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto v = static_cast<std::uint8_t>(((x + y + shift) % 4) * 80);
      rgba.insert(rgba.end(), {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>((x / 3 % 4) * 80), 255});
    }
  }
  // value() presumes the buffer holds width*height*4 samples, which the loops above produce.
  return Image::from_samples(width, height, PixelLayout::Rgba8, std::move(rgba)).value();
}

// The canvas size is taken from the first frame, or 0x0 for an empty list. Every result is marked
// animated, and exif is left unset.
DecodedImage animation(std::vector<ImageFrame> frames, std::uint32_t loop_count = 0) {
  DecodedImage image;
  image.width = frames.empty() ? 0 : frames.front().image.width();
  image.height = frames.empty() ? 0 : frames.front().image.height();
  image.loop_count = loop_count;
  image.animated = true;
  std::vector<tavu_shared::Result<ImageFrame>> items;
  for (auto& frame : frames) items.emplace_back(std::move(frame));
  image.frames = std::make_unique<vostrane::VectorFrames>(std::move(items));
  return image;
}

struct Written {
  tavu_shared::Bytes bytes;
  std::filesystem::path path;
};

// On encode failure the test is marked failed but continues: an empty byte vector is written and
// returned, so the caller's later checks still run and report.
Written encode_to_file(DecodedImage image) {
  auto bytes = GifEncoder{}.encode(std::move(image), vostrane::OptimizeOptions{}, raster::Limits{});
  EXPECT_TRUE(bytes.ok()) << bytes.error().full_text();
  Written written{bytes.ok() ? std::move(bytes).value() : tavu_shared::Bytes{}, tavu_test::test_temp_path("out.gif")};
  vostrane::test::write_file(written.path, written.bytes);
  return written;
}

// "delay disposal width height" per frame, as identify reports them.
std::vector<std::string> identify(const std::filesystem::path& path) {
  // The doubled backslash passes a literal \n to identify, which expands it per frame, so each
  // frame yields one line.
  const auto text = tavu_test::magick_identify(path, "%T %D %W %H\\n");
  EXPECT_TRUE(text.has_value()) << "identify cannot read " << path;
  std::istringstream lines(text.value_or(std::string()));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

std::optional<raster::gif::Repeat> repeat_of(const tavu_shared::Bytes& bytes) {
  auto reader = raster::gif::AnimationReader::open(bytes);
  EXPECT_TRUE(reader.ok());
  // A reader that cannot open the bytes gives nullopt, so the caller's comparison fails rather
  // than dereferencing a failed result.
  return reader.ok() ? (*reader)->loop_count() : std::nullopt;
}

// ImageMagick's frames against ours: alpha 0 stays 0, any other alpha becomes 255, colours within the
// quantiser's error.
void expect_frames_read_back(const std::filesystem::path& path, const std::vector<Image>& frames) {
  // decoded holds every frame back to back as RGBA8, and offset walks it one frame at a time. Each
  // expected image must also be four samples per pixel, since its bytes are read in steps of 4.
  const std::string decoded = vostrane::test::magick_coalesced_rgba(path);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto pixels = frames[i].u8();
    ASSERT_LE(offset + pixels.size(), decoded.size()) << "frame " << i;
    for (std::size_t p = 0; p < pixels.size(); p += 4) {
      const auto* back = reinterpret_cast<const std::uint8_t*>(decoded.data()) + offset + p;
      ASSERT_EQ(back[3], pixels[p + 3] == 0 ? 0 : 255) << "frame " << i << " pixel " << p / 4;
      if (pixels[p + 3] == 0) continue;
      for (std::size_t c = 0; c < 3; ++c) {
        ASSERT_NEAR(back[c], pixels[p + c], 8) << "frame " << i << " pixel " << p / 4 << " channel " << c;
      }
    }
    offset += pixels.size();
  }
  // Catches frames in the file beyond the expected ones.
  EXPECT_EQ(offset, decoded.size());
}

TEST(GifEncoder, StillImageBecomesOneFrameLoopingForever) {
  // A 16-bit RGB still, so the encoder has to convert it.
  const Image source = pattern(40, 30, 0);
  const Image rgb16 = raster::convert(source, PixelLayout::Rgb16);
  const auto written = encode_to_file(vostrane::single_frame_image(rgb16));
  ASSERT_GE(written.bytes.size(), 6u);
  EXPECT_EQ(std::string(written.bytes.begin(), written.bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(written.bytes.back(), 0x3b);
  // One frame with delay 0 and Background disposal at the source's 40x30.
  EXPECT_EQ(identify(written.path), std::vector<std::string>{"0 Background 40 30"});
  EXPECT_EQ(repeat_of(written.bytes), raster::gif::Repeat{0});
  // Compared with the 8-bit source rather than the Rgb16 copy, within the helper's tolerance.
  expect_frames_read_back(written.path, {source});

  // No option changes the output.
  vostrane::OptimizeOptions options;
  // Every option is moved off its default; the encode must still be byte-identical to the default
  // one.
  options.quality = 10;
  options.indexed = true;
  options.lossless = true;
  options.speed = 30;
  options.fastest = true;
  auto again = GifEncoder{}.encode(vostrane::single_frame_image(rgb16), options, raster::Limits{});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, written.bytes);
  std::filesystem::remove(written.path);
}

TEST(GifEncoder, GifInputIsWrittenToLoopForeverWhateverItsOwnRepeat) {
  // loop3.gif repeats a finite number of times. Its 6x4 frames are scaled up on the way, as the pipeline's
  // resize step would, so the quantiser has enough pixels to learn every colour.
  const auto input = read_file(data_path("gif") / "loop3.gif");
  auto decoded = GifDecoder{}.decode(input, raster::Limits{});
  ASSERT_TRUE(decoded.ok());
  // 6x4 to 48x32 is an 8x enlargement in both directions.
  decoded->frames = std::make_unique<vostrane::ResizeFrames>(std::move(decoded->frames), 48, 32, true,
                                                             raster::Limits{});
  const auto written = encode_to_file(std::move(decoded).value());
  // loop3's 50 ms frames come out as 50/1, which is 5 whole hundredths.
  EXPECT_EQ(identify(written.path), (std::vector<std::string>{"5 Background 48 32", "5 Background 48 32"}));
  // Repeat 0 here although loop3's own extension stores a finite count.
  EXPECT_EQ(repeat_of(written.bytes), raster::gif::Repeat{0});

  std::vector<Image> source_frames;
  auto again = GifDecoder{}.decode(input, raster::Limits{});
  ASSERT_TRUE(again.ok());
  while (auto item = again->frames->next()) {
    // A nearest-filter 8x enlargement copies each source pixel into an 8x8 block, so the expected
    // frames hold exactly the source colours.
    source_frames.push_back(raster::resize_exact(item->value().image, 48, 32, raster::Filter::Nearest));
  }
  expect_frames_read_back(written.path, source_frames);
  std::filesystem::remove(written.path);
}

TEST(GifEncoder, FiniteLoopCountIsTheRepeatCount) {
  const struct {
    std::uint32_t loop_count;
    raster::gif::Repeat repeat;
  } cases[] = {{3, 3}, {65535, 65535}, {65536 + 7, 7}};
  for (const auto& c : cases) {
    std::vector<ImageFrame> frames;
    frames.push_back(ImageFrame{pattern(2, 2, 0), 40, 1});
    auto bytes = GifEncoder{}.encode(animation(std::move(frames), c.loop_count), {}, raster::Limits{});
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    EXPECT_EQ(repeat_of(*bytes), c.repeat) << c.loop_count;
  }
}

TEST(GifEncoder, DelaysAreWholeHundredthsCappedAt65535) {
  const struct {
    std::uint32_t numerator;
    std::uint32_t denominator;
    const char* hundredths;
  } cases[] = {{100, 1, "10"}, {105, 1, "10"},       {9, 1, "0"},
               {100, 3, "3"},  {655359, 1, "65535"}, {700000, 1, "65535"}};
  std::vector<ImageFrame> frames;
  std::vector<std::string> expected;
  std::uint8_t shift = 0;
  for (const auto& c : cases) {
    // Each frame gets its own shift, so the frames differ and the pixel comparison also checks
    // their order.
    frames.push_back(ImageFrame{pattern(30, 20, shift++), c.numerator, c.denominator});
    expected.push_back(std::string(c.hundredths) + " Background 30 20");
  }
  std::vector<Image> images;
  for (const auto& f : frames) images.push_back(f.image);
  const auto written = encode_to_file(animation(std::move(frames)));
  EXPECT_EQ(identify(written.path), expected);
  expect_frames_read_back(written.path, images);
  std::filesystem::remove(written.path);
}

TEST(GifEncoder, AlphaZeroIsTransparentAndEveryOtherAlphaOpaque) {
  Image image = pattern(30, 20, 0);
  const std::uint8_t alphas[] = {0, 1, 128, 255};
  // The first four pixels get alphas 0, 1, 128 and 255; the read-back helper expects 0, 255, 255
  // and 255.
  for (std::size_t i = 0; i < 4; ++i) image.u8()[i * 4 + 3] = alphas[i];
  const auto written = encode_to_file(vostrane::single_frame_image(image));
  expect_frames_read_back(written.path, {image});
  std::filesystem::remove(written.path);
}

TEST(GifEncoder, FramesWiderOrTallerThan65535AreRefused) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    bool fits;
  } cases[] = {{65536, 10, false}, {10, 65536, false}, {65535, 10, true}};
  for (const auto& c : cases) {
    auto image = Image::create(c.width, c.height, PixelLayout::Rgba8);
    ASSERT_TRUE(image.ok());
    auto bytes = GifEncoder{}.encode(vostrane::single_frame_image(std::move(image).value()), {}, raster::Limits{});
    if (c.fits) {
      ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
      auto info = raster::gif::read_info(*bytes);
      ASSERT_TRUE(info.ok());
      EXPECT_EQ(info->width, c.width);
      EXPECT_EQ(info->height, c.height);
    } else {
      ASSERT_FALSE(bytes.ok());
      EXPECT_EQ(bytes.error().message(), "The Image's dimensions are either too small or too large");
    }
  }
}

TEST(GifEncoder, FailsWithoutFramesOrOnAFailedFrame) {
  // No frames at all gives the same message as first_frame for an empty sequence.
  auto empty = GifEncoder{}.encode(animation({}), {}, raster::Limits{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "no image frame decoded");

  // A GIF of a 1x1 screen and nothing else decodes to no frames.
  const tavu_shared::Bytes frameless{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3b};
  auto decoded = GifDecoder{}.decode(frameless, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  auto from_gif = GifEncoder{}.encode(std::move(decoded).value(), {}, raster::Limits{});
  ASSERT_FALSE(from_gif.ok());
  EXPECT_EQ(from_gif.error().message(), "no image frame decoded");

  // The first frame is good and the second is an error; the encode fails with that error's message
  // unchanged.
  DecodedImage broken;
  std::vector<tavu_shared::Result<ImageFrame>> items;
  items.emplace_back(ImageFrame{pattern(2, 2, 0), 10, 1});
  items.emplace_back(tavu_shared::Error("frame 2 is damaged"));
  broken.frames = std::make_unique<vostrane::VectorFrames>(std::move(items));
  auto failed = GifEncoder{}.encode(std::move(broken), {}, raster::Limits{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "frame 2 is damaged");
}

// Frames are quantised several at a time; the file must come out exactly as one add_frame after another
// writes it. More frames than most machines have cores, in three layouts, some with transparent pixels,
// with noise so that the quantiser has real work and every frame gets a different palette.
TEST(GifEncoder, ConcurrentQuantisingWritesTheSameBytesAsOneFrameAfterAnother) {
  // Odd sizes and 40 frames. The seed is a 32-bit linear congruential generator whose unsigned
  // overflow wraps, so the noise is the same on every run.
  constexpr std::uint32_t kWidth = 37;
  constexpr std::uint32_t kHeight = 29;
  std::vector<ImageFrame> frames;
  std::uint32_t seed = 12345;
  for (std::uint32_t f = 0; f < 40; ++f) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245u + 12345u;
        // The top five bits of the seed, so noise runs from 0 to 31.
        const auto noise = static_cast<std::uint8_t>(seed >> 27);
        // Only every third frame has transparent pixels, where (x+y+f)%7 is 0; all other pixels
        // get alpha 200.
        const bool hole = f % 3 == 0 && (x + y + f) % 7 == 0;
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 7 + f * 5 + noise), static_cast<std::uint8_t>(y * 9 + noise),
                                 static_cast<std::uint8_t>((x ^ y) * 4 + f), static_cast<std::uint8_t>(hole ? 0 : 200)});
      }
    }
    Image image = Image::from_samples(kWidth, kHeight, PixelLayout::Rgba8, std::move(rgba)).value();
    // Frames cycle through Rgba8, Rgb8, Rgba16 and Rgba8 again by f%4.
    if (f % 4 == 1) image = raster::convert(image, PixelLayout::Rgb8);
    if (f % 4 == 2) image = raster::convert(image, PixelLayout::Rgba16);
    // Delay 10*f+3 ms, so frame 39 gets 393/1.
    frames.push_back(ImageFrame{std::move(image), 10 * f + 3, 1});
  }

  auto writer = raster::gif::Writer::begin(kWidth, kHeight, raster::gif::Repeat{0}, 1);
  ASSERT_TRUE(writer.ok());
  for (const auto& frame : frames) {
    // With denominator 1 this matches the encoder's whole hundredths, for example 393/10=39.
    const auto delay = static_cast<std::uint16_t>(frame.delay_numerator / 10);
    // Every frame sits at 0,0 with RestoreBackground, the disposal identify reports as Background
    // for the encoder's output.
    const auto added = writer->add_frame(frame.image, 0, 0, delay, raster::gif::Disposal::RestoreBackground);
    ASSERT_TRUE(added.ok()) << added.error().full_text();
  }
  auto expected = writer->finish();
  ASSERT_TRUE(expected.ok());

  auto encoded = GifEncoder{}.encode(animation(std::move(frames)), {}, raster::Limits{});
  ASSERT_TRUE(encoded.ok()) << encoded.error().full_text();
  // Plain == instead of EXPECT_EQ, so a mismatch prints only the two sizes, not both byte vectors.
  EXPECT_TRUE(*encoded == *expected) << "encoder wrote " << encoded->size() << " bytes, add_frame " << expected->size();
}

// Counts how far the encoder pulls a sequence.
class CountingFrames final : public vostrane::FrameSequence {
 public:
  // Owns its VectorFrames directly and counts each next call into the caller's counter.
  CountingFrames(std::vector<tavu_shared::Result<ImageFrame>> items, std::size_t& pulls)
      : inner_(std::move(items)), pulls_(pulls) {}
  std::optional<tavu_shared::Result<ImageFrame>> next() override {
    ++pulls_;
    return inner_.next();
  }
  [[nodiscard]] vostrane::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  vostrane::VectorFrames inner_;
  std::size_t& pulls_;
};

// The first failure in frame order wins although frames are worked on ahead, and nothing past a failed
// frame is pulled.
TEST(GifEncoder, FirstFailureInFrameOrderEndsTheEncode) {
  const struct {
    const char* what;
    // Cases put the bad item first, early and deep in the sequence, so the failure lands at
    // different points in the frames being worked on ahead.
    std::size_t bad_frame;  // frames before it are good 8x8 ones
    std::uint32_t bad_width;
    std::string message;
  } cases[] = {
      {"damaged", 0, 0, "frame 3 is damaged"},
      {"damaged", 25, 0, "frame 3 is damaged"},
      {"too wide", 2, 9, "GIF error: a frame of 9x8 at 0,0 does not fit the 8x8 screen"},
      {"too wide", 30, 9, "GIF error: a frame of 9x8 at 0,0 does not fit the 8x8 screen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.bad_frame));
    std::vector<tavu_shared::Result<ImageFrame>> items;
    for (std::size_t i = 0; i < c.bad_frame; ++i) items.emplace_back(ImageFrame{pattern(8, 8, 0), 10, 1});
    if (c.bad_width == 0) {
      items.emplace_back(tavu_shared::Error("frame 3 is damaged"));
    } else {
      items.emplace_back(ImageFrame{pattern(c.bad_width, 8, 0), 10, 1});
    }
    // Later failures must not replace the first one.
    items.emplace_back(tavu_shared::Error("a later frame is damaged"));
    // Twenty good frames after the later error; none of them may be pulled.
    for (std::size_t i = 0; i < 20; ++i) items.emplace_back(ImageFrame{pattern(8, 8, 1), 10, 1});

    std::size_t pulls = 0;
    DecodedImage image;
    // width and height keep their defaults, yet the too-wide message names an 8x8 screen, the size
    // of the frames before it.
    image.frames = std::make_unique<CountingFrames>(std::move(items), pulls);
    auto failed = GifEncoder{}.encode(std::move(image), {}, raster::Limits{});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), c.message);
    // Exactly the good frames plus the bad one are pulled; for example, a bad frame at 25 gives 26
    // pulls, so the later error is never read and cannot replace the first.
    EXPECT_EQ(pulls, c.bad_frame + 1);
  }
}

}  // namespace
