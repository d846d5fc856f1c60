// Feeds arbitrary bytes to the GIF reader: the header read, the still read and every composed frame of the
// animation reader, so giflib's parsing and our composition (disposal, clipping, interlacing) all run.
#include <cstddef>
#include <cstdint>

#include "raster/codecs/gif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  // Composing a huge screen is legitimate but only slows the search down: 32 MiB admits 2048x2048.
  raster::Limits limits;
  limits.max_alloc = 32ull * 1024 * 1024;
  (void)raster::gif::read_info(bytes);
  (void)raster::gif::read(bytes, limits);
  auto reader = raster::gif::AnimationReader::open(bytes, limits);
  if (!reader.ok()) return 0;
  (void)(*reader)->loop_count();
  while (auto frame = (*reader)->next()) {
    if (!frame->ok()) break;
  }
  return 0;
}
