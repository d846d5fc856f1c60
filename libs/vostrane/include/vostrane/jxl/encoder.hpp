// JPEG XL output: the first frame as a bare codestream at effort 7, lossless or at a distance derived from
// the quality. No metadata is written.
#pragma once

#include <optional>

#include "vostrane/codec_interface.hpp"
#include "vostrane/memory.hpp"

namespace vostrane::jxl {

// Reads `quality` (already on the JPEG XL scale, 0-100) and `lossless`; every other option is ignored.
// The image's content (photo, or text and graphics) is told from its pixels unless the caller has already
// told it from the same frame.
class JxlEncoder final : public FormatEncoder {
 public:
  explicit JxlEncoder(std::optional<JxlContent> content = std::nullopt) : content_(content) {}
  [[nodiscard]] std::string name() const override { return "JxlEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;

 private:
  std::optional<JxlContent> content_;
};

// The Butteraugli distance for a quality, in single precision: a straight line from 0.19 at 99 and above to
// 6.4 at 30, then a parabola up to 25 at 0.
[[nodiscard]] float jxl_distance(std::uint8_t quality);

}  // namespace vostrane::jxl
