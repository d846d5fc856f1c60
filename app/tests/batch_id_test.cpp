// Batch ids: the ChaCha block function against OpenSSL, and the ids' length, alphabet and uniqueness.
#include "batch_id.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <set>
#include <vector>

namespace tavu {
namespace {

// Checks chacha_block for counter 1 against OpenSSL's ChaCha20 keystream, obtained by encrypting
// 64 zero bytes.
TEST(BatchIds, ChaChaCoreMatchesOpenSsl) {
  // OpenSSL's ChaCha20 as the independent reference for the block function (20 rounds).
  std::array<std::uint8_t, 32> key{};
  // Key bytes run 1, 8, 15 and onward, so no two are equal.
  for (std::uint8_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::uint32_t nonce[3] = {0x09000000, 0x4a000000, 0x12345678};
  const auto block = chacha_block(key, 1, nonce, 20);

  // OpenSSL takes a 16-byte IV: the block counter in four little-endian bytes (here 1), then the
  // three nonce words, each written little-endian.
  std::uint8_t iv[16] = {1, 0, 0, 0};
  for (std::size_t w = 0; w < 3; ++w) {
    for (std::size_t k = 0; k < 4; ++k) iv[4 + 4 * w + k] = static_cast<std::uint8_t>(nonce[w] >> (8 * k));
  }
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv), 1);
  std::uint8_t zeros[64] = {};
  std::uint8_t stream[64] = {};
  int length = 0;
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), stream, &length, zeros, 64), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), std::vector<std::uint8_t>(stream, stream + 64));
}

TEST(BatchIds, TwentyOneCharactersOfTheAlphabet) {
  std::set<std::string> seen;
  // Each of 500 ids must be 21 characters drawn from the alphabet, and the set check below
  // requires all of them to differ.
  for (int i = 0; i < 500; ++i) {
    const std::string id = new_batch_id();
    ASSERT_EQ(id.size(), 21u);
    EXPECT_EQ(id.find_first_not_of(kBatchIdAlphabet), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_EQ(kBatchIdAlphabet.size(), 64u);
}

}  // namespace
}  // namespace tavu
