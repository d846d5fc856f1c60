// BMP reader and writer. Every header version is reduced to one description (size, depth, compression,
// channel masks, palette); the pixels are then read by depth. Files from the wild often carry short
// palettes or out-of-range indices, so those read as black rather than failing; run-length data that
// writes past the image fails.
#include "raster/codecs/bmp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "codecs/bmp_dib.hpp"
#include "codecs/reader_util.hpp"
#include "raster/convert.hpp"

namespace raster::bmp {
namespace {

using raster::detail::ByteCursor;
using raster::detail::put_u16le;
using raster::detail::put_u32le;
using raster::detail::put_u8;
using tavu_shared::ByteView;
using tavu_shared::Bytes;
using tavu_shared::kOk;
using tavu_shared::Unit;

// Passed to every ByteCursor, and used as the format name in this file's error messages.
constexpr std::string_view kFormat = "BMP";

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// The position and width of one channel within a 16- or 32-bit pixel. For mask 0x03E0, shift is 5
// and max is 31. A zero mask gives shift 0 and max 0.
struct Mask {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;

  static Mask of(std::uint32_t m) {
    Mask r;
    r.mask = m;
    r.shift = m ? static_cast<unsigned>(std::countr_zero(m)) : 0;
    r.max = m >> r.shift;
    return r;
  }
  [[nodiscard]] std::uint8_t get(std::uint32_t v) const {
    // Isolates the field, then hands its value and its maximum to scale_to_8 to map it to 8 bits.
    return raster::detail::scale_to_8((v & mask) >> shift, max);
  }
};

// The single description every header version is reduced to. decode and the pixel readers rely
// only on this.
struct Dib {
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colors_used = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  bool explicit_masks = false;
  bool alpha_mask_given = false;
  // Palette entries are 4 bytes (blue, green, red, reserved), but only 3 in the 12-byte core
  // header.
  std::size_t palette_entry = 4;
  std::size_t after_header = 0;  // offset from the start of the DIB to the palette
};

// Parses the info header (and the masks that follow a 40-byte header), leaving `in` at the palette.
Result<Dib> parse_dib(ByteCursor& in, bool icon) {
  const std::size_t start = in.position();
  Dib d;
  TAVU_TRY_ASSIGN(d.header_size, in.u32le());
  std::int64_t height = 0;
  // The 12-byte core header holds 16-bit unsigned width and height and has no compression field.
  if (d.header_size == 12) {
    TAVU_TRY_ASSIGN(const std::uint16_t w, in.u16le());
    TAVU_TRY_ASSIGN(const std::uint16_t h, in.u16le());
    TAVU_TRY(in.skip(2));
    TAVU_TRY_ASSIGN(const std::uint16_t bpp, in.u16le());
    d.width = w;
    height = h;
    d.bpp = bpp;
    d.palette_entry = 3;
  } else if (d.header_size >= 40 && d.header_size <= 4096) {
    TAVU_TRY_ASSIGN(const std::int32_t w, in.i32le());
    TAVU_TRY_ASSIGN(const std::int32_t h, in.i32le());
    TAVU_TRY(in.skip(2));
    TAVU_TRY_ASSIGN(const std::uint16_t bpp, in.u16le());
    TAVU_TRY_ASSIGN(d.compression, in.u32le());
    // Skips the image size and the two resolution fields.
    TAVU_TRY(in.skip(12));
    TAVU_TRY_ASSIGN(d.colors_used, in.u32le());
    // Skips the important-colours count.
    TAVU_TRY(in.skip(4));
    if (w <= 0) return in.error(fmt::format("bad width {}", w));
    d.width = static_cast<std::uint32_t>(w);
    height = h;
    d.bpp = bpp;
    // The 64-byte OS/2 header reuses compression 3 and 4 for Huffman and RLE24, and holds no masks.
    const bool os2 = d.header_size == 64;
    if (os2 && d.compression > kRle4) return in.error("OS/2 Huffman and RLE24 compression are not supported");
    // Headers of 52 bytes or more carry the red, green and blue masks; 56 bytes or more add the
    // alpha mask.
    if (!os2 && d.header_size >= 52) {
      for (std::size_t i = 0; i < (d.header_size >= 56 ? 4u : 3u); ++i) {
        TAVU_TRY_ASSIGN(d.masks[i], in.u32le());
      }
      d.alpha_mask_given = d.header_size >= 56 && d.masks[3] != 0;
      // Masks inside the header count as channel masks only under a bitfields compression.
      // Otherwise the defaults below replace them, keeping just a given alpha mask.
      d.explicit_masks = d.compression == kBitfields || d.compression == kAlphaBitfields;
    }
    // Skips whatever follows the masks in larger headers, such as colour space data.
    TAVU_TRY(in.seek(start + d.header_size));
    // For 40-byte and other short headers, bitfield masks come as separate words right after the
    // header: three of them, or four with alpha bitfields.
    if (d.header_size < 52 && (d.compression == kBitfields || d.compression == kAlphaBitfields)) {
      const std::size_t count = d.compression == kAlphaBitfields ? 4 : 3;
      for (std::size_t i = 0; i < count; ++i) {
        TAVU_TRY_ASSIGN(d.masks[i], in.u32le());
      }
      d.alpha_mask_given = count == 4 && d.masks[3] != 0;
      d.explicit_masks = true;
    }
  } else {
    return in.error(fmt::format("unsupported header size {}", d.header_size));
  }
  if (height == 0 || d.width == 0) return in.error("the image is empty");
  if (height < 0) {
    if (d.header_size == 12) return in.error("bad height");
    d.top_down = true;
    height = -height;
  }
  // An icon's stored height covers the colour image plus its AND mask. A stored 64 therefore means
  // 32 rows, and a stored 1 halves to 0 and is rejected below.
  if (icon) height /= 2;
  if (height == 0) return in.error("the image is empty");
  d.height = static_cast<std::uint32_t>(height);

  switch (d.bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return in.error(fmt::format("unsupported bit depth {}", d.bpp));
  }
  switch (d.compression) {
    case kRgb: break;
    case kRle8:
      if (d.bpp != 8 || icon) return in.error("RLE8 compression needs 8 bits per pixel");
      break;
    case kRle4:
      if (d.bpp != 4 || icon) return in.error("RLE4 compression needs 4 bits per pixel");
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (d.bpp != 16 && d.bpp != 32) return in.error("bit fields need 16 or 32 bits per pixel");
      break;
    default: return in.error(fmt::format("unsupported compression {}", d.compression));
  }
  // Run-length data is decoded bottom-up only, so a negative height is rejected with it.
  if ((d.compression == kRle8 || d.compression == kRle4) && d.top_down) {
    return in.error("run-length encoded images cannot be top-down");
  }
  // Without explicit masks, 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8.
  if (!d.explicit_masks) {
    if (d.bpp == 16) d.masks = {0x7C00, 0x03E0, 0x001F, d.alpha_mask_given ? d.masks[3] : 0};
    if (d.bpp == 32) d.masks = {0xFF0000, 0xFF00, 0xFF, d.alpha_mask_given ? d.masks[3] : 0};
  }
  // Recorded after any separate mask words, so it points at the palette.
  d.after_header = in.position() - start;
  return d;
}

struct Palette {
  std::array<std::uint8_t, 256 * 3> rgb{};  // entries not in the file stay black
};

// Reads up to `count` entries, as many as lie before `end` (an offset into the cursor's bytes).
Result<Palette> read_palette(ByteCursor& in, const Dib& d, std::size_t end, bool strict) {
  Palette p;
  std::size_t count = 0;
  if (d.bpp <= 8) {
    const std::size_t full = std::size_t{1} << d.bpp;
    count = d.colors_used == 0 || d.colors_used > full ? full : d.colors_used;
  }
  const std::size_t available = end > in.position() ? (end - in.position()) / d.palette_entry : 0;
  if (count > available) {
    if (strict) return in.eof();
    count = available;
  }
  for (std::size_t i = 0; i < count; ++i) {
    TAVU_TRY_ASSIGN(const ByteView e, in.take(d.palette_entry));
    // File entries are blue, green, red; they are stored here as red, green, blue.
    p.rgb[i * 3] = e[2];
    p.rgb[i * 3 + 1] = e[1];
    p.rgb[i * 3 + 2] = e[0];
  }
  return p;
}

struct Target {
  std::span<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 3;
  bool top_down = false;

