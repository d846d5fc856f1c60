// The bits of a codec's headers (AV1 sequence headers, HEVC parameter sets), read most significant first, as
// the containers' readers need them to find the frame size a stream codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavu_shared/bytes.hpp"

namespace vostrane {

// A read past the end fails the reader and gives 0.
class BitReader {
 public:
  explicit BitReader(tavu_shared::ByteView bytes) : bytes_(bytes) {}

  std::uint32_t bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (bit_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | (static_cast<std::uint32_t>(bytes_[bit_ / 8]) >> (7 - bit_ % 8) & 1u);
      ++bit_;
    }
    return value;
  }

  // An unsigned Exp-Golomb number (AV1's uvlc, HEVC's ue(v)); more than 31 leading zeros fail the reader.
  std::uint32_t exp_golomb() {
    unsigned leading_zeros = 0;
    while (ok_ && bits(1) == 0) {
      if (++leading_zeros >= 32) ok_ = false;
    }
    if (!ok_) return 0;
    return bits(leading_zeros) + ((std::uint32_t{1} << leading_zeros) - 1);
  }

  [[nodiscard]] bool ok() const { return ok_; }

 private:
  tavu_shared::ByteView bytes_;
  std::size_t bit_ = 0;
  bool ok_ = true;
};

}  // namespace vostrane
