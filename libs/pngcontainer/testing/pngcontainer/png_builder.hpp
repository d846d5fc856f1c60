// Builds PNG and APNG files for tests, chunk by chunk, so that every header field, frame region, dispose and
// blend operation, sequence number and fault can be written exactly as a test needs it; and reads the
// chunk list of a file back for inspection.
#pragma once

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pngcontainer/container.hpp"
#include "tavu_shared/byte_order.hpp"

namespace png_builder {

using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::load_be32;

inline std::uint32_t type_tag(std::string_view type) { return load_be32(reinterpret_cast<const std::uint8_t*>(type.data())); }

inline void put_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  pngcontainer::append_chunk(out, type_tag(type), data);
}

// One chunk with its length and CRC, ready to be spliced into a file.
inline Bytes chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  put_chunk(out, type, data);
  return out;
}

// A chunk's length field and type alone, the length stating whatever the test needs, however much follows.
inline Bytes chunk_header(std::string_view type, std::uint32_t stated_length) {
  Bytes out;
  tavu_shared::append_be32(out, stated_length);
  out.insert(out.end(), type.begin(), type.end());
  return out;
}

inline Bytes png_signature() { return Bytes(pngcontainer::kSignature.begin(), pngcontainer::kSignature.end()); }

inline Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8, std::uint8_t colour_type = 6) {
  return pngcontainer::ihdr_data(pngcontainer::Ihdr{width, height, depth, colour_type, 0});
}

// A zlib stream of the data (libdeflate level 6).
inline Bytes zlib(ByteView data) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(6),
                                                                                  libdeflate_free_compressor);
  Bytes out(libdeflate_zlib_compress_bound(c.get(), data.size()));
  out.resize(libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

// Rows of `stride` bytes, each behind filter byte 0 (none).
inline Bytes with_filter_bytes(ByteView rows, std::size_t stride) {
  Bytes out;
  for (std::size_t at = 0; at < rows.size(); at += stride) {
    out.push_back(0);
    out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
               rows.begin() + static_cast<std::ptrdiff_t>(at + stride));
  }
  return out;
}

// Rows of `width` pixels of `bytes_per_pixel` bytes, unfiltered, as one zlib stream.
inline Bytes zlib_rows(ByteView pixels, std::uint32_t width, unsigned bytes_per_pixel) {
  return zlib(with_filter_bytes(pixels, std::size_t{width} * bytes_per_pixel));
}

struct Chunk {
  std::string type;
  Bytes data;
};

// The signature, the chunks as given, then IEND.
inline Bytes assemble(const std::vector<Chunk>& chunks) {
  Bytes out = png_signature();
  for (const Chunk& c : chunks) put_chunk(out, c.type, c.data);
  put_chunk(out, "IEND", {});
  return out;
}

// The chunks of a file in order, without checks: for inspecting output that is expected to be well formed.
inline std::vector<Chunk> chunks_of(ByteView png) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = load_be32(png.data() + at);
    if (png.size() - at - 12 < length) break;
    out.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                   Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
    at += 12 + std::size_t{length};
  }
  return out;
}

inline std::vector<std::string> chunk_types(ByteView png) {
  std::vector<std::string> types;
  for (const Chunk& c : chunks_of(png)) types.push_back(c.type);
  return types;
}

// The file with `extra` inserted before its first chunk of type `before`; empty when there is none.
inline Bytes with_chunk_before(ByteView png, std::string_view before, ByteView extra) {
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + std::size_t{load_be32(png.data() + at)}) {
    if (std::string_view(reinterpret_cast<const char*>(png.data() + at + 4), 4) == before) {
      Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
      out.insert(out.end(), extra.begin(), extra.end());
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
      return out;
    }
  }
  return {};
}

