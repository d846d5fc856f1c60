// Radiance RGBE reader and writer. Pixels are four bytes (a shared exponent over three mantissas); rows are
// flat, old-style run-length encoded (repeat markers 1,1,1,n) or new-style (per-channel runs). Only the
// standard orientation "-Y h +X w" is read.
#include "raster/codecs/hdr.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/reader_util.hpp"
#include "codecs/writer_input.hpp"
#include "raster/convert.hpp"

namespace raster::hdr {
namespace {

using raster::detail::ByteCursor;
using raster::detail::put_u8;
using tavu_shared::ByteView;
using tavu_shared::Bytes;
using tavu_shared::kOk;
using tavu_shared::Unit;

constexpr std::string_view kFormat = "HDR";

Result<std::string> read_line(ByteCursor& in) {
  std::string line;
  for (;;) {
    TAVU_TRY_ASSIGN(const std::uint8_t c, in.u8());
    if (c == '\n') return line;
    if (line.size() >= 4096) return in.error("header line too long");
    line.push_back(static_cast<char>(c));
  }
}

Result<ImageInfo> read_header(ByteCursor& in) {
  TAVU_TRY_ASSIGN(const std::string magic, read_line(in));
  if (magic != "#?RADIANCE" && magic != "#?RGBE") return in.error("not a Radiance HDR file");
  for (;;) {
    TAVU_TRY_ASSIGN(const std::string line, read_line(in));
    if (line.empty()) break;
    if (line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe") {
      return in.error(fmt::format("unsupported {}", line));
    }
  }
  TAVU_TRY_ASSIGN(const std::string resolution, read_line(in));
  char y_sign = 0;
  char y_axis = 0;
  char x_sign = 0;
  char x_axis = 0;
  unsigned long height = 0;
  unsigned long width = 0;
  int consumed = 0;
  // Whitespace-separated "-Y 12 +X 34", nothing after it.
  if (std::sscanf(resolution.c_str(), " %c%c %lu %c%c %lu %n", &y_sign, &y_axis, &height, &x_sign, &x_axis, &width,
                  &consumed) != 6 ||
      static_cast<std::size_t>(consumed) != resolution.size()) {
    return in.error(fmt::format("bad resolution line \"{}\"", resolution));
  }
  if (y_sign != '-' || y_axis != 'Y' || x_sign != '+' || x_axis != 'X') {
    return in.error(fmt::format("unsupported orientation \"{}\" (only -Y h +X w is read)", resolution));
  }
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) {
    return in.error(fmt::format("bad image size in \"{}\"", resolution));
  }
  return ImageInfo{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// One row of RGBE pixels into `row` (4 bytes per pixel).
Result<Unit> read_row(ByteCursor& in, std::span<std::uint8_t> row, std::size_t width) {
  if (width >= 8 && width < 0x8000 && in.remaining() >= 4) {
    const ByteView start = in.all().subspan(in.position(), 4);
    if (start[0] == 2 && start[1] == 2 && (start[2] & 0x80) == 0) {
      if (tavu_shared::load_be16(&start[2]) != width) return in.error("run-length row width mismatch");
      TAVU_TRY(in.skip(4));
      // Indexes the input directly (every access checked against its end): a cursor call per byte costs
      // more than the decoding itself.
      const ByteView data = in.all();
      std::size_t pos = in.position();
      for (std::size_t c = 0; c < 4; ++c) {
        std::size_t x = 0;
        while (x < width) {
          if (pos >= data.size()) return in.eof();
          const std::uint8_t code = data[pos++];
          if (code > 128) {
            const std::size_t count = code - 128u;
            if (pos >= data.size()) return in.eof();
            const std::uint8_t value = data[pos++];
            if (count > width - x) return in.error("run-length data runs past the row");
            for (std::size_t i = 0; i < count; ++i) row[(x + i) * 4 + c] = value;
            x += count;
          } else {
            if (code == 0 || code > width - x) return in.error("bad run-length data");
            if (code > data.size() - pos) return in.eof();
            for (std::size_t i = 0; i < code; ++i) row[(x + i) * 4 + c] = data[pos + i];
            pos += code;
            x += code;
          }
        }
      }
      TAVU_TRY(in.seek(pos));
      return kOk;
    }
  }
  // Flat pixels, where 1,1,1,n repeats the previous pixel n times (consecutive markers shift n by 8 bits).
  std::size_t x = 0;
  unsigned shift = 0;
  while (x < width) {
    TAVU_TRY_ASSIGN(const ByteView px, in.take(4));
    if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
      if (x == 0) return in.error("a repeat marker starts the row");
      if (shift > 24) return in.error("bad repeat count");
      const std::uint64_t count = std::uint64_t{px[3]} << shift;
      if (count > width - x) return in.error("run-length data runs past the row");
      for (std::size_t i = 0; i < count; ++i) std::copy_n(&row[(x - 1) * 4], 4, &row[(x + i) * 4]);
      x += static_cast<std::size_t>(count);
      shift += 8;
    } else {
      std::copy_n(px.begin(), 4, &row[x * 4]);
      ++x;
      shift = 0;
    }
  }
  return kOk;
}

}  // namespace

Result<ImageInfo> read_info(ByteView bytes) {
  ByteCursor in(bytes, kFormat);
  return read_header(in);
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const ImageInfo info, read_header(in));
  TAVU_TRY_ASSIGN(const std::uint64_t pixel_bytes, check_limits(limits, info.width, info.height, PixelLayout::Rgb32F));
  // Every row holds at least one 4-byte pixel, so a short file fails before anything large is allocated.
  if (in.remaining() / 4 < info.height) return in.eof();
  TAVU_TRY(check_alloc(limits, pixel_bytes + std::uint64_t{info.width} * 4));
  std::vector<std::uint8_t> row(std::size_t{info.width} * 4);
  TAVU_TRY_ASSIGN(Image image, Image::create(info.width, info.height, PixelLayout::Rgb32F, limits));
  auto out = image.f32();
  // The scale of each shared exponent, once rather than a libm call per pixel.
  std::array<float, 256> scales{};
  for (int e = 1; e < 256; ++e) scales[static_cast<std::size_t>(e)] = std::ldexp(1.0f, e - (128 + 8));
  for (std::size_t y = 0; y < info.height; ++y) {
    TAVU_TRY(read_row(in, row, info.width));
    float* dst = &out[y * info.width * 3];
    for (std::size_t x = 0; x < info.width; ++x) {
      const std::uint8_t* p = &row[x * 4];
      const float scale = scales[p[3]];
      dst[x * 3] = static_cast<float>(p[0]) * scale;
      dst[x * 3 + 1] = static_cast<float>(p[1]) * scale;
      dst[x * 3 + 2] = static_cast<float>(p[2]) * scale;
    }
  }
  return image;
}

