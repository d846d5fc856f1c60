// TGA writer: run-length encoded (type 10 true colour, type 11 grey), top-left origin, no footer. Packets
// never cross a row so readers that decode row by row accept the file.
#include "raster/codecs/tga.hpp"

#include <fmt/format.h>

#include <cstring>

#include "codecs/reader_util.hpp"
#include "raster/convert.hpp"

namespace raster::tga {
namespace {

using raster::detail::put_u16le;
using raster::detail::put_u8;
using tavu_shared::Bytes;

constexpr std::string_view kFormat = "TGA";

// One row of `width` pixels of `size` bytes each (already in file order) as run and raw packets. The size is a
// template argument so that comparing two pixels compiles to a load and a compare, not a library call.
template <std::size_t size>
void encode_row(Bytes& out, const std::uint8_t* row, std::size_t width) {
  const auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(row + a * size, row + b * size, size) == 0; };
  std::size_t x = 0;
  while (x < width) {
    std::size_t run = 1;
    while (x + run < width && run < 128 && same(x, x + run)) ++run;
    if (run >= 2) {
      put_u8(out, 0x80u | static_cast<unsigned>(run - 1));
      out.insert(out.end(), row + x * size, row + (x + 1) * size);
      x += run;
      continue;
    }
    // A raw packet runs until the next pair of equal pixels (which starts a run) or 128 pixels.
    std::size_t raw = 1;
    while (x + raw < width && raw < 128 && !(x + raw + 1 < width && same(x + raw, x + raw + 1))) ++raw;
    put_u8(out, static_cast<unsigned>(raw - 1));
    out.insert(out.end(), row + x * size, row + (x + raw) * size);
    x += raw;
  }
}

}  // namespace

Result<Bytes> write(const Image& image) {
  PixelLayout target = PixelLayout::Rgb8;
  if (image.layout() == PixelLayout::L8 || image.layout() == PixelLayout::L16) target = PixelLayout::L8;
  if (has_alpha(image.layout())) target = PixelLayout::Rgba8;
  const Image converted = image.layout() == target ? Image() : convert(image, target);
  const Image& source = image.layout() == target ? image : converted;
  if (source.layout() != target) {
    return raster::detail::format_error(kFormat,
                                        fmt::format("cannot write pixel layout {}", layout_name(source.layout())));
  }
  if (source.width() == 0 || source.height() == 0 || source.width() > 65535 || source.height() > 65535) {
    return raster::detail::format_error(
        kFormat, fmt::format("the image size {}x{} is outside 1..65535", source.width(), source.height()));
  }
  const unsigned channels = channel_count(target);
  Bytes out;
  // Room for the pixels stored raw, with a packet header per 128: photos rarely compress below that, and
  // growing from nothing copied the output over and over.
  out.reserve(18 + source.pixel_count() * channels + std::size_t{source.height()} * (source.width() / 128 + 1));
  put_u8(out, 0);                          // no image ID
  put_u8(out, 0);                          // no colour map
  put_u8(out, channels == 1 ? 11 : 10);    // run-length encoded grey or true colour
  out.insert(out.end(), 5, 0);             // colour map specification
  put_u16le(out, 0);                       // x origin
  put_u16le(out, 0);                       // y origin
  put_u16le(out, source.width());
  put_u16le(out, source.height());
  put_u8(out, channels * 8);
  put_u8(out, 0x20u | (channels == 4 ? 8u : 0u));  // top-left origin, alpha bits
  const std::size_t width = source.width();
  std::vector<std::uint8_t> row(width * channels);
  const auto px = source.u8();
  for (std::size_t y = 0; y < source.height(); ++y) {
    const std::uint8_t* src = &px[y * width * channels];
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = src + x * channels;
      std::uint8_t* d = &row[x * channels];
      if (channels == 1) {
        d[0] = p[0];
      } else {
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        if (channels == 4) d[3] = p[3];
      }
    }
    switch (channels) {
      case 1: encode_row<1>(out, row.data(), width); break;
      case 3: encode_row<3>(out, row.data(), width); break;
      default: encode_row<4>(out, row.data(), width); break;
    }
  }
  return out;
}

}  // namespace raster::tga
