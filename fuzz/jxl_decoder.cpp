// Feeds arbitrary bytes to the JPEG XL decoder: the sample-format choice, the size check and the buffer
// libjxl writes into run on whatever the basic info declares.
#include <cstddef>
#include <cstdint>

#include "vostrane/jxl/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A tighter allocation limit than the library's keeps each run fast; the check is the same.
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  limits.max_composed_pixels = 100'000'000;  // an animation's composing stays within a second or two
  auto decoded = vostrane::jxl::JxlDecoder{}.decode(tavu_shared::ByteView(data, size), limits);
  if (decoded.ok()) (void)decoded->frames->next();
  return 0;
}