namespace {

std::array<std::uint8_t, 4> to_rgbe(const float* rgb) {
  const float r = std::max(rgb[0], 0.0f);
  const float g = std::max(rgb[1], 0.0f);
  const float b = std::max(rgb[2], 0.0f);
  const float v = std::max({r, g, b});
  if (!(v >= 1e-32f) || !std::isfinite(v)) return {0, 0, 0, 0};
  // v is normal here, so frexp's exponent and mantissa / v (a power of two) come straight from its bits.
  const int exponent = static_cast<int>((std::bit_cast<std::uint32_t>(v) >> 23) & 0xFFu) - 126;
  if (exponent + 128 > 255) return {255, 255, 255, 255};
  if (exponent + 128 < 1) return {0, 0, 0, 0};
  const float scale = std::bit_cast<float>(static_cast<std::uint32_t>(135 - exponent) << 23);  // 2^(8 - exponent)
  const auto q = [&](float c) { return static_cast<std::uint8_t>(std::min(c * scale, 255.0f)); };
  return {q(r), q(g), q(b), static_cast<std::uint8_t>(exponent + 128)};
}

// How many bytes from `x` on are written as literals: up to the start of the next run of 4 equal bytes, at
// most 128.
std::size_t literal_length(const std::vector<std::uint8_t>& data, std::size_t x) {
  const std::size_t n = data.size();
  const std::size_t end = n >= 3 ? std::min(x + 128, n - 3) : 0;
  for (std::size_t p = x + 1; p < end; ++p) {
    std::uint32_t four = 0;
    std::memcpy(&four, data.data() + p, 4);
    if (four == (four & 0xFFu) * 0x01010101u) return p - x;
  }
  return std::min<std::size_t>(n - x, 128);
}

// One channel of a row in new-style runs: runs of 4 or more equal bytes as run codes, the rest as literals.
void encode_channel(Bytes& out, const std::vector<std::uint8_t>& data) {
  const std::size_t n = data.size();
  std::size_t x = 0;
  while (x < n) {
    std::size_t run = 1;
    while (x + run < n && run < 127 && data[x + run] == data[x]) ++run;
    if (run >= 4) {
      put_u8(out, 128 + static_cast<unsigned>(run));
      put_u8(out, data[x]);
      x += run;
      continue;
    }
    const std::size_t literal = literal_length(data, x);
    put_u8(out, static_cast<unsigned>(literal));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(x),
               data.begin() + static_cast<std::ptrdiff_t>(x + literal));
    x += literal;
  }
}

// Rows converted to Rgb32F a band at a time, so an 8- or 16-bit image never exists whole as floats.
constexpr std::size_t kBandRows = 64;

}  // namespace

Result<Bytes> write(const Image& image) {
  if (image.width() == 0 || image.height() == 0) return raster::detail::format_error(kFormat, "the image is empty");
  Bytes out;
  raster::detail::put_text(out, fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", image.height(),
                                            image.width()));
  const std::size_t width = image.width();
  const bool rle = width >= 8 && width < 0x8000;
  std::array<std::vector<std::uint8_t>, 4> channels;
  for (auto& c : channels) c.resize(width);
  const bool native = image.layout() == PixelLayout::Rgb32F;
  Image band;
  for (std::size_t band_start = 0; band_start < image.height(); band_start += kBandRows) {
    const std::size_t rows = std::min<std::size_t>(kBandRows, image.height() - band_start);
    if (!native) {
      TAVU_TRY_ASSIGN(band, detail::rows_in_layout(image, band_start, rows, PixelLayout::Rgb32F));
    }
    const float* px = native ? image.f32().data() + band_start * width * 3 : band.f32().data();
    for (std::size_t y = 0; y < rows; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const auto rgbe = to_rgbe(&px[(y * width + x) * 3]);
        if (!rle) {
          out.insert(out.end(), rgbe.begin(), rgbe.end());
          continue;
        }
        for (std::size_t c = 0; c < 4; ++c) channels[c][x] = rgbe[c];
      }
      if (!rle) continue;
      put_u8(out, 2);
      put_u8(out, 2);
      put_u8(out, static_cast<unsigned>(width >> 8));
      put_u8(out, static_cast<unsigned>(width & 0xFF));
      for (const auto& c : channels) encode_channel(out, c);
    }
  }
  return out;
}

}  // namespace raster::hdr
