// Temporary stand-in for the EXIF normaliser, which lands in the library separately; remove this file when it
// does. It follows the same framing rules so that the decoder tests see normalised blocks.
#include <cstring>

#include "vostrane/exif.hpp"

namespace vostrane {

namespace {
bool tiff_header_at(tavu_shared::ByteView data, std::size_t at) {
  const auto b = data.subspan(at, 4);
  return b[0] == b[1] && ((b[0] == 'M' && b[2] == 0 && b[3] == 0x2a) || (b[0] == 'I' && b[2] == 0x2a && b[3] == 0));
}
}  // namespace

std::optional<tavu_shared::Bytes> normalize_exif(tavu_shared::ByteView data) {
  if (data.size() < 6) return std::nullopt;
  if (std::memcmp(data.data(), "Exif", 4) == 0 && data[4] == 0 && data[5] == 0) {
    return tavu_shared::Bytes(data.begin() + 6, data.end());
  }
  if (data.size() < 8) return std::nullopt;
  if (tiff_header_at(data, 0)) return tavu_shared::Bytes(data.begin(), data.end());
  if (data.size() < 12) return std::nullopt;
  if (tiff_header_at(data, 4)) return tavu_shared::Bytes(data.begin() + 4, data.end());
  return std::nullopt;
}

}  // namespace vostrane
