// Builds small PNG and APNG files for the tests, chunk by chunk, so that every frame region, dispose and
// blend operation, sequence number and fault can be written exactly as a test needs it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavu_shared/bytes.hpp"

namespace raster::testing {

inline void put_be32(tavu_shared::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_chunk(tavu_shared::Bytes& out, const std::string& type, const tavu_shared::Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

inline tavu_shared::Bytes png_signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

inline tavu_shared::Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8,
                               std::uint8_t colour_type = 6) {
  tavu_shared::Bytes data;
  put_be32(data, width);
  put_be32(data, height);
  data.insert(data.end(), {depth, colour_type, 0, 0, 0});
  return data;
}

// Rows of `width` pixels of `bytes_per_pixel` bytes, each behind filter byte 0, as one zlib stream.
inline tavu_shared::Bytes zlib_rows(const tavu_shared::Bytes& pixels, std::uint32_t width, unsigned bytes_per_pixel) {
  const std::size_t row = std::size_t{width} * bytes_per_pixel;
  tavu_shared::Bytes raw;
  for (std::size_t at = 0; at < pixels.size(); at += row) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
               pixels.begin() + static_cast<std::ptrdiff_t>(at + row));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  tavu_shared::Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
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
  tavu_shared::Bytes rgba;  // width x height RGBA pixels
};

inline tavu_shared::Bytes fctl(std::uint32_t sequence, const TestFrame& f) {
  tavu_shared::Bytes data;
  for (const std::uint32_t v : {sequence, f.width, f.height, f.x, f.y}) put_be32(data, v);
  data.insert(data.end(), {static_cast<std::uint8_t>(f.delay_numerator >> 8),
                           static_cast<std::uint8_t>(f.delay_numerator), static_cast<std::uint8_t>(f.delay_denominator >> 8),
                           static_cast<std::uint8_t>(f.delay_denominator), f.dispose, f.blend});
  return data;
}

// An RGBA APNG. With `hidden_default`, an extra default image (the given pixels, full canvas) comes first
// without fcTL and is not part of the animation; otherwise frame 0 is the default image.
inline tavu_shared::Bytes make_apng(std::uint32_t width, std::uint32_t height, const std::vector<TestFrame>& frames,
                                    std::uint32_t plays = 0, const tavu_shared::Bytes* hidden_default = nullptr) {
  tavu_shared::Bytes out = png_signature();
  put_chunk(out, "IHDR", ihdr(width, height));
  tavu_shared::Bytes actl;
  put_be32(actl, static_cast<std::uint32_t>(frames.size()));
  put_be32(actl, plays);
  put_chunk(out, "acTL", actl);
  std::uint32_t sequence = 0;
  if (hidden_default != nullptr) put_chunk(out, "IDAT", zlib_rows(*hidden_default, width, 4));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const TestFrame& f = frames[i];
    put_chunk(out, "fcTL", fctl(sequence++, f));
    const auto stream = zlib_rows(f.rgba, f.width, 4);
    if (i == 0 && hidden_default == nullptr) {
      put_chunk(out, "IDAT", stream);
    } else {
      tavu_shared::Bytes fdat;
      put_be32(fdat, sequence++);
      fdat.insert(fdat.end(), stream.begin(), stream.end());
      put_chunk(out, "fdAT", fdat);
    }
  }
  put_chunk(out, "IEND", {});
  return out;
}

inline tavu_shared::Bytes solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b, std::uint8_t a) {
  tavu_shared::Bytes out;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) out.insert(out.end(), {r, g, b, a});
  return out;
}

}  // namespace raster::testing
