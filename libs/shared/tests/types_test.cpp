// The format table lookups and the target-size rule, as tables of cases.
#include "tavu_shared/types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavu_shared::types {
namespace {

TEST(FormatFromExtension, NamesFromTheTable) {
  struct Case {
    std::string extension;
    std::optional<ImageFormat> expected;
  };
  const Case cases[] = {
      {"JPG", ImageFormat::Jpeg},  {"Jpeg", ImageFormat::Jpeg}, {"jfif", ImageFormat::Jpeg},
      {"TIF", ImageFormat::Tiff},  {"tiff", ImageFormat::Tiff}, {"APNG", ImageFormat::Png},
      {"HEIC", ImageFormat::Heic}, {"jxl", ImageFormat::Jxl},   {"pgm", ImageFormat::Pnm},
      {"PAM", ImageFormat::Pnm},   {"exr", ImageFormat::OpenExr}, {"ff", ImageFormat::Farbfeld},
      {"qoi", ImageFormat::Qoi},   {"heif", std::nullopt},      {"pcx", std::nullopt},
      {"jpe", std::nullopt},       {"", std::nullopt},          {".png", std::nullopt},
      {"png ", std::nullopt},
      // Only ASCII letters are lower-cased; a non-ASCII letter never matches.
      {"J\xC3\x90G", std::nullopt},
      // Not UTF-8: a lone continuation byte, an overlong "/" and an encoded surrogate.
      {"png\x80", std::nullopt},   {"\xC0\xAF", std::nullopt},  {"\xED\xA0\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_from_extension(c.extension), c.expected) << "extension '" << c.extension << "'";
  }
}

TEST(ExtensionForFormat, OutputExtensionsAndDisplayNames) {
  struct Case {
    ImageFormat format;
    std::string_view extension;
    std::string_view display_name;
  };
  const Case cases[] = {
      {ImageFormat::Png, "png", "Png"},          {ImageFormat::Jpeg, "jpg", "Jpeg"},
      {ImageFormat::Pnm, "pbm", "Pnm"},          {ImageFormat::Tiff, "tiff", "Tiff"},
      {ImageFormat::OpenExr, "exr", "OpenExr"},  {ImageFormat::Farbfeld, "ff", "Farbfeld"},
      {ImageFormat::Heic, "heic", "Heic"},       {ImageFormat::Jxl, "jxl", "Jxl"},
      {ImageFormat::WebP, "webp", "WebP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_for_format(c.format), c.extension);
    EXPECT_EQ(format_display_name(c.format), c.display_name);
  }
  // Every output extension names its own format again.
  for (const ImageFormat format : kAllImageFormats) {
    EXPECT_EQ(format_from_extension(extension_for_format(format)), format) << format_display_name(format);
  }
}

TEST(TargetSize, Table) {
  constexpr auto kExact = ResizeType::Exact;
  constexpr auto kContain = ResizeType::DownsizeContain;
  constexpr auto kCover = ResizeType::DownsizeCover;
  struct Case {
    Size source;
    ResizeOptions request;
    Size expected;
  };
  const Case cases[] = {
      {{4000, 3000}, {1920, 1080, kContain}, {1440, 1080}},
      {{4000, 3000}, {1920, 1080, kCover}, {1920, 1440}},
      {{4000, 3000}, {1920, 1080, kExact}, {1920, 1080}},
      {{800, 600}, {1920, 1080, kContain}, {800, 600}},
      {{800, 600}, {1920, 1080, kCover}, {800, 600}},
      {{800, 600}, {1920, 0, kExact}, {1920, 1440}},
      {{800, 600}, {1920, 0, kContain}, {800, 600}},
      {{800, 600}, {400, 0, kContain}, {400, 300}},
      {{1000, 500}, {2000, 400, kContain}, {800, 400}},
      {{1000, 500}, {2000, 400, kCover}, {1000, 500}},
      // 1.5 rounds away from zero, for every type.
      {{4, 2}, {3, 0, kExact}, {3, 2}},
      {{4, 2}, {3, 0, kContain}, {3, 2}},
      {{4, 2}, {3, 0, kCover}, {3, 2}},
      // 0.01 rounds to 0, which is raised to 1.
      {{1000, 1}, {10, 0, kExact}, {10, 1}},
      {{1000, 1}, {10, 0, kContain}, {10, 1}},
      {{640, 480}, {0, 960, kExact}, {1280, 960}},
      {{640, 480}, {0, 960, kContain}, {640, 480}},
      {{640, 480}, {0, 240, kExact}, {320, 240}},
      {{640, 480}, {0, 240, kCover}, {320, 240}},
      {{640, 480}, {0, 0, kExact}, {640, 480}},
      {{640, 480}, {0, 0, kContain}, {640, 480}},
      {{640, 480}, {0, 0, kCover}, {640, 480}},
      // Comparisons are strict: a source as large as the request is scaled by 1.
      {{800, 600}, {800, 0, kContain}, {800, 600}},
      {{800, 600}, {800, 600, kCover}, {800, 600}},
      // Smaller in one direction only: contain fits the other one, cover stays at factor 1.
      {{500, 1000}, {1000, 500, kContain}, {250, 500}},
      {{500, 1000}, {1000, 500, kCover}, {500, 1000}},
      // The factor is formed first: (49 / 6) x 15 is 122.49999999999999 in doubles, where 49 x 15 / 6 would
      // be 122.5 and round up.
      {{6, 15}, {49, 0, kExact}, {49, 122}},
      {{15, 6}, {0, 49, kExact}, {122, 49}},
      // Saturation at the top of the 32-bit range.
      {{1, 1}, {4294967295u, 0, kExact}, {4294967295u, 4294967295u}},
      {{1, 4294967295u}, {2, 0, kExact}, {2, 4294967295u}},
      // A zero-sized source gives no usable factor; every computed side is raised to at least 1.
      {{0, 0}, {10, 0, kExact}, {10, 1}},
      {{0, 0}, {0, 10, kExact}, {1, 10}},
      {{0, 0}, {10, 10, kExact}, {10, 10}},
      {{0, 0}, {10, 10, kContain}, {0, 0}},  // smaller in both directions: left as it is
  };
  for (const auto& c : cases) {
    const Size got = target_size(c.source, c.request);
    EXPECT_EQ(got, c.expected) << c.source.width << "x" << c.source.height << " to " << c.request.width << "x"
                               << c.request.height << " type " << static_cast<int>(c.request.type) << ": got "
                               << got.width << "x" << got.height;
  }
}

}  // namespace
}  // namespace tavu_shared::types
