// Pictures whose file says they are to be shown turned or mirrored come out of the pipeline as shown, in
// every output format. What "as shown" means comes from outside the library: ImageMagick's own turns and its
// -auto-orient reading (libheif for AVIF and HEIC), and djxl for JPEG XL.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "png_test_support.hpp"
#include "raster/codecs.hpp"
#include "test_files.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/format.hpp"
#include "vostrane/lib.hpp"

namespace vostrane {
namespace {

using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using tavu_shared::types::Size;
using tavu_test::shell_quoted;
using tavu_test::TempDir;

constexpr std::uint32_t kSquare = 16;
constexpr std::uint32_t kColumns = 3;
constexpr std::uint32_t kRows = 2;
constexpr std::uint32_t kWidth = kSquare * kColumns;
constexpr std::uint32_t kHeight = kSquare * kRows;

// The picture as stored: 3 x 2 flat squares of six colours, so every one of the eight orientations gives
// another arrangement, and the squares line up with JPEG's blocks so lossy outputs keep their colours.
raster::Image stored_picture() {
  static constexpr std::array<std::array<std::uint8_t, 3>, 6> kColours{
      {{230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {240, 240, 40}, {40, 220, 230}, {20, 20, 20}}};
  auto image = raster::Image::create(kWidth, kHeight, raster::PixelLayout::Rgb8);
  auto samples = image->u8();
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const auto& colour = kColours[(y / kSquare) * kColumns + x / kSquare];
      std::memcpy(&samples[(std::size_t{y} * kWidth + x) * 3], colour.data(), 3);
    }
  }
  return std::move(image).value();
}

struct Shown {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgb;
};

// ImageMagick's reading of `file` as it is shown (-auto-orient), after `operations`.
Shown magick_shown(const std::filesystem::path& file, const std::string& operations = "") {
  const auto ppm = file.parent_path() / "shown.ppm";
  const auto command = "convert " + shell_quoted(file.string() + "[0]") + " -auto-orient " + operations +
                       " -depth 8 " + shell_quoted(ppm.string());
  const auto ran = test::run(command);
  EXPECT_EQ(ran.status, 0) << command << "\n" << ran.output;
  if (ran.status != 0) return {};
  const Bytes bytes = tavu_test::read_file(ppm);
  std::filesystem::remove(ppm);
  // "P6\n<width> <height>\n255\n" and the samples.
  Shown shown;
  unsigned depth = 0;
  int header = 0;
  const std::string text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 32));
  EXPECT_EQ(std::sscanf(text.c_str(), "P6 %u %u %u%n", &shown.width, &shown.height, &depth, &header), 3);
  shown.rgb.assign(bytes.begin() + header + 1, bytes.end());
  return shown;
}

// What a viewer of `file` shows; JPEG XL through djxl, which applies the file's own orientation.
Shown shown_file(const std::filesystem::path& file, ImageFormat format) {
  if (format != ImageFormat::Jxl) return magick_shown(file);
  const auto png = file.parent_path() / "djxl.png";
  const auto ran = test::run("djxl " + shell_quoted(file.string()) + " " + shell_quoted(png.string()));
  EXPECT_EQ(ran.status, 0) << ran.output;
  return magick_shown(png);
}

// The colour in the middle of each square of the picture as shown, row by row.
std::vector<std::array<int, 3>> square_colours(const Shown& shown) {
  std::vector<std::array<int, 3>> colours;
  if (shown.rgb.size() != std::size_t{shown.width} * shown.height * 3) return colours;
  for (std::uint32_t y = kSquare / 2; y < shown.height; y += kSquare) {
    for (std::uint32_t x = kSquare / 2; x < shown.width; x += kSquare) {
      const std::size_t at = (std::size_t{y} * shown.width + x) * 3;
      colours.push_back({shown.rgb[at], shown.rgb[at + 1], shown.rgb[at + 2]});
    }
  }
  return colours;
}

// The same arrangement of squares at the same size, each colour within `tolerance`.
void expect_same_picture(const Shown& actual, const Shown& expected, int tolerance) {
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  const auto got = square_colours(actual);
  const auto want = square_colours(expected);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(want.size(), std::size_t{kColumns} * kRows);
  for (std::size_t i = 0; i < want.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[i][c], want[i][c], tolerance) << "square " << i;
  }
}

