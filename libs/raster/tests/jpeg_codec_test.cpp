/*
 * Tests the JPEG codec against fixture files and ImageMagick. It covers decoding baseline,
 * greyscale, progressive and CMYK files, write-then-read round trips across layouts, and
 * progressive quality-75 output. It also covers dimension limits, damaged and truncated input, a
 * cap on the scan count, and the limit error for headers declaring huge sizes. sof_offset finds
 * the start-of-frame marker so with_size can rewrite the declared size of a real file.
 * mean_difference scores decoded samples against expected ones.
 */
#include "raster/codecs/jpeg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "test_support.hpp"
#include "raster/convert.hpp"

namespace raster {
namespace {

using test::data_path;
using test::magick_rgba;
using test::max_difference;
using test::read_file;
using test::rgba_samples;

// Offset of the first start-of-frame marker (SOF0..SOF2), or 0.
std::size_t sof_offset(const tavu_shared::Bytes& jpeg) {
  // Starts after the two-byte start-of-image marker and stops early enough that bytes up to i + 8,
  // which with_size writes, stay in range.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    // Matches the baseline, extended and progressive frame markers, 0xC0 to 0xC2.
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) return i;
  }
  return 0;
}

tavu_shared::Bytes with_size(tavu_shared::Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  const std::size_t sof = sof_offset(jpeg);
  // After the marker come a two-byte length and a precision byte, so height sits at offsets 5-6
  // and width at 7-8, each high byte first.
  jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
  jpeg[sof + 6] = static_cast<std::uint8_t>(height);
  jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
  jpeg[sof + 8] = static_cast<std::uint8_t>(width);
  return jpeg;
}

double mean_difference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(double(a[i]) - double(b[i]));
  // An empty a gives 0 rather than a division by zero; b must be at least as long as a.
  return a.empty() ? 0 : sum / double(a.size());
}