  // `y` counts rows in file order.
  [[nodiscard]] std::uint8_t* at(std::size_t x, std::size_t y) const {
    // Bottom-up files store the last shown row first. With height 10, file row 0 lands in image
    // row 9.
    const std::size_t row = top_down ? y : height - 1 - y;
    return pixels.data() + (row * width + x) * channels;
  }
};

// Indices beyond the entries actually read pick the zero-filled rest of the table and come out
// black.
void put_index(const Target& t, const Palette& p, std::size_t x, std::size_t y, unsigned index) {
  std::uint8_t* px = t.at(x, y);
  const std::uint8_t* c = &p.rgb[index * 3];
  px[0] = c[0];
  px[1] = c[1];
  px[2] = c[2];
  if (t.channels == 4) px[3] = 255;
}

// Rows are padded to a multiple of 4 bytes. For width 3 at 24 bits: 72 + 31 = 103, and 103 / 32 =
// 3 words, which is 12 bytes.
std::uint64_t row_stride(const Dib& d) { return (std::uint64_t{d.width} * d.bpp + 31) / 32 * 4; }

Result<Unit> read_uncompressed(ByteCursor& in, const Dib& d, const Palette& p, const Target& t, bool alpha) {
  const std::uint64_t stride = row_stride(d);
  // Checks that every row fits before any is decoded. Dividing the remaining bytes avoids
  // overflowing stride times height.
  if (stride > in.remaining() / d.height) return in.eof();
  const std::array<Mask, 4> masks = {Mask::of(d.masks[0]), Mask::of(d.masks[1]), Mask::of(d.masks[2]),
                                     Mask::of(d.masks[3])};
  for (std::size_t y = 0; y < d.height; ++y) {
    TAVU_TRY_ASSIGN(const ByteView row, in.take(static_cast<std::size_t>(stride)));
    for (std::size_t x = 0; x < d.width; ++x) {
      switch (d.bpp) {
        case 1:
        case 4:
        case 8: {
          // Pixels are packed from the high bits down. For 4 bits at x = 3, bit is 12 and shift is
          // 8 - 4 - 4 = 0, which is the low nibble of byte 1.
          const std::size_t bit = x * d.bpp;
          const unsigned shift = static_cast<unsigned>(8 - d.bpp - bit % 8);
          put_index(t, p, x, y, (unsigned{row[bit / 8]} >> shift) & ((1u << d.bpp) - 1));
          break;
        }
        case 24: {
          std::uint8_t* px = t.at(x, y);
          px[0] = row[x * 3 + 2];
          px[1] = row[x * 3 + 1];
          px[2] = row[x * 3];
          if (t.channels == 4) px[3] = 255;
          break;
        }
        default: {
          std::uint32_t v = 0;
          if (d.bpp == 16) {
            v = tavu_shared::load_le16(&row[x * 2]);
          } else {
            v = tavu_shared::load_le32(&row[x * 4]);
          }
          std::uint8_t* px = t.at(x, y);
          px[0] = masks[0].get(v);
          px[1] = masks[1].get(v);
          px[2] = masks[2].get(v);
          // Without alpha, 32-bit files still decode into Rgba8 only when an alpha mask exists;
          // this keeps the channel opaque otherwise.
          if (t.channels == 4) px[3] = alpha ? masks[3].get(v) : 255;
          break;
        }
      }
    }
  }
  return kOk;
}

// Run-length data into an Rgba8 target whose untouched pixels stay transparent black.
Result<Unit> read_rle(ByteCursor& in, const Dib& d, const Palette& p, const Target& t) {
  std::size_t x = 0;
  std::size_t y = 0;
  const bool four = d.compression == kRle4;
  const auto overrun = [&] { return in.error("run-length data runs past the image"); };
  // Encoders pad rows to an even pixel count, so pixels past the row's end are dropped; pixels past the
  // last row are an error.
  const auto put = [&](unsigned index) -> Result<Unit> {
    if (y >= d.height) return overrun();
    if (x < d.width) put_index(t, p, x, y, index);
    ++x;
    return kOk;
  };
  for (;;) {
    // Running out of data after the last row ends decoding even without an end-of-bitmap marker.
    if (in.at_end() && y >= d.height) return kOk;
    TAVU_TRY_ASSIGN(const std::uint8_t count, in.u8());
    TAVU_TRY_ASSIGN(const std::uint8_t value, in.u8());
    // An encoded run of count pixels. In 4-bit data the two nibbles alternate: count 5 with value
    // 0x12 gives 1, 2, 1, 2, 1.
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) {
        TAVU_TRY(put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0Fu) : value));
      }
      continue;
    }
    switch (value) {
      // End of line: skipped pixels stay transparent black.
      case 0:
        x = 0;
        ++y;
        break;
      // End of bitmap: the remaining pixels stay transparent black.
      case 1: return kOk;
      case 2: {
        TAVU_TRY_ASSIGN(const std::uint8_t dx, in.u8());
        TAVU_TRY_ASSIGN(const std::uint8_t dy, in.u8());
        x += dx;
        y += dy;
        // A delta may land exactly on the width or height. A pixel written after landing on the
        // height then fails in put.
        if (x > d.width || y > d.height) return overrun();
        break;
      }
      // Absolute mode: value literal pixels follow, padded to a 16-bit boundary. RLE4 with value 5
      // takes 3 bytes plus 1 pad byte.
      default: {
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        TAVU_TRY_ASSIGN(const ByteView run, in.take(bytes));
        for (unsigned i = 0; i < value; ++i) {
          TAVU_TRY(put(four ? (i % 2 == 0 ? run[i / 2] >> 4 : run[i / 2] & 0x0Fu) : run[i]));
        }
        if (bytes % 2 == 1) TAVU_TRY(in.skip(1));
        break;
      }
    }
  }
}

