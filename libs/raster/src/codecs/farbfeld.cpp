// Farbfeld reader and writer: "farbfeld", width and height as 32-bit big-endian numbers, then 16-bit
// big-endian RGBA samples row by row.
#include "raster/codecs/farbfeld.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "codecs/reader_util.hpp"
#include "raster/convert.hpp"

namespace raster::farbfeld {
namespace {

using raster::detail::ByteCursor;
using tavu_shared::ByteView;
using tavu_shared::Bytes;

constexpr std::string_view kFormat = "Farbfeld";
constexpr std::string_view kMagic = "farbfeld";

Result<ImageInfo> read_header(ByteCursor& in) {
  TAVU_TRY_ASSIGN(const ByteView magic, in.take(kMagic.size()));
  if (!std::equal(kMagic.begin(), kMagic.end(), magic.begin())) return in.error("not a Farbfeld file");
  ImageInfo info;
  TAVU_TRY_ASSIGN(info.width, in.u32be());
  TAVU_TRY_ASSIGN(info.height, in.u32be());
  if (info.width == 0 || info.height == 0) return in.error("the image is empty");
  return info;
}

}  // namespace

Result<ImageInfo> read_info(ByteView bytes) {
  ByteCursor in(bytes, kFormat);
  return read_header(in);
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const ImageInfo info, read_header(in));
  TAVU_TRY_ASSIGN(const std::uint64_t size, check_limits(limits, info.width, info.height, PixelLayout::Rgba16));
  if (size > in.remaining()) return in.eof();
  TAVU_TRY_ASSIGN(Image image, Image::create(info.width, info.height, PixelLayout::Rgba16, limits));
  TAVU_TRY_ASSIGN(const ByteView data, in.take(static_cast<std::size_t>(size)));
  auto samples = image.u16();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::uint16_t>((unsigned{data[2 * i]} << 8) | data[2 * i + 1]);
  }
  return image;
}

Result<Bytes> write(const Image& image) {
  const Image converted = image.layout() == PixelLayout::Rgba16 ? Image() : convert(image, PixelLayout::Rgba16);
  const Image& source = image.layout() == PixelLayout::Rgba16 ? image : converted;
  if (source.layout() != PixelLayout::Rgba16) {
    return raster::detail::format_error(kFormat,
                                        fmt::format("cannot write pixel layout {}", layout_name(source.layout())));
  }
  Bytes out;
  out.reserve(16 + source.sample_count() * 2);
  raster::detail::put_text(out, kMagic);
  raster::detail::put_u16be(out, source.width() >> 16);
  raster::detail::put_u16be(out, source.width() & 0xFFFFu);
  raster::detail::put_u16be(out, source.height() >> 16);
  raster::detail::put_u16be(out, source.height() & 0xFFFFu);
  for (const std::uint16_t v : source.u16()) raster::detail::put_u16be(out, v);
  return out;
}

}  // namespace raster::farbfeld
