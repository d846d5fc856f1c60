#include "deflate_join.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include <libdeflate.h>
#include <zlib.h>

#include "tavu_shared/byte_order.hpp"

namespace pngopt::detail {
namespace {

using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::Error;
using tavu_shared::Result;

struct InflateStream {
  z_stream stream{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&stream);
  }
};

// Where a piece's final block begins and where its data ends, in bits from the piece's first byte.
struct FinalBlock {
  std::size_t header_bit = 0;
  std::size_t end_bit = 0;
};

// zlib's inflate stops at every block boundary when asked (Z_BLOCK) and then reports how many bits of the
// last byte it read are still unused and whether the block just finished was the final one, which locates
// both bit positions without decoding the stream by hand.
Result<FinalBlock> find_final_block(ByteView piece) {
  InflateStream inflater;
  if (inflateInit2(&inflater.stream, -15) != Z_OK) return Error("Can not start the zlib decompressor");
  inflater.open = true;
  z_stream& s = inflater.stream;
  s.next_in = const_cast<Bytef*>(piece.data());  // zlib's API is not const-correct; it only reads
  s.avail_in = static_cast<uInt>(piece.size());
  std::array<Bytef, 64 * 1024> discard{};
  FinalBlock result;
  while (true) {
    s.next_out = discard.data();
    s.avail_out = static_cast<uInt>(discard.size());
    const int status = inflate(&s, Z_BLOCK);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) return Error("a compressed piece is not valid DEFLATE data");
    if (status == Z_BUF_ERROR && s.avail_in == 0) return Error("a compressed piece ends early");
    if ((s.data_type & 128) == 0) continue;  // not at a block boundary
    const std::size_t bit = static_cast<std::size_t>(s.total_in) * 8 - static_cast<std::size_t>(s.data_type & 7);
    if ((s.data_type & 64) != 0) {
      result.end_bit = bit;  // the final block has just ended
    } else {
      result.header_bit = bit;  // another block follows, perhaps the final one
    }
  }
  if (result.end_bit == 0) return Error("a compressed piece has no final block");
  return result;
}

}  // namespace

Result<Bytes> join_deflate_pieces(const std::vector<Bytes>& pieces, ByteView data) {
  if (pieces.empty()) return Error("nothing to join");
  // Pieces larger than zlib's 32-bit input counter cannot be walked; callers split far below that.
  for (const Bytes& p : pieces)
    if (p.size() > 0xffff'ffffU) return Error("a compressed piece is too large to join");
  Bytes out{0x78, 0xda};
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const Bytes& piece = pieces[i];
    TAVU_TRY_ASSIGN(const FinalBlock final_block, find_final_block(piece));
    const std::size_t start = out.size();
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>((final_block.end_bit + 7) / 8));
    std::uint8_t& header = out[start + final_block.header_bit / 8];
    header = static_cast<std::uint8_t>(header & ~(1U << (final_block.header_bit % 8)));
    // An empty stored block (final flag 0, type 00, then LEN 0 and NLEN 0xffff from the next byte on) moves
    // the next piece to a byte boundary. Its three header bits are zeros: they fit after the piece's last bit
    // when that byte has room for them, and otherwise take one byte more.
    const unsigned used = final_block.end_bit % 8;
    if (used != 0) out.back() = static_cast<std::uint8_t>(out.back() & ((1U << used) - 1U));
    if (used == 0 || used > 5) out.push_back(0);
    out.insert(out.end(), {0x00, 0x00, 0xff, 0xff});
  }
  out.insert(out.end(), pieces.back().begin(), pieces.back().end());
  tavu_shared::append_be32(out, libdeflate_adler32(1, data.data(), data.size()));
  return out;
}

}  // namespace pngopt::detail
