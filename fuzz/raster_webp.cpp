// Feeds arbitrary bytes to the WebP still reader and walks every frame of the animation reader.
// Seeds: anim.webp from libs/raster/tests/data; `convert -size 4x3 xc:red -alpha on still.webp`;
// `convert -size 5x4 gradient:red-blue -define webp:lossless=true lossless.webp`.
#include <cstddef>
#include <cstdint>

#include "raster/codecs/webp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  (void)raster::webp::read(bytes, limits);
  auto reader = raster::webp::AnimationReader::open(bytes, limits);
  if (reader.ok()) {
    while (auto frame = (*reader)->next()) {
      if (!frame->ok()) break;
    }
  }
  return 0;
}
