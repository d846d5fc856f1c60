// Format recognition over arbitrary bytes: it must never read past the input, and a HEIF or AVIF answer
// needs the file-type box that makes it one (libheif on its own calls any tiny input a possible HEIF).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vostrane/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tavu_shared::types::ImageFormat;
  const auto format = vostrane::detect_format(tavu_shared::ByteView(data, size));
  const bool has_ftyp = size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0;
  if (format == ImageFormat::Heic && !has_ftyp) __builtin_trap();
  if (format == ImageFormat::Avif && !(has_ftyp && size >= 12)) __builtin_trap();
  return 0;
}
