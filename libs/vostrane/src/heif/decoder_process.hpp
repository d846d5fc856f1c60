// libheif's reads of a file run in the HEIF decoder program (tavu-heif-decoder, beside the running
// executable), one process per read, capped in memory and time. A program that aborts, is killed, runs out
// of memory or time, or answers something malformed fails the read of its file with a message that says so;
// libheif's own refusals come back as libheif's errors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"
#include "vostrane/heif/decoder.hpp"

namespace vostrane::heif {

// What the program tells of the primary image before any pixel is decoded.
struct HeaderAnswer {
  tavu_shared::types::Size size;           // the image handle's size (irot and clap applied)
  std::optional<tavu_shared::Bytes> exif;  // the Exif block as libheif hands it over, offset first
};

struct PixelsAnswer {
  HeaderAnswer header;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  tavu_shared::Bytes rgba;  // width x height x 4
};

// The largest canvas or frame the container walk found in the file, when it found one: the cap of the
// program follows it.
using StatedSize = std::optional<tavu_shared::types::Size>;

// What the program may map reading the header of a file of `input_bytes`, and decoding an image of `size`.
[[nodiscard]] std::uint64_t header_address_space(std::uint64_t input_bytes);
[[nodiscard]] std::uint64_t decoding_address_space(std::uint64_t input_bytes, tavu_shared::types::Size size);

[[nodiscard]] tavu_shared::Result<HeaderAnswer> read_header_by_program(tavu_shared::ByteView file,
                                                                       const raster::Limits& limits,
                                                                       const DecoderProcessOptions& options);

// `accept_header` sees the header before the pixels are read (a refusal ends the program); the pixels' own size is checked against `limits` before the buffer
// they arrive in is allocated.
[[nodiscard]] tavu_shared::Result<PixelsAnswer> decode_by_program(
    tavu_shared::ByteView file, const raster::Limits& limits, StatedSize stated,
    const std::function<tavu_shared::Status(const HeaderAnswer&)>& accept_header,
    const DecoderProcessOptions& options);

}  // namespace vostrane::heif
