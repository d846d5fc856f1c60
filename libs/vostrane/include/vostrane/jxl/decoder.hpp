// JPEG XL input: a codestream or container decoded into one still image whose layout follows the file's
// samples (8-bit, 16-bit or 32-bit float; grey or colour; with or without alpha). No EXIF is read.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::jxl {

// The size the image decodes to (libjxl's basic info, its orientation applied), read without decoding any
// pixel; the limit error when the pixels it declares, or the frames of an animation composed onto its whole
// canvas, would exceed `limits`, or the decoder's error when the headers cannot be read.
[[nodiscard]] Result<tavu_shared::types::Size> read_header_size(ByteView bytes, const raster::Limits& limits);

// An image whose pixels would exceed `limits` is refused before any pixel is decoded; an animation gives
// its last frame, and is refused first when its frames composed onto the canvas together exceed `limits`.
class JxlDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "JxlDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
};

}  // namespace vostrane::jxl
