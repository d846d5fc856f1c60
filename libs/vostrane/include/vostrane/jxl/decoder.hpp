// JPEG XL input: a codestream or container decoded into one still image whose layout follows the file's
// samples (8-bit, 16-bit or 32-bit float; grey or colour; with or without alpha). No EXIF is read.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::jxl {

// The pixels a JPEG XL animation may compose onto its canvas on the way to its last frame, the one decoded:
// libjxl composes every frame onto the whole canvas, so that this, not the file's size or its frames', is what
// decoding costs. 2.5 billion: a 1,200-frame animation of 1920x1080 or 300 of 3840x2160, at 9 to 20 ns a
// pixel 20 to 50 s of one core; 999 1x1 frames on a 2000x2000 canvas compose 4 billion and are refused.
inline constexpr std::uint64_t kMaxComposedPixels = 2'500'000'000;

// The size the image decodes to (libjxl's basic info, its orientation applied) and what libjxl holds beside
// it while it composes an animation, read without decoding any pixel. The limit error when the pixels it
// declares, with what libjxl holds to compose them, would exceed `limits`, or the animation composes more than
// kMaxComposedPixels; the decoder's error when the headers cannot be read.
[[nodiscard]] Result<ImageHeader> read_header(ByteView bytes, const raster::Limits& limits);

// An image refused by read_header is refused before any pixel is decoded; an animation gives its last frame.
class JxlDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "JxlDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
};

}  // namespace vostrane::jxl
