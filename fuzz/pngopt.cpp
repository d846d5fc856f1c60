// Fuzzes the lossless PNG optimiser on arbitrary bytes. The first byte picks the options (reductions on
// or off, which filter strategies, one or two threads) so every path is reached; the rest is the file.
// Unless the top mode bit is set, chunk CRCs are repaired first so that mutations reach the image data.
// A successful result must itself optimise again without error. The seeds are hand-built tiny PNGs
// behind a mode byte: grey 1-bit, palette 2-bit with tRNS and tEXt, interlaced RGBA 16-bit, a two-frame APNG.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pngcontainer/png_builder.hpp"
#include "pngopt/pngopt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  pngopt::Options options;
  options.reductions = (mode & 1) != 0;
  options.parallel_trials = (mode & 2) != 0 ? 2 : 1;
  options.deflate_level = (mode & 4) != 0 ? 12 : 1;
  // Keep the fuzzer fast: two strategies, chosen by the mode bits, brute force among them.
  options.filters = {static_cast<pngopt::FilterStrategy>((mode >> 3) % 10), pngopt::FilterStrategy::BruteForce};
  options.max_decompressed_bytes = 1U << 22;
  const tavu_shared::ByteView input(data + 1, size - 1);
  const tavu_shared::Bytes png =
      (mode & 0x80) == 0 ? png_builder::with_fixed_crcs(input) : tavu_shared::Bytes(input.begin(), input.end());
  auto out = pngopt::optimize_png(png, options);
  if (out.ok()) {
    auto again = pngopt::optimize_png(*out, options);
    if (!again.ok()) std::abort();  // our own output must always read back
  }
  return 0;
}
