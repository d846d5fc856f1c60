// Arbitrary bytes through the chunk pass before the image data and the APNG reader, pulling every frame
// under a small memory limit: the chunk walk, sequence checks, frame regions and composition all run here.
// Mutations almost always break a chunk CRC, which stops the reader early; so the input runs as it is and
// once more with every complete chunk's CRC made right.
#include <zlib.h>

#include <cstdint>

#include "raster/codecs/apng.hpp"

namespace {

tavu_shared::Bytes with_fixed_crcs(tavu_shared::ByteView bytes) {
  tavu_shared::Bytes out(bytes.begin(), bytes.end());
  for (std::size_t at = 8; out.size() >= 12 && at <= out.size() - 12;) {
    const std::size_t length = std::size_t{out[at]} << 24 | std::size_t{out[at + 1]} << 16 |
                               std::size_t{out[at + 2]} << 8 | out[at + 3];
    if (length > out.size() - 12 - at) break;
    const auto crc = static_cast<std::uint32_t>(crc32(0, out.data() + at + 4, static_cast<uInt>(length + 4)));
    for (std::size_t i = 0; i < 4; ++i) out[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return out;
}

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
  read_all(with_fixed_crcs(bytes));
  return 0;
}
