// Arbitrary bytes through the chunk pass before the image data and the APNG reader, pulling every frame
// under a small memory limit: the chunk walk, sequence checks, frame regions and composition all run here.
// Mutations almost always break a chunk CRC, which stops the reader early; so the input runs as it is and
// once more with every complete chunk's CRC made right.
#include <cstdint>

#include "pngcontainer/png_builder.hpp"
#include "raster/codecs/apng.hpp"

namespace {

void read_all(tavu_shared::ByteView bytes) {
  static_cast<void>(raster::png::read_header_chunks(bytes, 1u << 16));
  raster::Limits limits;
  limits.max_alloc = 16u << 20;
  auto reader = raster::png::ApngReader::open(bytes, limits);
  if (!reader.ok()) return;
  for (int i = 0; i < 64; ++i) {
    auto frame = (*reader)->next();
    if (!frame || !frame->ok()) break;
    if (frame->value().image.width() != (*reader)->width() || frame->value().image.height() != (*reader)->height()) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavu_shared::ByteView bytes(data, size);
  read_all(bytes);
  read_all(png_builder::with_fixed_crcs(bytes));
  return 0;
}
