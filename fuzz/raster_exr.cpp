// Feeds arbitrary bytes to the OpenEXR reader under tight limits.
// Seeds: 4x3 float RGB and RGBA images written by raster::exr::write.
#include <cstddef>
#include <cstdint>

#include "raster/codecs/exr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 16ull * 1024 * 1024;
  (void)raster::exr::read_info(bytes);
  (void)raster::exr::read(bytes, limits);
  return 0;
}
