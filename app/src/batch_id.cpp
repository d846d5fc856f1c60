/*
 * Makes add-batch ids by running one ChaCha block keyed with 32 fresh bytes of OS entropy and
 * mapping its first output bytes onto a 64-character alphabet. The block function takes the round
 * count as a parameter, so it can be checked with 20 rounds while ids use 12.
 */
#include "batch_id.hpp"

#include "tavu/utils.hpp"
#include "tavu_shared/byte_order.hpp"

namespace tavu {
namespace {

constexpr std::uint32_t rotl(std::uint32_t value, int shift) {
  // Valid for shifts 1 to 31, and only 16, 12, 8 and 7 are used here.
  return (value << shift) | (value >> (32 - shift));
}

void quarter_round(std::array<std::uint32_t, 16>& x, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  // Add, xor, rotate on four state words, rotating by 16, 12, 8 and 7.
  x[a] += x[b], x[d] ^= x[a], x[d] = rotl(x[d], 16);
  x[c] += x[d], x[b] ^= x[c], x[b] = rotl(x[b], 12);
  x[a] += x[b], x[d] ^= x[a], x[d] = rotl(x[d], 8);
  x[c] += x[d], x[b] ^= x[c], x[b] = rotl(x[b], 7);
}

}  // namespace

std::array<std::uint8_t, 64> chacha_block(std::span<const std::uint8_t, 32> key, std::uint32_t counter,
                                          std::span<const std::uint32_t, 3> nonce, int rounds) {
  std::array<std::uint32_t, 16> state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t i = 0; i < 8; ++i) state[4 + i] = tavu_shared::load_le32(key.data() + 4 * i);
  state[12] = counter;
  state[13] = nonce[0];
  state[14] = nonce[1];
  state[15] = nonce[2];
  std::array<std::uint32_t, 16> x = state;
  // Each pass is a double round, four column rounds then four diagonal ones, so 12 rounds run six
  // passes.
  for (int round = 0; round < rounds; round += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  std::array<std::uint8_t, 64> block{};
  // The starting state is added back word by word, and each sum is stored little-endian.
  for (std::size_t i = 0; i < 16; ++i) tavu_shared::store_le32(block.data() + 4 * i, x[i] + state[i]);
  return block;
}

std::string new_batch_id() {
  std::array<std::uint8_t, 32> seed{};
  // Without entropy no id is made and the process stops.
  if (const Status entropy = os_random(seed); !entropy.ok()) {
    fatal_stop("could not seed the batch id generator: " + entropy.error().message());
  }
  constexpr std::uint32_t kNonce[3] = {0, 0, 0};
  const std::array<std::uint8_t, 64> stream = chacha_block(seed, 0, kNonce, 12);
  std::string id;
  id.reserve(kBatchIdLength);
  // Only the low 6 bits of each of the first 21 bytes are used, and 64 symbols make every value
  // land on one symbol; byte 0xC5 is 197, 197 & 63 is 5, which picks "3".
  for (std::size_t i = 0; i < kBatchIdLength; ++i) id += kBatchIdAlphabet[stream[i] & 63u];
  return id;
}

}  // namespace tavu
