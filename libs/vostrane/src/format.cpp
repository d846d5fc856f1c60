// Format recognition (the raster signature table first, then the three tests it cannot express: JPEG XL,
// AVIF brands at any position of the size field, HEIF brands), and the one conversion between the app's
// formats and the raster library's.
#include "vostrane/format.hpp"

#include <jxl/decode.h>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <string_view>

namespace vostrane {
namespace {

using tavu_shared::types::ImageFormat;

struct FormatPair {
  ImageFormat format;
  raster::Format raster;
};

constexpr std::array kFormatPairs{
    FormatPair{ImageFormat::Png, raster::Format::Png},
    FormatPair{ImageFormat::Jpeg, raster::Format::Jpeg},
    FormatPair{ImageFormat::Gif, raster::Format::Gif},
    FormatPair{ImageFormat::WebP, raster::Format::WebP},
    FormatPair{ImageFormat::Pnm, raster::Format::Pnm},
    FormatPair{ImageFormat::Tiff, raster::Format::Tiff},
    FormatPair{ImageFormat::Tga, raster::Format::Tga},
    FormatPair{ImageFormat::Dds, raster::Format::Dds},
    FormatPair{ImageFormat::Bmp, raster::Format::Bmp},
    FormatPair{ImageFormat::Ico, raster::Format::Ico},
    FormatPair{ImageFormat::Hdr, raster::Format::Hdr},
    FormatPair{ImageFormat::OpenExr, raster::Format::OpenExr},
    FormatPair{ImageFormat::Farbfeld, raster::Format::Farbfeld},
    FormatPair{ImageFormat::Avif, raster::Format::Avif},
    FormatPair{ImageFormat::Qoi, raster::Format::Qoi},
};

// True when bytes[offset..offset + text.size()) equal `text`.
bool has_text_at(tavu_shared::ByteView bytes, std::size_t offset, std::string_view text) {
  if (bytes.size() < offset || bytes.size() - offset < text.size()) return false;
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

bool is_jxl(tavu_shared::ByteView bytes) {
  return JxlSignatureCheck(bytes.data(), bytes.size()) > JXL_SIG_INVALID;
}

// Sequences (major brand "avis") and files whose size field does not start with two zero bytes.
bool is_avif_brand(tavu_shared::ByteView bytes) {
  return bytes.size() >= 12 && (has_text_at(bytes, 4, "ftypavif") || has_text_at(bytes, 4, "ftypavis"));
}

bool is_heif(tavu_shared::ByteView bytes) {
  // libheif reads only the first box; a longer length changes nothing but must fit its int parameter.
  const auto length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  switch (heif_check_filetype(bytes.data(), length)) {
    case heif_filetype_yes_supported: return true;
    // libheif says 'maybe' for anything shorter than 8 bytes, empty input included; only a file-type box
    // makes it a candidate.
    case heif_filetype_maybe: return has_text_at(bytes, 4, "ftyp");
    case heif_filetype_no:
    case heif_filetype_yes_unsupported: return false;
  }
  return false;
}

}  // namespace

std::optional<raster::Format> raster_format(ImageFormat format) {
  for (const auto& pair : kFormatPairs) {
    if (pair.format == format) return pair.raster;
  }
  return std::nullopt;
}

std::optional<ImageFormat> image_format(raster::Format format) {
  for (const auto& pair : kFormatPairs) {
    if (pair.raster == format) return pair.format;
  }
  return std::nullopt;
}

std::optional<ImageFormat> detect_format(tavu_shared::ByteView bytes) {
  if (const auto guessed = raster::guess_format(bytes)) {
    if (const auto format = image_format(*guessed)) return format;
  }
  if (is_jxl(bytes)) return ImageFormat::Jxl;
  if (is_avif_brand(bytes)) return ImageFormat::Avif;
  if (is_heif(bytes)) return ImageFormat::Heic;
  return std::nullopt;
}

}  // namespace vostrane
