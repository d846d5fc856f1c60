// The three EXIF functions over arbitrary blocks. The input starts with a 13-byte header: mode bits (bit 0
// big-endian, bit 1 Exif IFD pass), width, height and an IFD offset (little-endian 32-bit each); the rest is
// the EXIF candidate. Every run exercises all three functions and checks that none changes a block's size.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <iterator>
#include <vector>

#include "tavu_shared/byte_order.hpp"
#include "vostrane/exif.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 13;
  if (size < kHeader) return 0;
  const bool big_endian = (data[0] & 1) != 0;
  const bool exif_ifd_pass = (data[0] & 2) != 0;
  const auto width = tavu_shared::load_le32(data + 1);
  const auto height = tavu_shared::load_le32(data + 5);
  const auto offset = tavu_shared::load_le32(data + 9);
  const tavu_shared::ByteView candidate(data + kHeader, size - kHeader);

  const auto normalized = vostrane::normalize_exif(candidate);
  const auto rewritten = vostrane::rewrite_exif(candidate, width, height);
  check(normalized.has_value() == rewritten.has_value());
  if (normalized) {
    // The normalised block is the tail of the candidate, and rewriting keeps its size.
    check(normalized->size() <= candidate.size());
    check(std::equal(normalized->begin(), normalized->end(), candidate.end() - std::ssize(*normalized)));
    check(rewritten->size() == normalized->size());
  }

  // The worker on its own, with an offset the header chooses, over an exactly sized copy.
  std::vector<std::uint8_t> block(candidate.begin(), candidate.end());
  const auto patch = vostrane::patch_exif_ifd(block, offset, big_endian, width, height, exif_ifd_pass);
  check(!(exif_ifd_pass && patch.found));
  check(block.size() == candidate.size());
  return 0;
}
