// Joined DEFLATE pieces against zlib's own decoder: every piece ends at some bit of its last byte, and the
// join has to be right for each of the eight.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "deflate_join.hpp"

namespace pngopt::detail {
namespace {

using tavu_shared::Bytes;
using tavu_shared::ByteView;

// Text-like runs broken by noise, so that every level finds matches and literals alike.
Bytes sample(std::size_t n) {
  Bytes data(n);
  std::uint32_t h = 2166136261U;
  for (std::size_t i = 0; i < n; ++i) {
    h = (h ^ static_cast<std::uint32_t>(i)) * 16777619U;
    data[i] = (h >> 28) < 5 ? static_cast<std::uint8_t>(h >> 8) : static_cast<std::uint8_t>("abcabd  xyz"[i % 11]);
  }
  return data;
}

Bytes raw_deflate(ByteView data, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(level),
                                                                                  libdeflate_free_compressor);
  Bytes out(libdeflate_deflate_compress_bound(c.get(), data.size()));
  out.resize(libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

Bytes zlib_inflate(const Bytes& stream, std::size_t size) {
  Bytes out(size + 1);
  uLongf n = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &n, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return {};
  out.resize(n);
  return out;
}

TEST(JoinDeflatePieces, DecodesToTheWholeInputWhereverThePiecesEnd) {
  const Bytes data = sample(200'000);
  for (const int level : {0, 1, 6, 12}) {
    // Cut points that move a few bytes at a time, so the pieces end at every bit position of their last byte.
    for (std::size_t shift = 0; shift < 24; ++shift) {
      SCOPED_TRACE("level " + std::to_string(level) + ", shift " + std::to_string(shift));
      const std::vector<std::size_t> cuts{0, 1000 + shift * 7, 1000 + shift * 7, 70'000 + shift * 13, 150'001,
                                          data.size()};
      std::vector<Bytes> pieces;
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
        pieces.push_back(raw_deflate(ByteView(data).subspan(cuts[i], cuts[i + 1] - cuts[i]), level));
      const auto joined = join_deflate_pieces(pieces, data);
      ASSERT_TRUE(joined.ok()) << joined.error().full_text();
      ASSERT_EQ(zlib_inflate(*joined, data.size()), data);
    }
  }
}

TEST(JoinDeflatePieces, OnePieceIsAPlainZlibStream) {
  const Bytes data = sample(5000);
  const auto joined = join_deflate_pieces({raw_deflate(data, 9)}, data);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(zlib_inflate(*joined, data.size()), data);
}

TEST(JoinDeflatePieces, RefusesPiecesThatAreNotDeflateData) {
  const Bytes data = sample(5000);
  const Bytes good = raw_deflate(ByteView(data).subspan(0, 2500), 6);
  const Bytes rest = raw_deflate(ByteView(data).subspan(2500), 6);
  EXPECT_FALSE(join_deflate_pieces({Bytes{0xff, 0xff, 0xff}, rest}, data).ok());  // reserved block type
  EXPECT_FALSE(join_deflate_pieces({Bytes(good.begin(), good.end() - 10), rest}, data).ok());  // cut short
  EXPECT_FALSE(join_deflate_pieces({}, data).ok());
}

}  // namespace
}  // namespace pngopt::detail
