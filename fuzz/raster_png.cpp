// Arbitrary bytes through the still PNG reader (header only and full decode, under a small memory limit);
// whatever decodes must survive the writer losslessly.
#include <cstdint>
#include <cstdlib>

#include "raster/codecs/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  static_cast<void>(raster::png::read_info(bytes));
  raster::Limits limits;
  limits.max_alloc = 64u << 20;
  auto image = raster::png::read(bytes, limits);
  if (!image.ok() || image->pixel_count() > (1u << 18)) return 0;
  auto written = raster::png::write(*image);
  if (!written.ok()) std::abort();
  auto again = raster::png::read(*written, limits);
  if (!again.ok() || !(*again == *image)) std::abort();
  return 0;
}