// Whether any 32-bit pixel has a non-zero top byte: files without an alpha mask that still fill it
// mean it as alpha, and files that leave it zero mean opaque.
bool any_alpha_byte(ByteView data, const Dib& d) {
  // Scans the pixel data as stored, from where the pixels start, reading byte 3 of each 32-bit
  // pixel.
  const std::uint64_t stride = row_stride(d);
  // Stops at the end of the data, so a header claiming a huge image costs no more than the file's size.
  for (std::uint64_t y = 0; y < d.height; ++y) {
    const std::uint64_t row = y * stride;
    for (std::uint64_t x = 0; x < d.width; ++x) {
      const std::uint64_t i = row + x * 4 + 3;
      if (i >= data.size()) return false;
      if (data[static_cast<std::size_t>(i)] != 0) return true;
    }
  }
  return false;
}

// Drops a fully opaque alpha channel, in place.
std::vector<std::uint8_t> drop_alpha(std::vector<std::uint8_t> rgba) {
  // Compacting forward in place is sound, because each write index i x 3 never passes the read
  // index i x 4.
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t c = 0; c < 3; ++c) rgba[i * 3 + c] = rgba[i * 4 + c];
  }
  rgba.resize(pixels * 3);
  return rgba;
}

// Reads the palette, then the pixels at `pixel_offset` (or right after the palette).
Result<Image> decode(ByteCursor& in, Dib d, std::optional<std::size_t> pixel_offset, std::size_t palette_end,
                     const Limits& limits, bool icon) {
  const bool rle = d.compression == kRle8 || d.compression == kRle4;
  // Icons read their palette strictly; files from the wild may have short palettes.
  TAVU_TRY_ASSIGN(const Palette palette, read_palette(in, d, palette_end, icon));
  if (pixel_offset) TAVU_TRY(in.seek(*pixel_offset));

  // Only 32-bit files with neither explicit masks nor an alpha mask are scanned. If any top byte
  // is set, the top byte becomes alpha.
  if (d.bpp == 32 && d.masks[3] == 0 && !d.explicit_masks && any_alpha_byte(in.all().subspan(in.position()), d)) {
    d.masks[3] = 0xFF000000u;
  }
  const bool alpha = (d.bpp == 16 || d.bpp == 32) && d.masks[3] != 0;
  // RLE needs alpha for skipped pixels and icons need it for the AND mask, so both decode to
  // Rgba8.
  const PixelLayout layout = alpha || rle || icon ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  TAVU_TRY(check_limits(limits, d.width, d.height, layout));
  // A truncated uncompressed file fails here, before the image is allocated.
  if (!rle && row_stride(d) > in.remaining() / d.height) return in.eof();

  TAVU_TRY_ASSIGN(Image image, Image::create(d.width, d.height, layout, limits));
  const Target target{image.u8(), d.width, d.height, channel_count(layout), d.top_down};
  if (rle) {
    TAVU_TRY(read_rle(in, d, palette, target));
    const auto px = image.u8();
    bool opaque = true;
    // Checks every alpha byte. An RLE image that set every pixel is returned as Rgb8.
    for (std::size_t i = 3; i < px.size() && opaque; i += 4) opaque = px[i] == 255;
    if (!opaque) return image;
    // The image was created as Rgba8, so its samples are a byte vector.
    auto samples = std::get<std::vector<std::uint8_t>>(std::move(image).release_samples());
    return Image::from_samples(d.width, d.height, PixelLayout::Rgb8, drop_alpha(std::move(samples)));
  }
  TAVU_TRY(read_uncompressed(in, d, palette, target, alpha));
  // Icons whose pixels already carry alpha ignore the AND mask.
  if (icon && !alpha) {
    // The AND mask: one bit per pixel, set where the icon is transparent. Icons without one are opaque.
    const std::uint64_t stride = (std::uint64_t{d.width} + 31) / 32 * 4;
    if (stride <= in.remaining() / d.height) {
      for (std::size_t y = 0; y < d.height; ++y) {
        TAVU_TRY_ASSIGN(const ByteView row, in.take(static_cast<std::size_t>(stride)));
        for (std::size_t x = 0; x < d.width; ++x) {
          // Bits run from the most significant down, so x = 0 is bit 7 of the row's first byte.
          if ((unsigned{row[x / 8]} >> (7 - x % 8)) & 1u) target.at(x, y)[3] = 0;
        }
      }
    }
  }
  return image;
}

