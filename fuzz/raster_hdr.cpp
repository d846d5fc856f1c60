// Fuzzes the Radiance HDR reader with tight limits; whatever it reads is written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "raster/codecs/hdr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;  // keeps runs fast; the limit paths are the same
  (void)raster::hdr::read_info(bytes);
  auto image = raster::hdr::read(bytes, limits);
  // The write-back check is for small images; large ones only cost time here.
  if (!image.ok() || image->sample_count() > (1u << 20)) return 0;
  auto written = raster::hdr::write(*image);
  if (!written.ok()) std::abort();
  if (!raster::hdr::read(*written, raster::Limits::none()).ok()) std::abort();
  return 0;
}
