#include "raster/codecs/png.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "pngcontainer/png_builder.hpp"
#include "test_support.hpp"
#include "raster/convert.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;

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

// libpng allocated and cleared the stated length before reading a text, palette or calibration chunk (2.1 GB
// and seconds for each read); the refusal now comes at the chunk's header, naming it. Each file is a small
// PNG with a header stating 2^31 - 1 bytes before its image data, which with its end is all that follows.
TEST(PngRead, ChunkStatingMoreThanTheFileHoldsIsRefusedAtItsHeader) {
  const auto good = read_file(data_path("grey1.png"));
  for (const std::string type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "pCAL", "sCAL", "prIv"}) {
    SCOPED_TRACE(type);
    const Bytes file = png_builder::with_chunk_before(good, "IDAT", png_builder::chunk_header(type, 0x7fffffff));
    const std::size_t left = file.size() - png_builder::chunk_offset(file, type) - 8 - 4;  // header, CRC
    const std::string expected =
        "The PNG " + type + " chunk states 2147483647 bytes but the file has only " + std::to_string(left) +
        " left for it";
    const auto image = png::read(file);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message(), expected);
    const auto info = png::read_info(file);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(), expected);
  }
}

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Only the pixels are read: big text and profile chunks leave them as they are, and a small file of compressed
// text inflating to 790 MB (a hundred zTXt chunks of 7.9 MB each, just under libpng's own chunk limit, which
// it inflated and kept) costs neither that memory nor the seconds of inflating it.
TEST(PngRead, ChunksBesideThePixelsAreSkippedUnread) {
  const auto good = read_file(data_path("interlaced.png"));
  const Image expected = png::read(good).value();

  Bytes itxt{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0, 0, 0, 0};  // keyword, uncompressed, no language
  itxt.resize(itxt.size() + (1u << 20), 'x');
  Bytes profile(3'000'000);
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 131 % 251);
  Bytes iccp{'i', 'c', 'c', 0, 0};  // profile name, deflate
  const Bytes compressed_profile = png_builder::zlib(profile);
  iccp.insert(iccp.end(), compressed_profile.begin(), compressed_profile.end());
  Bytes rich = png_builder::with_chunk_before(good, "IDAT", png_builder::chunk("iTXt", itxt));
  rich = png_builder::with_chunk_before(rich, "IDAT", png_builder::chunk("iCCP", iccp));
  auto image = png::read(rich);
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  EXPECT_EQ(*image, expected);
  EXPECT_TRUE(png::read_info(rich).ok());

  Bytes ztxt{'k', 0, 0};  // keyword, deflate
  const Bytes text = png_builder::zlib(Bytes(7'900'000, 'a'));
  ztxt.insert(ztxt.end(), text.begin(), text.end());
  const Bytes one = png_builder::chunk("zTXt", ztxt);
  Bytes many;
  for (int i = 0; i < 100; ++i) many.insert(many.end(), one.begin(), one.end());
  const Bytes bomb = png_builder::with_chunk_before(good, "IDAT", many);
  const long before = peak_resident_kib();
  EXPECT_TRUE(png::read_info(bomb).ok());
  image = png::read(bomb);
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  EXPECT_EQ(*image, expected);
  EXPECT_LT(peak_resident_kib() - before, 64 * 1024);
}

}  // namespace
}  // namespace raster
