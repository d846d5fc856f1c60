// What libjxl's patch search can find in an image, told from its pixels before it is encoded. The search
// looks for letters and shapes repeated on flat backgrounds; a photo has almost no flat background, and on
// photos the search has found nothing while it held as much memory again as the rest of the encoder.
#pragma once

#include <cstdint>

#include "raster/image.hpp"
#include "vostrane/memory.hpp"

namespace vostrane::jxl {

struct FlatShare {
  std::uint64_t blocks = 0;  // aligned 4 x 4 blocks in the image
  std::uint64_t flat = 0;    // of them, blocks of one colour that nearly all their surroundings share
};

// The flat blocks of an 8-bit RGB or RGBA image, its colour compared exactly and its alpha not at all.
[[nodiscard]] FlatShare flat_share(const raster::Image& pixels);

// An image is text or graphics when more than one block in kFlatShareDivisor is flat. Measured: photos of
// the bench corpus 0 to 4 % (where the search found nothing: the same bytes without it), screenshots 30 %,
// pages of text 65 to 73 %.
inline constexpr std::uint64_t kFlatShareDivisor = 10;

// Photo or text and graphics, for an 8-bit RGB or RGBA image; one with alpha always counts as graphics.
[[nodiscard]] JxlContent estimate_content(const raster::Image& pixels);

// The plan for encoding `pixels` (8-bit RGB or RGBA): plan_jxl_encoder for their content.
[[nodiscard]] tavu_shared::Result<EncoderPlan> plan_frame(const raster::Image& pixels,
                                                          const tavu_shared::types::OptimizeOptions& options,
                                                          const raster::Limits& limits);

}  // namespace vostrane::jxl