// Where the `occurrence`-th chunk of `type` starts (its length field); png.size() when there is none.
inline std::size_t chunk_offset(ByteView png, std::string_view type, int occurrence = 0) {
  for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + std::size_t{load_be32(png.data() + at)}) {
    if (std::string_view(reinterpret_cast<const char*>(png.data() + at + 4), 4) == type && occurrence-- == 0) return at;
  }
  return png.size();
}

// The file with the 4 bytes at `at` replaced by `value` and the CRC of the chunk at `chunk` made right again.
inline Bytes patch_u32(Bytes file, std::size_t chunk, std::size_t at, std::uint32_t value) {
  tavu_shared::store_be32(file.data() + at, value);
  const std::uint32_t length = load_be32(file.data() + chunk);
  tavu_shared::store_be32(file.data() + chunk + 8 + length, libdeflate_crc32(0, file.data() + chunk + 4, length + 4));
  return file;
}

// The file without any chunk of the given types; a chunk cut short at the end is kept as it stands.
inline Bytes without_chunks(ByteView png, std::initializer_list<std::string_view> types) {
  Bytes out(png.begin(), png.begin() + 8);
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t end = std::min(png.size(), at + 12 + std::size_t{load_be32(png.data() + at)});
    const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    if (std::find(types.begin(), types.end(), type) == types.end()) {
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at = end;
  }
  return out;
}

// The file with the CRC of every complete chunk made right, so that mutated bytes reach what lies behind
// the CRC check.
inline Bytes with_fixed_crcs(ByteView png) {
  Bytes out(png.begin(), png.end());
  for (std::size_t at = 8; out.size() >= 12 && at <= out.size() - 12;) {
    const std::uint32_t length = load_be32(out.data() + at);
    if (length > out.size() - 12 - at) break;
    tavu_shared::store_be32(out.data() + at + 8 + length, libdeflate_crc32(0, out.data() + at + 4, std::size_t{length} + 4));
    at += 12 + std::size_t{length};
  }
  return out;
}

struct TestFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint16_t delay_numerator = 1;
  std::uint16_t delay_denominator = 10;
  std::uint8_t dispose = 0;
  std::uint8_t blend = 0;
  Bytes rgba;  // width x height RGBA pixels
};

inline Bytes fctl(std::uint32_t sequence, const TestFrame& f) {
  return pngcontainer::fctl_data(
      {sequence, f.width, f.height, f.x, f.y, f.delay_numerator, f.delay_denominator, f.dispose, f.blend});
}

// An RGBA APNG. With `hidden_default`, an extra default image (the given pixels, full canvas) comes first
// without fcTL and is not part of the animation; otherwise frame 0 is the default image.
inline Bytes make_apng(std::uint32_t width, std::uint32_t height, const std::vector<TestFrame>& frames,
                       std::uint32_t plays = 0, const Bytes* hidden_default = nullptr) {
  Bytes out = png_signature();
  put_chunk(out, "IHDR", ihdr(width, height));
  Bytes actl;
  tavu_shared::append_be32(actl, static_cast<std::uint32_t>(frames.size()));
  tavu_shared::append_be32(actl, plays);
  put_chunk(out, "acTL", actl);
  std::uint32_t sequence = 0;
  if (hidden_default != nullptr) put_chunk(out, "IDAT", zlib_rows(*hidden_default, width, 4));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const TestFrame& f = frames[i];
    put_chunk(out, "fcTL", fctl(sequence++, f));
    const Bytes stream = zlib_rows(f.rgba, f.width, 4);
    if (i == 0 && hidden_default == nullptr) {
      put_chunk(out, "IDAT", stream);
    } else {
      Bytes fdat;
      tavu_shared::append_be32(fdat, sequence++);
      fdat.insert(fdat.end(), stream.begin(), stream.end());
      put_chunk(out, "fdAT", fdat);
    }
  }
  put_chunk(out, "IEND", {});
  return out;
}

inline Bytes solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::uint8_t a) {
  Bytes out;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) out.insert(out.end(), {r, g, b, a});
  return out;
}

}  // namespace png_builder
