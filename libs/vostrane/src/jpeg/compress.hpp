// The encoder's step below the frame handling: 8-bit RGB rows into a JPEG file through mozjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane::jpeg {

// The fatal-error text: mozjpeg's own message is not passed on.
inline constexpr const char* kUnwindPanic = "mozjpeg unwind panic!";

// The destination's working buffer: an eighth of the pixel count, in whole 4096-byte pages, from 4096 to
// 65536 bytes.
[[nodiscard]] std::size_t destination_buffer_size(std::uint32_t width, std::uint32_t height);

// Compresses width x height pixels of packed RGB rows with the library's default profile at `quality`,
// writing `app1` (when given) as an APP1 segment after the JFIF header.
[[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> compress_rgb(std::span<const std::uint8_t> rgb,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   int quality,
                                                                   const std::optional<tavu_shared::Bytes>& app1,
                                                                   std::size_t buffer_size);

}  // namespace vostrane::jpeg
