// Feeds arbitrary bytes to the QOI reader under tight limits.
// Seeds: 5x3 RGB and RGBA images written by raster::qoi::write.
#include <cstddef>
#include <cstdint>

#include "raster/codecs/qoi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  (void)raster::qoi::read_info(bytes);
  (void)raster::qoi::read(bytes, limits);
  return 0;
}
