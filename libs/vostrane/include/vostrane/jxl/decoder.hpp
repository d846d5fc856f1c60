// JPEG XL input: a codestream or container decoded into one still image whose layout follows the file's
// samples (8-bit, 16-bit or 32-bit float; grey or colour; with or without alpha). No EXIF is read.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::jxl {

// The size the image decodes to (libjxl's basic info, its orientation applied) and what libjxl holds beside
// it while it composes an animation, read without decoding any pixel. The limit error when the pixels it
// declares, with what libjxl holds to compose them, would exceed `limits`, or the animation composes more
// pixels than they allow; the decoder's error when the headers cannot be read.
[[nodiscard]] Result<ImageHeader> read_header(ByteView bytes, const raster::Limits& limits);

// An image refused by read_header is refused before any pixel is decoded; an animation gives its last frame.
class JxlDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "JxlDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
};

}  // namespace vostrane::jxl
