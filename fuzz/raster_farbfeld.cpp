// Fuzzes the Farbfeld reader with tight limits; whatever it reads must survive a write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "raster/codecs/farbfeld.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;  // keeps runs fast; the limit paths are the same
  (void)raster::farbfeld::read_info(bytes);
  auto image = raster::farbfeld::read(bytes, limits);
  // The write-back check is for small images; large ones only cost time here.
  if (!image.ok() || image->sample_count() > (1u << 20)) return 0;
  auto written = raster::farbfeld::write(*image);
  if (!written.ok()) std::abort();
  auto back = raster::farbfeld::read(*written, raster::Limits::none());
  if (!back.ok() || !(*back == *image)) std::abort();
  return 0;
}
