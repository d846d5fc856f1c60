#include "raster/codecs/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "pngcontainer/png_builder.hpp"
#include "test_support.hpp"
#include "raster/convert.hpp"

namespace raster {
namespace {

using test::data_path;
using test::magick_rgba;
using test::max_difference;
using test::read_file;
using test::rgba_samples;

// The PNG without its colour-space chunks: ImageMagick applies them to the samples, our reader hands the
// stored samples on untouched.
tavu_shared::Bytes without_colour_chunks(const tavu_shared::Bytes& png) {
  return png_builder::without_chunks(png, {"gAMA", "cHRM", "sRGB", "iCCP"});
}

// A layout's samples at the file's depth, compared with ImageMagick's decode at the same depth.
void expect_matches_magick(const std::filesystem::path& file, const Image& image) {
  const auto path = test::temp_path("reference_" + file.filename().string());
  test::write_file(path, without_colour_chunks(read_file(file)));
  const int depth = sample_type(image.layout()) == SampleType::U16 ? 16 : 8;
  const auto reference = magick_rgba(path, depth);
  std::filesystem::remove(path);
  ASSERT_TRUE(reference.has_value()) << "ImageMagick cannot decode " << path;
  const auto ours = rgba_samples(image);
  ASSERT_EQ(ours.size(), reference->size()) << path;
  const auto mismatch = std::mismatch(ours.begin(), ours.end(), reference->begin());
  if (mismatch.first != ours.end()) {
    ADD_FAILURE() << path << ": sample " << (mismatch.first - ours.begin()) << " is " << *mismatch.first
                  << ", ImageMagick has " << *mismatch.second;
  }
}

// Overwrites IHDR's width and height and fixes its CRC.
tavu_shared::Bytes with_size(tavu_shared::Bytes png, std::uint32_t width, std::uint32_t height) {
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(PngRead, ExpandsEveryFixtureLikeImageMagick) {
  struct Case {
    const char* file;
    PixelLayout layout;
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{"grey1.png", PixelLayout::L8, 13, 5},
                        Case{"palette-trns.png", PixelLayout::Rgba8, 12, 9},
                        Case{"rgba16.png", PixelLayout::Rgba16, 9, 7},
                        Case{"interlaced.png", PixelLayout::Rgb8, 23, 19}}) {
    SCOPED_TRACE(c.file);
    const auto bytes = read_file(data_path(c.file));
    auto image = png::read(bytes);
    ASSERT_TRUE(image.ok()) << image.error().full_text();
    EXPECT_EQ(image->layout(), c.layout);
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
    expect_matches_magick(data_path(c.file), *image);

    auto info = png::read_info(bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

// Every valid file of the reference suite decodes to ImageMagick's pixels; every broken one fails cleanly.
TEST(PngRead, ReferenceSuite) {
  int valid = 0;
  int broken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_path("pngsuite"))) {
    if (entry.path().extension() != ".png") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto image = png::read(read_file(entry.path()));
    if (name.front() == 'x') {
      EXPECT_FALSE(image.ok());
      ++broken;
      continue;
    }
    ASSERT_TRUE(image.ok()) << image.error().full_text();
    expect_matches_magick(entry.path(), *image);
    ++valid;
  }
  EXPECT_GT(valid, 150);
  EXPECT_GT(broken, 10);
}

Image pattern_image(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  auto image = Image::create(width, height, layout).value();
  std::size_t i = 0;
  for (auto& s : image.u8()) s = static_cast<std::uint8_t>(i++ * 37 + 11);
  for (auto& s : image.u16()) s = static_cast<std::uint16_t>(i++ * 40503 + 1234);
  for (auto& s : image.f32()) s = static_cast<float>(i++ % 97) / 96.0f;
  return image;
}

TEST(PngWrite, RoundTripsEveryIntegerLayoutExactly) {
  for (auto layout : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::L16,
                      PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba16}) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = pattern_image(layout, 17, 11);
    auto bytes = png::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    auto decoded = png::read(*bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
    EXPECT_EQ(*decoded, original);

    // The independent decoder sees the same values: catches byte order mistakes that a round trip hides.
    const auto path = test::temp_path("png_write_test.png");
    test::write_file(path, *bytes);
    expect_matches_magick(path, original);
    std::filesystem::remove(path);
  }
}

TEST(PngWrite, FloatsBecomeSixteenBit) {
  const Image original = pattern_image(PixelLayout::Rgba32F, 5, 4);
  if (convert(original, PixelLayout::Rgba16).layout() != PixelLayout::Rgba16) {
    GTEST_SKIP() << "layout conversions are not available in this build";
  }
  auto bytes = png::write(original);
  ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
  auto decoded = png::read(*bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, convert(original, PixelLayout::Rgba16));
}

TEST(PngWrite, EmptyImageIsAnError) {
  auto bytes = png::write(Image::create(0, 5, PixelLayout::Rgb8).value());
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(), "Invalid IHDR data");
}

TEST(PngRead, DamagedInputFailsCleanly) {
  const auto good = read_file(data_path("interlaced.png"));
  std::vector<tavu_shared::Bytes> inputs = {{}, {0x89, 'P', 'N', 'G'}, tavu_shared::Bytes(100, 0xAB)};
  for (std::size_t cut : {8u, 20u, 33u, 40u, 60u}) inputs.push_back(test::head(good, cut));
  inputs.push_back(test::head(good, good.size() - 12));  // no IEND
  auto flipped = good;
  flipped[50] ^= 0x40;  // inside IDAT: CRC mismatch
  inputs.push_back(flipped);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    auto image = png::read(inputs[i]);
    ASSERT_FALSE(image.ok());
    EXPECT_FALSE(image.error().message().empty());
  }
}

TEST(PngRead, HugeHeaderFailsWithTheLimitErrorBeforeAllocating) {
  const auto good = read_file(data_path("rgba16.png"));
  // 100000 x 100000 RGBA16 is 80 GB: only the limit check stands between this and the allocation.
  auto image = png::read(with_size(good, 100000, 100000));
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().message().rfind("Limit error", 0), 0u) << image.error().message();

  // PNG's own maximum is 2^31 - 1; libpng's lower default cap is lifted, so the header still reads.
  auto info = png::read_info(with_size(good, 2000000, 1));
  ASSERT_TRUE(info.ok()) << info.error().full_text();
  EXPECT_EQ(info->width, 2000000u);

  Limits small;
  small.max_alloc = 500;
  auto limited = png::read(good, small);  // 9 x 7 x 8 = 504 bytes of pixels
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message().rfind("Limit error", 0), 0u);
  EXPECT_TRUE(png::read(good, Limits::none()).ok());
}

}  // namespace
}  // namespace raster
