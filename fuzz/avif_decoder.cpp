// Feeds arbitrary bytes to the AVIF decoder and pulls every image it yields: the container parse, the size
// check, the YUV to RGB conversion and the timing arithmetic all run on what libavif makes of the input.
#include <cstddef>
#include <cstdint>

#include "vostrane/avif/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A tighter allocation limit than the library's keeps each run fast; the check is the same.
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  auto decoded = vostrane::avif::AvifDecoder{}.decode(tavu_shared::ByteView(data, size), limits);
  if (!decoded.ok()) return 0;
  for (int i = 0; i < 64; ++i) {
    auto item = decoded->frames->next();
    if (!item || !item->ok()) break;
  }
  return 0;
}
