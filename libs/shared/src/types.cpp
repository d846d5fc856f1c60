/*
 * Maps image formats to display names and file extensions through one table whose rows follow the
 * enum values, and computes the size an image is resized to. Extension lookup folds ASCII letters
 * to lower case and scans every row's extension list. target_size fills a missing side by keeping
 * the aspect ratio, lets the downsize modes return a smaller source unchanged, and passes every
 * computed side through convert_side, which rounds and clamps it.
 */
#include "tavu_shared/types.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "tavu_shared/text.hpp"

namespace tavu_shared::types {
namespace {

struct FormatRow {
  ImageFormat format;
  std::string_view display_name;
  std::string_view output_extension;
  // Lookups skip the empty slots, so an empty string never matches.
  std::array<std::string_view, 5> extensions;  // lower-case; empty entries unused
};

// Rows must stay in enum order because row() indexes by the value minus one.
constexpr std::array<FormatRow, 17> kFormatTable{{
    {ImageFormat::Png, "Png", "png", {"png", "apng"}},
    {ImageFormat::Jpeg, "Jpeg", "jpg", {"jpg", "jpeg", "jfif"}},
    {ImageFormat::Gif, "Gif", "gif", {"gif"}},
    {ImageFormat::WebP, "WebP", "webp", {"webp"}},
    {ImageFormat::Pnm, "Pnm", "pbm", {"pbm", "pam", "ppm", "pgm", "pnm"}},
    {ImageFormat::Tiff, "Tiff", "tiff", {"tif", "tiff"}},
    {ImageFormat::Tga, "Tga", "tga", {"tga"}},
    {ImageFormat::Dds, "Dds", "dds", {"dds"}},
    {ImageFormat::Bmp, "Bmp", "bmp", {"bmp"}},
    {ImageFormat::Ico, "Ico", "ico", {"ico"}},
    {ImageFormat::Hdr, "Hdr", "hdr", {"hdr"}},
    {ImageFormat::OpenExr, "OpenExr", "exr", {"exr"}},
    {ImageFormat::Farbfeld, "Farbfeld", "ff", {"ff"}},
    {ImageFormat::Avif, "Avif", "avif", {"avif"}},
    {ImageFormat::Qoi, "Qoi", "qoi", {"qoi"}},
    {ImageFormat::Heic, "Heic", "heic", {"heic"}},
    {ImageFormat::Jxl, "Jxl", "jxl", {"jxl"}},
}};

const FormatRow& row(ImageFormat format) {
  return kFormatTable.at(static_cast<std::size_t>(format) - 1);
}

// Round half away from zero, saturate into u32 (NaN and negatives to 0), then raise 0 to 1.
std::uint32_t convert_side(double value) {
  // Adds just under one half with the sign of the value, then truncates: 2.5 gives 3, 2.4 gives 2,
  // -2.5 gives -3.
  const double rounded = std::trunc(value + std::copysign(0.49999999999999994, value));
  std::uint32_t side = 0;
  if (std::isnan(rounded) || rounded <= 0.0) {
    side = 0;
  } else if (rounded >= 4294967295.0) {
    side = 4294967295u;
  } else {
    side = static_cast<std::uint32_t>(rounded);
  }
  // No side comes out as zero: a scaled 0.3 rounds to 0 and is raised to 1.
  return side == 0 ? 1 : side;
}

}  // namespace

std::string_view extension_for_format(ImageFormat format) { return row(format).output_extension; }

std::string_view format_display_name(ImageFormat format) { return row(format).display_name; }

std::optional<ImageFormat> format_from_extension(std::string_view extension) {
  // Empty or invalid UTF-8 text gives none before any folding.
  if (!tavu_shared::is_valid_utf8(extension) || extension.empty()) return std::nullopt;
  std::string lower(extension);
  for (char& c : lower) {
    // Only ASCII letters are folded, so a non-ASCII byte never matches a table entry.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kFormatTable) {
    for (const auto candidate : entry.extensions) {
      if (!candidate.empty() && candidate == lower) return entry.format;
    }
  }
  return std::nullopt;
}

Size target_size(Size source, ResizeOptions request) {
  const double sw = source.width;
  const double sh = source.height;
  const double w = request.width;
  const double h = request.height;
  const bool exact = request.type == ResizeType::Exact;

  // With no side given, the source size is kept.
  if (request.width == 0 && request.height == 0) return source;
  if (request.width == 0) {
    // Height alone sets the scale and the width follows: 4000x3000 asked for height 480 gives
    // 640x480. The downsize modes keep a source that is already shorter.
    if (!exact && source.height < request.height) return source;
    return {convert_side((h / sh) * sw), request.height};
  }
  if (request.height == 0) {
    // Width alone sets the scale, e.g. 4000x3000 asked for width 800 gives 800x600.
    if (!exact && source.width < request.width) return source;
    return {request.width, convert_side((w / sw) * sh)};
  }
  // With both sides given, the downsize modes keep a source smaller on both.
  if (!exact && source.width < request.width && source.height < request.height) return source;
  // Exact stretches to the request, ignoring the aspect ratio.
  if (exact) return {request.width, request.height};

  const double a = w / sw;
  const double b = h / sh;
  // Contain takes the smaller ratio so both sides fit, Cover the larger so both sides are covered;
  // the cap of 1 means no enlarging. 4000x3000 into 800x800: Contain gives 800x600, Cover gives
  // 1067x800.
  const double m = request.type == ResizeType::DownsizeContain ? std::min(a, b) : std::max(a, b);
  const double s = std::min(m, 1.0);
  return {convert_side(sw * s), convert_side(sh * s)};
}

}  // namespace tavu_shared::types