struct FileHeader {
  std::uint32_t pixel_offset = 0;
};

Result<FileHeader> read_file_header(ByteCursor& in) {
  TAVU_TRY_ASSIGN(const std::uint8_t b, in.u8());
  TAVU_TRY_ASSIGN(const std::uint8_t m, in.u8());
  if (b != 'B' || m != 'M') return in.error("not a BMP file");
  // Skips the file size and the two reserved 16-bit fields.
  TAVU_TRY(in.skip(8));
  FileHeader h;
  TAVU_TRY_ASSIGN(h.pixel_offset, in.u32le());
  return h;
}

// Rgba8 as 32-bit, Rgb8 as 24-bit, L8 as 8-bit indices into a grey palette.
Bytes encode(const Image& image, bool file_header, bool icon) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const bool alpha = image.layout() == PixelLayout::Rgba8;
  const bool grey = image.layout() == PixelLayout::L8;
  const unsigned bpp = alpha ? 32 : grey ? 8 : 24;
  const std::size_t stride = (std::size_t{w} * bpp + 31) / 32 * 4;
  const std::size_t mask_stride = (std::size_t{w} + 31) / 32 * 4;
  // Rgba8 files get a 108-byte header so that the alpha mask can be stated. Icons and other
  // layouts use the 40-byte header.
  const std::uint32_t info_size = alpha && !icon ? 108 : 40;
  const std::size_t pixel_bytes = stride * h;
  // For example, a grey file starts its pixels at 14 + 40 + 1024 = 1078.
  const std::size_t offset = (file_header ? 14u : 0u) + info_size + (grey ? 256u * 4 : 0u);
  Bytes out;
  out.reserve(offset + pixel_bytes + (icon ? mask_stride * h : 0));
  if (file_header) {
    put_u8(out, 'B');
    put_u8(out, 'M');
    put_u32le(out, static_cast<std::uint32_t>(offset + pixel_bytes));
    put_u32le(out, 0);
    put_u32le(out, static_cast<std::uint32_t>(offset));
  }
  put_u32le(out, info_size);
  put_u32le(out, w);
  // Icon heights count the AND mask rows as well, which the reader halves back.
  put_u32le(out, icon ? h * 2 : h);
  put_u16le(out, 1);
  put_u16le(out, bpp);
  put_u32le(out, info_size == 108 ? kBitfields : kRgb);
  put_u32le(out, static_cast<std::uint32_t>(pixel_bytes));
  put_u32le(out, 2835);  // 72 dpi
  put_u32le(out, 2835);
  put_u32le(out, grey ? 256 : 0);  // colours used
  put_u32le(out, 0);
  if (grey) {
    // Each entry is v written into blue, green and red, with the reserved byte 0, forming a grey
    // ramp.
    for (unsigned v = 0; v < 256; ++v) put_u32le(out, v * 0x010101u);
  }
  if (info_size == 108) {
    put_u32le(out, 0x00FF0000u);
    put_u32le(out, 0x0000FF00u);
    put_u32le(out, 0x000000FFu);
    put_u32le(out, 0xFF000000u);
    put_u32le(out, 0x73524742u);  // 'sRGB' colour space: the endpoints and gammas below are unused
    // 36 bytes of colour endpoints and 12 bytes of gammas, all zero.
    out.insert(out.end(), 36 + 12, 0);
  }
  const unsigned channels = image.channels();
  const auto px = image.u8();
  // Rows bottom-up, each padded with zeros to the stride.
  const std::size_t pixel_start = out.size();
  out.resize(pixel_start + pixel_bytes, 0);
  // row counts down from the last image row while y counts output rows up, which writes the file
  // bottom-up.
  for (std::size_t row = h, y = 0; row-- > 0; ++y) {
    const std::uint8_t* p = &px[row * w * channels];
    std::uint8_t* d = out.data() + pixel_start + y * stride;
    if (grey) {
      std::copy_n(p, w, d);
    } else if (alpha) {
      for (std::size_t x = 0; x < w; ++x, p += 4, d += 4) {
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        d[3] = p[3];
      }
    } else {
      for (std::size_t x = 0; x < w; ++x, p += 3, d += 3) {
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
      }
    }
  }
  // Sets a mask bit for every fully transparent pixel, rows bottom-up like the colour data.
  if (icon) {
    for (std::size_t row = h; row-- > 0;) {
      const std::size_t start = out.size();
      out.resize(start + mask_stride, 0);
      for (std::size_t x = 0; x < w; ++x) {
        if (px[(row * w + x) * 4 + 3] == 0) out[start + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return out;
}

}  // namespace

namespace detail {

// A bare DIB without a file header: its palette may run to the end of the data, and its pixels
// follow the palette directly.
Result<Image> read_dib(ByteView dib, const Limits& limits, bool icon) {
  ByteCursor in(dib, kFormat);
  TAVU_TRY_ASSIGN(const Dib d, parse_dib(in, icon));
  return decode(in, d, std::nullopt, dib.size(), limits, icon);
}

Result<ImageInfo> read_dib_info(ByteView dib, bool icon) {
  ByteCursor in(dib, kFormat);
  TAVU_TRY_ASSIGN(const Dib d, parse_dib(in, icon));
  return ImageInfo{d.width, d.height};
}

Bytes write_icon_dib(const Image& rgba8) { return encode(rgba8, false, true); }

}  // namespace detail

Result<ImageInfo> read_info(ByteView bytes) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY(read_file_header(in));
  TAVU_TRY_ASSIGN(const Dib d, parse_dib(in, false));
  return ImageInfo{d.width, d.height};
}

// Reads the header, then decodes pixels from the offset the file header gives, wherever the
// palette ended.
Result<Image> read(ByteView bytes, const Limits& limits) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const FileHeader fh, read_file_header(in));
  TAVU_TRY_ASSIGN(const Dib d, parse_dib(in, false));
  // The palette runs at most up to the pixels; a file whose offset points into its headers has none.
  const std::size_t palette_end = fh.pixel_offset > in.position() ? fh.pixel_offset : in.position();
  return decode(in, d, std::size_t{fh.pixel_offset}, palette_end, limits, false);
}

