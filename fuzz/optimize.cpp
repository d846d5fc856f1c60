// Arbitrary bytes through the whole optimisation under a small memory limit: a JPEG to lossless JPEG XL (the
// recompression path), anything else to PNG (whose encoder collects every frame of an animation). A file
// that is small but declares a huge image or animation must end in the limit error, never hold what it
// declares.
#include <cstdint>

#include "vostrane/format.hpp"
#include "vostrane/lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 32u << 20;
  limits.max_composed_pixels = 100'000'000;  // an animation's composing stays within a second or two
  tavu_shared::types::OptimizeOptions options;
  options.fastest = true;
  auto target = tavu_shared::types::ImageFormat::Png;
  if (vostrane::detect_format(bytes) == tavu_shared::types::ImageFormat::Jpeg) {
    target = tavu_shared::types::ImageFormat::Jxl;
    options.lossless = true;
  }
  (void)vostrane::optimize_buffer(bytes, target, options, "fuzz", limits);
  return 0;
}
