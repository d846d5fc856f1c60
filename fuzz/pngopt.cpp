// Fuzzes the lossless PNG optimiser on arbitrary bytes. The first byte picks the options (reductions on
// or off, which filter strategies, one or two threads) so every path is reached; the rest is the file.
// Unless the top mode bit is set, chunk CRCs are repaired first so that mutations reach the image data.
// A successful result must itself optimise again without error. The seeds are hand-built tiny PNGs
// behind a mode byte: grey 1-bit, palette 2-bit with tRNS and tEXt, interlaced RGBA 16-bit, a two-frame APNG.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <libdeflate.h>

#include "pngopt/pngopt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  pngopt::Options options;
  options.reductions = (mode & 1) != 0;
  options.threads = (mode & 2) != 0 ? 2 : 1;
  options.deflate_level = (mode & 4) != 0 ? 12 : 1;
  // Keep the fuzzer fast: two strategies, chosen by the mode bits, brute force among them.
  options.filters = {static_cast<pngopt::FilterStrategy>((mode >> 3) % 10), pngopt::FilterStrategy::BruteForce};
  options.max_decompressed_bytes = 1U << 22;
  std::vector<std::uint8_t> png(data + 1, data + size);
  if ((mode & 0x80) == 0) {
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
      const std::size_t length = std::size_t{png[pos]} << 24 | std::size_t{png[pos + 1]} << 16 |
                                 std::size_t{png[pos + 2]} << 8 | png[pos + 3];
      if (png.size() - pos - 12 < length) break;
      const std::uint32_t crc = libdeflate_crc32(0, png.data() + pos + 4, length + 4);
      for (int i = 0; i < 4; ++i) png[pos + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
      pos += length + 12;
    }
  }
  auto out = pngopt::optimize_png(png, options);
  if (out.ok()) {
    auto again = pngopt::optimize_png(*out, options);
    if (!again.ok()) std::abort();  // our own output must always read back
  }
  return 0;
}
