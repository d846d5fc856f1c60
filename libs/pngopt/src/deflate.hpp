// RAII owners for libdeflate's compressor and decompressor, and the zlib calls the optimiser makes.
#pragma once

#include <cstddef>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "tavu_shared/bytes.hpp"

namespace pngopt::detail {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

// Null only when memory runs out or the level is outside 0..12.
[[nodiscard]] inline Compressor make_compressor(int level) { return Compressor(libdeflate_alloc_compressor(level)); }
[[nodiscard]] inline Decompressor make_decompressor() { return Decompressor(libdeflate_alloc_decompressor()); }

// libdeflate gives up on a buffer less than a few bytes longer than its result, so a limit gets this
// much room on top.
inline constexpr std::size_t kOutputSlack = 32;

// The zlib stream of `data`, or an empty buffer when it would be longer than `limit` bytes (a losing
// attempt, which libdeflate abandons once its output runs past the buffer). The compressor writes into the
// caller's `scratch`, which only grows, and the result is copied out: a fresh bound-sized buffer for every
// attempt would be cleared in full though most of it is never written.
[[nodiscard]] inline tavu_shared::Bytes zlib_compress(libdeflate_compressor* c, tavu_shared::ByteView data,
                                                      std::size_t limit, tavu_shared::Bytes& scratch) {
  const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
  const std::size_t room = bound > kOutputSlack && limit < bound - kOutputSlack ? limit + kOutputSlack : bound;
  if (scratch.size() < room) scratch.resize(room);
  const std::size_t size = libdeflate_zlib_compress(c, data.data(), data.size(), scratch.data(), room);
  if (size == 0 || size > limit) return {};
  return tavu_shared::Bytes(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size));
}

// The zlib stream of `data` from zlib itself at level 9 with the given strategy (Z_DEFAULT_STRATEGY,
// Z_FILTERED or Z_RLE), or an empty buffer on failure. On short or very repetitive streams zlib's
// parsing sometimes beats libdeflate's by a few bytes.
[[nodiscard]] inline tavu_shared::Bytes zlib_library_compress(tavu_shared::ByteView data, int strategy) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, strategy) != Z_OK) return {};
  tavu_shared::Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());  // zlib's API is not const-correct; it only reads
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return {};
  out.resize(size);
  return out;
}

// The raw DEFLATE stream of `data`, through `scratch` as above.
[[nodiscard]] inline tavu_shared::Bytes deflate_compress(libdeflate_compressor* c, tavu_shared::ByteView data,
                                                         tavu_shared::Bytes& scratch) {
  const std::size_t bound = libdeflate_deflate_compress_bound(c, data.size());
  if (scratch.size() < bound) scratch.resize(bound);
  const std::size_t size = libdeflate_deflate_compress(c, data.data(), data.size(), scratch.data(), bound);
  return tavu_shared::Bytes(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size));
}

// Raw DEFLATE size only, into a caller's scratch buffer (estimates).
[[nodiscard]] inline std::size_t deflate_size(libdeflate_compressor* c, tavu_shared::ByteView data,
                                              tavu_shared::Bytes& scratch) {
  const std::size_t bound = libdeflate_deflate_compress_bound(c, data.size());
  if (scratch.size() < bound) scratch.resize(bound);
  return libdeflate_deflate_compress(c, data.data(), data.size(), scratch.data(), scratch.size());
}

}  // namespace pngopt::detail