// The turn a decoder reads from the file's metadata alone must be the one its decoding reports, for the
// EXIF number `orientation`.
void expect_read_orientation(const Bytes& input, unsigned orientation) {
  const auto format = detect_format(input);
  ASSERT_TRUE(format);
  const auto decoder = decoder_for(*format);
  const raster::Orientation read = decoder->read_orientation(input);
  EXPECT_EQ(read, raster::orientation_from_number(orientation).value());
  auto decoded = decoder->decode(input, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  EXPECT_EQ(read, decoded->orientation);
}

// ImageMagick's operation for each EXIF orientation: what shows the stored picture as intended.
const std::array<std::string, 9> kMagickTurn{
    "", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 90", "-transverse", "-rotate 270"};

Bytes jpeg_with_orientation(unsigned orientation) {
  return test::jpeg_with_exif(raster::write_image(stored_picture(), raster::Format::Jpeg).value(),
                              test::exif_with_orientation(orientation));
}

OptimizeOptions lossless() {
  OptimizeOptions options;
  options.lossless = true;
  return options;
}

struct Target {
  ImageFormat format;
  const char* file_name;
  int tolerance;  // JPEG, GIF and HEIC output are not lossless even when asked
};

// Outputs that carry EXIF (PNG, JPEG, AVIF, HEIC) and outputs that drop it (WebP, JPEG XL, GIF, BMP).
const std::vector<Target> kTargets{
    {ImageFormat::Png, "out.png", 0},   {ImageFormat::Jpeg, "out.jpg", 12}, {ImageFormat::WebP, "out.webp", 0},
    {ImageFormat::Avif, "out.avif", 4}, {ImageFormat::Heic, "out.heic", 12}, {ImageFormat::Jxl, "out.jxl", 4},
    {ImageFormat::Gif, "out.gif", 12},  {ImageFormat::Bmp, "out.bmp", 0},
};

TEST(Orientation, EveryOutputShowsAnExifTurnedJpegAsItsViewersDo) {
  const TempDir dir;
  const auto stored = dir / "stored.png";
  tavu_test::write_file(stored, raster::write_image(stored_picture(), raster::Format::Png).value());
  for (unsigned orientation = 1; orientation <= 8; ++orientation) {
    const Bytes jpeg = jpeg_with_orientation(orientation);
    expect_read_orientation(jpeg, orientation);
    const Shown expected = magick_shown(stored, kMagickTurn[orientation]);
    // ImageMagick agrees with the turn table on the input itself.
    tavu_test::write_file(dir / "in.jpg", jpeg);
    expect_same_picture(magick_shown(dir / "in.jpg"), expected, 12);
    for (const Target& target : kTargets) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + " into " + target.file_name);
      auto result = optimize_buffer(jpeg, target.format, lossless(), "x");
      ASSERT_TRUE(result.ok()) << result.error().full_text();
      EXPECT_EQ(result->source_size, (Size{expected.width, expected.height}));
      const auto output = dir / target.file_name;
      tavu_test::write_file(output, result->data);
      expect_same_picture(shown_file(output, target.format), expected, target.tolerance + 12);
    }
  }
}

// A resize box applies to the picture as shown: a portrait photo fitted into a landscape box keeps its
// height.
TEST(Orientation, AResizeBoxAppliesToThePictureAsShown) {
  OptimizeOptions options;
  options.resize = tavu_shared::types::ResizeOptions{24, 24, tavu_shared::types::ResizeType::DownsizeContain};
  auto result = optimize_buffer(jpeg_with_orientation(6), ImageFormat::Png, options, "x");
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  EXPECT_EQ(result->source_size, (Size{kHeight, kWidth}));
  EXPECT_EQ(result->output_size, (Size{16, 24}));
}

// A WebP in the extended format: VP8X announcing EXIF, the lossless bitstream, then the EXIF chunk.
Bytes webp_with_exif(const Bytes& tiff) {
  const Bytes simple = raster::write_image(stored_picture(), raster::Format::WebP).value();
  const auto riff_chunk = [](const char* tag, const Bytes& payload) {
    Bytes out(tag, tag + 4);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 == 1) out.push_back(0);
    return out;
  };
  Bytes body{'W', 'E', 'B', 'P'};
  const Bytes vp8x{0x08, 0, 0, 0, kWidth - 1, 0, 0, kHeight - 1, 0, 0};
  for (const Bytes& part : {riff_chunk("VP8X", vp8x), Bytes(simple.begin() + 12, simple.end()),
                            riff_chunk("EXIF", tiff)}) {
    body.insert(body.end(), part.begin(), part.end());
  }
  Bytes riff{'R', 'I', 'F', 'F'};
  for (int shift = 0; shift < 32; shift += 8) riff.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  riff.insert(riff.end(), body.begin(), body.end());
  return riff;
}

