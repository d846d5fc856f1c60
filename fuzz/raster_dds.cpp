// Fuzzes the DDS reader with tight limits; whatever it reads is Rgba8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "raster/codecs/dds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;  // keeps runs fast; the limit paths are the same
  (void)raster::dds::read_info(bytes);
  auto image = raster::dds::read(bytes, limits);
  if (!image.ok()) return 0;
  if (image->layout() != raster::PixelLayout::Rgba8) std::abort();
  return 0;
}
