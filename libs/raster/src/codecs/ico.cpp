// ICO reader and writer. Of the directory's images the largest (then deepest) is read; an entry is either a
// BMP DIB or a whole PNG file. Icons are written with a single 32-bit DIB entry, which every reader accepts.
#include "raster/codecs/ico.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "codecs/bmp_dib.hpp"
#include "codecs/reader_util.hpp"
#include "raster/convert.hpp"

#if __has_include("raster/codecs/png.hpp")
#include "raster/codecs/png.hpp"
#define TAVU_ICO_HAS_PNG 1
#endif

namespace raster::ico {
namespace {

using raster::detail::ByteCursor;
using raster::detail::put_u16le;
using raster::detail::put_u32le;
using raster::detail::put_u8;
using tavu_shared::ByteView;
using tavu_shared::Bytes;

constexpr std::string_view kFormat = "ICO";
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Entry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bpp = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// The entry to read: the largest by area, then by bit depth; its data must lie inside the file.
Result<Entry> choose_entry(ByteView bytes) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const std::uint16_t reserved, in.u16le());
  TAVU_TRY_ASSIGN(const std::uint16_t type, in.u16le());
  TAVU_TRY_ASSIGN(const std::uint16_t count, in.u16le());
  if (reserved != 0 || (type != 1 && type != 2)) return in.error("not an ICO file");
  if (count == 0) return in.error("the icon holds no images");
  std::optional<Entry> best;
  for (unsigned i = 0; i < count; ++i) {
    Entry e;
    TAVU_TRY_ASSIGN(const std::uint8_t w, in.u8());
    TAVU_TRY_ASSIGN(const std::uint8_t h, in.u8());
    TAVU_TRY(in.skip(4));  // colour count, reserved, planes (or the cursor's hotspot)
    TAVU_TRY_ASSIGN(const std::uint16_t bpp, in.u16le());
    TAVU_TRY_ASSIGN(e.size, in.u32le());
    TAVU_TRY_ASSIGN(e.offset, in.u32le());
    e.width = w == 0 ? 256 : w;
    e.height = h == 0 ? 256 : h;
    e.bpp = bpp;
    if (e.offset > bytes.size() || e.size > bytes.size() - e.offset) continue;
    const auto area = [](const Entry& x) { return std::uint64_t{x.width} * x.height; };
    if (!best || area(e) > area(*best) || (area(e) == area(*best) && e.bpp > best->bpp)) best = e;
  }
  if (!best) return in.error("no icon image lies inside the file");
  return *best;
}

bool is_png(ByteView data) {
  return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

}  // namespace

Result<ImageInfo> read_info(ByteView bytes) {
  TAVU_TRY_ASSIGN(const Entry e, choose_entry(bytes));
  const ByteView data = bytes.subspan(e.offset, e.size);
  if (is_png(data)) {
    ByteCursor in(data, kFormat);
    TAVU_TRY(in.skip(16));  // signature, IHDR length and type
    TAVU_TRY_ASSIGN(const std::uint32_t w, in.u32be());
    TAVU_TRY_ASSIGN(const std::uint32_t h, in.u32be());
    return ImageInfo{w, h};
  }
  return bmp::detail::read_dib_info(data, true);
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  TAVU_TRY_ASSIGN(const Entry e, choose_entry(bytes));
  const ByteView data = bytes.subspan(e.offset, e.size);
  if (is_png(data)) {
#ifdef TAVU_ICO_HAS_PNG
    return png::read(data, limits);
#else
    return raster::detail::format_error(kFormat, "PNG icon entries are not supported in this build");
#endif
  }
  return bmp::detail::read_dib(data, limits, true);
}

Result<Bytes> write(const Image& image) {
  if (image.width() > 256 || image.height() > 256) {
    return Error(fmt::format("ICO image is too large: {}x{} (at most 256x256)", image.width(), image.height()));
  }
  if (image.width() == 0 || image.height() == 0) return raster::detail::format_error(kFormat, "the image is empty");
  const Image converted = image.layout() == PixelLayout::Rgba8 ? Image() : convert(image, PixelLayout::Rgba8);
  const Image& source = image.layout() == PixelLayout::Rgba8 ? image : converted;
  if (source.layout() != PixelLayout::Rgba8) {
    return raster::detail::format_error(kFormat,
                                        fmt::format("cannot write pixel layout {}", layout_name(source.layout())));
  }
  const Bytes dib = bmp::detail::write_icon_dib(source);
  Bytes out;
  out.reserve(22 + dib.size());
  put_u16le(out, 0);
  put_u16le(out, 1);  // icon
  put_u16le(out, 1);  // one entry
  put_u8(out, source.width() & 0xFFu);  // 256 is stored as 0
  put_u8(out, source.height() & 0xFFu);
  put_u8(out, 0);  // no palette
  put_u8(out, 0);
  put_u16le(out, 1);   // planes
  put_u16le(out, 32);  // bits per pixel
  put_u32le(out, static_cast<std::uint32_t>(dib.size()));
  put_u32le(out, 22);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

}  // namespace raster::ico