TEST(JpegRead, DecodesFixturesLikeImageMagick) {
  struct Case {
    const char* file;
    PixelLayout layout;
    std::uint32_t width, height;
    int tolerance;  // the same IDCT gives the same pixels; CMYK goes through two different conversions
  };
  for (const Case& c : {Case{"rgb.jpg", PixelLayout::Rgb8, 40, 30, 1}, Case{"grey.jpg", PixelLayout::L8, 33, 17, 1},
                        Case{"progressive.jpg", PixelLayout::Rgb8, 40, 30, 1},
                        Case{"cmyk.jpg", PixelLayout::Rgb8, 40, 30, 2}}) {
    SCOPED_TRACE(c.file);
    const auto bytes = read_file(data_path(c.file));
    auto image = jpeg::read(bytes);
    ASSERT_TRUE(image.ok()) << image.error().full_text();
    EXPECT_EQ(image->layout(), c.layout);
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
    // ImageMagick's decoding at 8 bits per sample is the reference.
    const auto reference = magick_rgba(data_path(c.file), 8);
    ASSERT_TRUE(reference.has_value());
    EXPECT_LE(max_difference(rgba_samples(*image), *reference), c.tolerance);

    // read_info must report the same size as the full decode.
    auto info = jpeg::read_info(bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

TEST(JpegWrite, RoundTripKeepsSizeAndGreyness) {
  bool conversions_missing = false;
  struct Case {
    PixelLayout written;
    PixelLayout read_back;
  };
  for (const Case& c : {Case{PixelLayout::Rgb8, PixelLayout::Rgb8}, Case{PixelLayout::Rgba8, PixelLayout::Rgb8},
                        Case{PixelLayout::L8, PixelLayout::L8}, Case{PixelLayout::La8, PixelLayout::L8},
                        Case{PixelLayout::Rgb16, PixelLayout::Rgb8}, Case{PixelLayout::L16, PixelLayout::L8}}) {
    SCOPED_TRACE(layout_name(c.written));
    // A smooth image, which JPEG keeps close at quality 75; 37 x 21 leaves partial blocks on both edges.
    auto image = Image::create(37, 21, c.written).value();
    const unsigned channels = image.channels();
    for (std::size_t p = 0; p < image.pixel_count(); ++p) {
      const std::size_t x = p % 37, y = p / 37;
      for (unsigned ch = 0; ch < channels; ++ch) {
        // The largest value is 36 * 3 + 20 * 2 + 3 * 30 = 238, so 8-bit samples never wrap, and v
        // * 257 is the same level on 16 bits.
        const auto v = static_cast<unsigned>(x * 3 + y * 2 + ch * 30);
        // Only the view matching the layout's sample type is non-empty, so just one of the two
        // stores takes effect.
        if (!image.u8().empty()) image.u8()[p * channels + ch] = static_cast<std::uint8_t>(v);
        if (!image.u16().empty()) image.u16()[p * channels + ch] = static_cast<std::uint16_t>(v * 257);
      }
    }
    const PixelLayout eight_bit = is_grey(c.written) ? PixelLayout::L8 : PixelLayout::Rgb8;
    const Image expected = convert(image, eight_bit);
    // Without conversions, convert returns another layout; that case is dropped and the whole test
    // is marked skipped after the rest have run.
    if (expected.layout() != eight_bit) {
      conversions_missing = true;
      continue;
    }

    auto bytes = jpeg::write(image);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    auto decoded = jpeg::read(*bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
    EXPECT_EQ(decoded->layout(), c.read_back);
    EXPECT_EQ(decoded->width(), 37u);
    EXPECT_EQ(decoded->height(), 21u);
    // Both sides are 8-bit layouts of the same kind, so rgba_samples compares like with like;
    // alpha from Rgba8 and La8 is not kept on write.
    EXPECT_LT(mean_difference(rgba_samples(*decoded), rgba_samples(expected)), 3.0);
  }
  if (conversions_missing) GTEST_SKIP() << "layout conversions are not available in this build";
}

TEST(JpegWrite, UsesQuality75Progressive) {
  auto image = Image::create(64, 48, PixelLayout::Rgb8).value();
  // An uneven pattern gives the encoder real detail to code.
  for (std::size_t i = 0; i < image.u8().size(); ++i) image.u8()[i] = static_cast<std::uint8_t>(i * 7 % 251);
  auto bytes = jpeg::write(image);
  ASSERT_TRUE(bytes.ok());
  const std::size_t sof = sof_offset(*bytes);
  ASSERT_NE(sof, 0u);
  // 0xC2 is the progressive frame marker.
  EXPECT_EQ((*bytes)[sof + 1], 0xC2) << "not progressive";
  // The first quantisation table at quality 75 is the standard luminance table halved: its DC entry 16 -> 8.
  std::size_t dqt = 2;
  while (dqt + 5 < bytes->size() && !((*bytes)[dqt] == 0xFF && (*bytes)[dqt + 1] == 0xDB)) ++dqt;
  // dqt + 5 lies past the marker, the two-byte length and the precision-and-table byte: it is the
  // table's first entry.
  ASSERT_LT(dqt + 5, bytes->size());
  EXPECT_EQ((*bytes)[dqt + 5], 8);
}

TEST(JpegWrite, DimensionsTheFormatCannotHoldFail) {
  // A zero width, and a width one above libjpeg's 65500 maximum.
  for (auto [w, h] : {std::pair{0u, 10u}, std::pair{65501u, 1u}}) {
    auto bytes = jpeg::write(Image::create(w, h, PixelLayout::L8).value());
    ASSERT_FALSE(bytes.ok());
    EXPECT_FALSE(bytes.error().message().empty());
  }
}

TEST(JpegRead, DamagedInputFailsCleanly) {
  const auto good = read_file(data_path("rgb.jpg"));
  const auto progressive = read_file(data_path("progressive.jpg"));
  // Empty input, a start marker alone, and 200 bytes with no marker at all.
  std::vector<tavu_shared::Bytes> inputs = {{}, {0xFF, 0xD8}, tavu_shared::Bytes(200, 0x5A)};
  // Cuts at several depths, from just past the start marker to 40 bytes before the end.
  for (std::size_t cut : {std::size_t{3}, std::size_t{30}, std::size_t{150}, std::size_t{300}, good.size() - 40}) {
    inputs.push_back(test::head(good, cut));
  }
  for (std::size_t cut : {std::size_t{200}, std::size_t{400}, progressive.size() - 60}) {
    inputs.push_back(test::head(progressive, cut));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    auto image = jpeg::read(inputs[i]);
    ASSERT_FALSE(image.ok());
    EXPECT_FALSE(image.error().message().empty());
  }
  auto garbage = jpeg::read(tavu_shared::Bytes(200, 0x5A));
  ASSERT_FALSE(garbage.ok());
  // The message quotes the first two bytes in hex.
  EXPECT_EQ(garbage.error().message(), "Not a JPEG file: starts with 0x5a 0x5a");
}

TEST(JpegRead, EndlessScansAreCutShort) {
  // The last scan of a progressive file repeated: libjpeg warns about the pointless refinement and decodes on,
  // so only a cap on the scan count keeps such a file from running for ever.
  const auto progressive = read_file(data_path("progressive.jpg"));
  std::size_t last_scan = 0;
  // 0xFF 0xDA starts a scan; the last match marks the final scan.
  for (std::size_t i = 0; i + 1 < progressive.size(); ++i) {
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) last_scan = i;
  }
  ASSERT_NE(last_scan, 0u);
  // The final scan, without the two-byte end-of-image marker.
  const tavu_shared::Bytes scan(progressive.begin() + static_cast<std::ptrdiff_t>(last_scan), progressive.end() - 2);
  auto input = test::head(progressive, progressive.size() - 2);
  // 2000 extra copies of that scan, far more than the cap allows.
  for (int i = 0; i < 2000; ++i) input.insert(input.end(), scan.begin(), scan.end());
  input.insert(input.end(), {0xFF, 0xD9});
  auto image = jpeg::read(input);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().message(), "The JPEG file has too many scans");

  // Three copies stay under the cap and decode normally.
  auto few = test::head(progressive, progressive.size() - 2);
  for (int i = 0; i < 3; ++i) few.insert(few.end(), scan.begin(), scan.end());
  few.insert(few.end(), {0xFF, 0xD9});
  EXPECT_TRUE(jpeg::read(few).ok());
}

TEST(JpegRead, HugeHeaderFailsWithTheLimitErrorBeforeAllocating) {
  const auto baseline = read_file(data_path("rgb.jpg"));
  auto image = jpeg::read(with_size(baseline, 65000, 65000));  // 12 GB of RGB
  ASSERT_FALSE(image.ok());
  // The message must begin with "Limit error".
  EXPECT_EQ(image.error().message().rfind("Limit error", 0), 0u) << image.error().message();

  // A progressive file also keeps every coefficient while decoding: 300 MB of pixels fit the 512 MiB default,
  // pixels and coefficients together do not.
  auto progressive = jpeg::read(with_size(read_file(data_path("progressive.jpg")), 10000, 10000));
  ASSERT_FALSE(progressive.ok());
  EXPECT_EQ(progressive.error().message().rfind("Limit error", 0), 0u) << progressive.error().message();

  // The header alone still reads, so read_info reports the declared width despite the size.
  auto info = jpeg::read_info(with_size(baseline, 65000, 65000));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 65000u);
}

}  // namespace
}  // namespace raster