// The AVIF container's rotation (quarter turns anticlockwise) and mirroring that give each orientation.
struct AvifTransform {
  int quarter_turns;
  int mirror_mode;  // -1: no imir
};
const std::array<AvifTransform, 9> kAvifTransforms{
    {{0, -1}, {0, -1}, {0, 1}, {2, -1}, {0, 0}, {1, 0}, {3, -1}, {1, 1}, {1, -1}}};

TEST(Orientation, PngWebpAndAvifInputsAreTurnedAsTheirViewersShowThem) {
  const TempDir dir;
  const auto stored = dir / "stored.png";
  const Bytes stored_png = raster::write_image(stored_picture(), raster::Format::Png).value();
  tavu_test::write_file(stored, stored_png);
  for (unsigned orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const Shown expected = magick_shown(stored, kMagickTurn[orientation]);
    const Bytes tiff = test::exif_with_orientation(orientation);
    // AVIF made by avifenc, shown through libheif, which applies irot and imir.
    const AvifTransform transform = kAvifTransforms[orientation];
    std::string avifenc = "avifenc --lossless -s 10 --irot " + std::to_string(transform.quarter_turns);
    if (transform.mirror_mode >= 0) avifenc += " --imir " + std::to_string(transform.mirror_mode);
    const auto avif = dir / "in.avif";
    const auto made = test::run(avifenc + " " + shell_quoted(stored.string()) + " " + shell_quoted(avif.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    expect_same_picture(magick_shown(avif), expected, 4);

    const std::vector<std::pair<const char*, Bytes>> inputs{
        {"PNG eXIf", png_test::with_chunk_before(stored_png, "IDAT", png_test::chunk("eXIf", tiff))},
        {"WebP EXIF", webp_with_exif(tiff)},
        {"AVIF irot/imir", tavu_test::read_file(avif)},
    };
    for (const auto& [name, input] : inputs) {
      SCOPED_TRACE(name);
      expect_read_orientation(input, orientation);
      auto result = optimize_buffer(input, ImageFormat::Png, lossless(), "x");
      ASSERT_TRUE(result.ok()) << result.error().full_text();
      EXPECT_EQ(result->source_size, (Size{expected.width, expected.height}));
      tavu_test::write_file(dir / "out.png", result->data);
      expect_same_picture(magick_shown(dir / "out.png"), expected, 4);
    }
  }
}

// The lossless recompression keeps the JPEG's coefficients as stored, so the JPEG XL file says how to turn
// them; viewers (djxl) and our own JPEG XL decoder show it turned, and the JPEG comes back bit for bit.
TEST(Orientation, RecompressedJpegXlCarriesTheTurnInItsOwnField) {
  const TempDir dir;
  const auto stored = dir / "stored.png";
  tavu_test::write_file(stored, raster::write_image(stored_picture(), raster::Format::Png).value());
  for (unsigned orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const Shown expected = magick_shown(stored, kMagickTurn[orientation]);
    const Bytes jpeg = jpeg_with_orientation(orientation);
    auto jxl = optimize_buffer(jpeg, ImageFormat::Jxl, lossless(), "x");
    ASSERT_TRUE(jxl.ok()) << jxl.error().full_text();
    EXPECT_EQ(jxl->source_size, (Size{expected.width, expected.height}));
    EXPECT_EQ(jxl->output_size, jxl->source_size);
    const auto file = dir / "out.jxl";
    tavu_test::write_file(file, jxl->data);
    expect_same_picture(shown_file(file, ImageFormat::Jxl), expected, 12);
    const auto rebuilt = dir / "rebuilt.jpg";
    ASSERT_EQ(test::run("djxl " + shell_quoted(file.string()) + " " + shell_quoted(rebuilt.string())).status, 0);
    EXPECT_EQ(tavu_test::read_file(rebuilt), jpeg);

    auto png = optimize_buffer(jxl->data, ImageFormat::Png, OptimizeOptions{}, "x");
    ASSERT_TRUE(png.ok()) << png.error().full_text();
    tavu_test::write_file(dir / "out.png", png->data);
    expect_same_picture(magick_shown(dir / "out.png"), expected, 12);
  }
}

}  // namespace
}  // namespace vostrane
