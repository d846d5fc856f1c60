// The vocabulary that the image library, the backend's commands and the page share: image formats with
// their names and extensions, the resize request and its size rule, and the per-image settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavu_shared::types {

enum class ImageFormat : std::uint8_t {
  Png = 1,
  Jpeg = 2,
  Gif = 3,
  WebP = 4,
  Pnm = 5,
  Tiff = 6,
  Tga = 7,
  Dds = 8,
  Bmp = 9,
  Ico = 10,
  Hdr = 11,
  OpenExr = 12,
  Farbfeld = 13,
  Avif = 14,
  Qoi = 15,
  Heic = 16,
  Jxl = 17,
};

inline constexpr ImageFormat kAllImageFormats[] = {
    ImageFormat::Png,  ImageFormat::Jpeg,    ImageFormat::Gif,      ImageFormat::WebP, ImageFormat::Pnm,
    ImageFormat::Tiff, ImageFormat::Tga,     ImageFormat::Dds,      ImageFormat::Bmp,  ImageFormat::Ico,
    ImageFormat::Hdr,  ImageFormat::OpenExr, ImageFormat::Farbfeld, ImageFormat::Avif, ImageFormat::Qoi,
    ImageFormat::Heic, ImageFormat::Jxl,
};

enum class ResizeType : std::uint8_t {
  Exact = 0,
  DownsizeContain = 1,
  DownsizeCover = 2,
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct ResizeOptions {
  std::uint32_t width = 0;   // 0 = not given
  std::uint32_t height = 0;  // 0 = not given
  ResizeType type = ResizeType::Exact;
  friend bool operator==(const ResizeOptions&, const ResizeOptions&) = default;
};

inline constexpr std::uint8_t kDefaultQuality = 85;

struct OptimizeOptions {
  std::optional<bool> indexed;
  std::uint8_t quality = kDefaultQuality;  // 0..100; larger acts as 100
  std::optional<bool> lossless;
  std::optional<bool> preserve_metadata;
  std::optional<ResizeOptions> resize;
  std::optional<std::uint8_t> speed;
  std::optional<bool> fastest;
  friend bool operator==(const OptimizeOptions&, const OptimizeOptions&) = default;
};

// The output extension, without the dot ("jpg", "pbm", "tiff", ...).
[[nodiscard]] std::string_view extension_for_format(ImageFormat format);

// The variant name ("Png", "OpenExr", "Jxl"), used in messages and log lines.
[[nodiscard]] std::string_view format_display_name(ImageFormat format);

// The format an extension names (ASCII case-insensitive; no dot). Unknown or non-UTF-8 text gives none.
[[nodiscard]] std::optional<ImageFormat> format_from_extension(std::string_view extension);

// The target-size rule shared by the backend's resize step and the page.
[[nodiscard]] Size target_size(Size source, ResizeOptions request);

}  // namespace tavu_shared::types