Result<Bytes> write(const Image& image) {
  // Layouts with alpha are written as Rgba8, grey ones as L8 and everything else as Rgb8.
  const PixelLayout target = has_alpha(image.layout())  ? PixelLayout::Rgba8
                             : is_grey(image.layout()) ? PixelLayout::L8
                                                       : PixelLayout::Rgb8;
  // Converts only when the layout differs, so a matching image is encoded as is.
  const Image converted = image.layout() == target ? Image() : convert(image, target);
  const Image& source = image.layout() == target ? image : converted;
  if (source.layout() != target) {
    return raster::detail::format_error(kFormat,
                                        fmt::format("cannot write pixel layout {}", layout_name(source.layout())));
  }
  const std::uint64_t stride = (std::uint64_t{source.width()} * bytes_per_pixel(target) * 8 + 31) / 32 * 4;
  if (source.width() == 0 || source.height() == 0) return raster::detail::format_error(kFormat, "the image is empty");
  // The dimensions must fit the header's signed 32-bit fields. The pixel bytes must also leave
  // 2048 bytes of room under the 32-bit size field, more than the largest header and palette need
  // (14 + 108 bytes, or 14 + 40 + 1024).
  if (source.width() > INT32_MAX || source.height() > INT32_MAX || stride * source.height() > UINT32_MAX - 2048) {
    return raster::detail::format_error(
        kFormat, fmt::format("the image is too large for BMP: {}x{}", source.width(), source.height()));
  }
  return encode(source, true, false);
}

}  // namespace raster::bmp
