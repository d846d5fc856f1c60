// Feeds arbitrary bytes to the HEIF decoder: the container walk in this process, then libheif's parse, the
// Exif block read and the decoding in the HEIF decoder program (build/fuzz/bin/tavu-heif-decoder), whose
// answer this process reads and checks. A program that aborts or runs out of memory fails the input's read;
// it does not end the fuzzing.
#include <cstddef>
#include <cstdint>

#include "vostrane/heif/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A tighter allocation limit than the library's keeps each run fast; the check is the same.
  raster::Limits limits;
  limits.max_alloc = 64ull * 1024 * 1024;
  const vostrane::heif::HeifDecoder decoder(vostrane::heif::DecoderProcessOptions{{}, std::chrono::seconds(10)});
  auto decoded = decoder.decode(tavu_shared::ByteView(data, size), limits);
  if (decoded.ok()) (void)decoded->frames->next();
  return 0;
}
