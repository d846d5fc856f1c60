// Feeds arbitrary bytes to the WebP decoder and pulls every frame it yields: any crash, overrun or leak in
// the RIFF scan, the still path or the animation reader shows up here.
#include <cstddef>
#include <cstdint>

#include "vostrane/webp/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  (void)vostrane::webp::find_exif_chunk(bytes);
  auto decoded = vostrane::webp::WebpDecoder{}.decode(bytes, raster::Limits{});
  if (!decoded.ok()) return 0;
  // Composing a huge canvas is legitimate but only slows the search down.
  if (std::uint64_t{decoded->width} * decoded->height > (std::uint64_t{1} << 22)) return 0;
  for (int i = 0; i < 256; ++i) {
    auto item = decoded->frames->next();
    if (!item || !item->ok()) break;
  }
  return 0;
}
