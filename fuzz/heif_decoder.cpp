// Feeds arbitrary bytes to the HEIF decoder: libheif's parse, the Exif block read, the size check and the
// copy of the decoded plane run on whatever the input declares.
#include <cstddef>
#include <cstdint>

#include "vostrane/heif/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A tighter allocation limit than the library's keeps each run fast; the check is the same.
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  auto decoded = vostrane::heif::HeifDecoder{}.decode(tavu_shared::ByteView(data, size), limits);
  if (decoded.ok()) (void)decoded->frames->next();
  return 0;
}
