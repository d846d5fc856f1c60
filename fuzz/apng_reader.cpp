// Arbitrary bytes through the chunk pass before the image data and the APNG reader, pulling every frame
// under a small memory limit: the chunk walk, sequence checks, frame regions and composition all run here.
#include <cstdint>

#include "raster/codecs/apng.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  static_cast<void>(raster::png::read_header_chunks(bytes, 1u << 16));
  raster::Limits limits;
  limits.max_alloc = 16u << 20;
  auto reader = raster::png::ApngReader::open(bytes, limits);
  if (!reader.ok()) return 0;
  for (int i = 0; i < 64; ++i) {
    auto frame = (*reader)->next();
    if (!frame || !frame->ok()) break;
    if (frame->value().image.width() != (*reader)->width() || frame->value().image.height() != (*reader)->height()) {
      __builtin_trap();
    }
  }
  return 0;
}
