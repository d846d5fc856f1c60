// Feeds arbitrary bytes to the TIFF reader (header and pixels) under tight limits.
// Seeds: copies of the TIFF fixtures in libs/raster/tests/data.
#include <cstddef>
#include <cstdint>

#include "raster/codecs/tiff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  (void)raster::tiff::read_info(bytes);
  (void)raster::tiff::read(bytes, limits);
  return 0;
}
