// Add-batch ids: 21 characters of a URL-safe alphabet from a ChaCha12 stream seeded by the kernel. Only the
// batch code makes them; the page sees them only as opaque text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavu {

inline constexpr std::size_t kBatchIdLength = 21;
inline constexpr std::string_view kBatchIdAlphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// One 64-byte ChaCha block with `rounds` rounds (12 for batch ids, 20 for the standard test vectors); the
// 16-word state is the constants, the 8 key words, the block counter and three nonce words.
[[nodiscard]] std::array<std::uint8_t, 64> chacha_block(std::span<const std::uint8_t, 32> key, std::uint32_t counter,
                                                         std::span<const std::uint32_t, 3> nonce, int rounds);

// 21 characters of the alphabet, from a ChaCha12 stream freshly seeded with 32 bytes of OS entropy.
[[nodiscard]] std::string new_batch_id();

}  // namespace tavu
