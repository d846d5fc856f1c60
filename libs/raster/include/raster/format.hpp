// The raster library's own list of formats and its format guessing by signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavu_shared/bytes.hpp"

namespace raster {

// The library's formats, in the order of its format list.
enum class Format : std::uint8_t {
  Png,
  Jpeg,
  Gif,
  WebP,
  Pnm,
  Tiff,
  Tga,
  Dds,
  Bmp,
  Ico,
  Hdr,
  OpenExr,
  Farbfeld,
  Avif,
  Qoi,
  Pcx,
};

[[nodiscard]] constexpr std::size_t position(Format format) { return static_cast<std::size_t>(format); }

// "Png", "Jpeg", ..., "Pcx": the name used in the library's messages.
[[nodiscard]] std::string_view format_name(Format format);

// The signature table: the first entry whose (masked) signature matches the start of the input.
[[nodiscard]] std::optional<Format> guess_format(tavu_shared::ByteView bytes);

}  // namespace raster
