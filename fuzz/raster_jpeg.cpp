// Arbitrary bytes through the JPEG reader (header only and full decode, under a small memory limit); whatever
// decodes goes through the writer and must read back at the same size.
#include <cstdint>
#include <cstdlib>

#include "raster/codecs/jpeg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  static_cast<void>(raster::jpeg::read_info(bytes));
  raster::Limits limits;
  limits.max_alloc = 64u << 20;
  auto image = raster::jpeg::read(bytes, limits);
  if (!image.ok() || image->pixel_count() > (1u << 18)) return 0;
  auto written = raster::jpeg::write(*image);
  if (!written.ok()) std::abort();
  auto again = raster::jpeg::read(*written, limits);
  if (!again.ok() || again->width() != image->width() || again->height() != image->height() ||
      again->layout() != image->layout()) {
    std::abort();
  }
  return 0;
}
