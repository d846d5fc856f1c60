// DDS reader: the first surface's top mipmap of BC1, BC2 or BC3 block-compressed images, or of uncompressed
// images described by channel masks, into Rgba8. The DX10 extension header is read for the same formats.
#include "raster/codecs/dds.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>

#include "codecs/reader_util.hpp"

namespace raster::dds {
namespace {

using raster::detail::ByteCursor;
using tavu_shared::ByteView;
using tavu_shared::kOk;
using tavu_shared::Unit;

constexpr std::string_view kFormat = "DDS";

// Packs the four characters little-endian, so the result equals what `u32le` reads from those four
// bytes in file order; for example, `fourcc('D','X','T','1')` has 'D' in its lowest byte.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// Bits of the pixel format's flags word. The FourCC bit selects a compressed code and the RGB bit
// selects channel masks. Without the alpha bit, `read_header` zeroes the alpha mask.
constexpr std::uint32_t kPixelAlpha = 0x1;
constexpr std::uint32_t kPixelFourCc = 0x4;
constexpr std::uint32_t kPixelRgb = 0x40;

enum class Kind { Bc1, Bc2, Bc3, Masked };

// What `read_header` hands to the pixel readers: the size, which decoder applies, and, for Masked
// only, the pixel size in bits and the masks in red, green, blue, alpha order.
struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Kind kind = Kind::Masked;
  unsigned bits = 32;                     // for Masked
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha, for Masked
};

// On success the cursor rests on the first pixel byte. That is past the 124-byte header, plus 20
// bytes of DX10 extension when present: the 4-byte format code and the 16 skipped bytes. Bit count
// and masks are read even for compressed files but are only used for Masked.
Result<Header> read_header(ByteCursor& in) {
  TAVU_TRY_ASSIGN(const std::uint32_t magic, in.u32le());
  if (magic != fourcc('D', 'D', 'S', ' ')) return in.error("not a DDS file");
  // Offsets below are relative to this position, which is the header's size field just after the
  // magic.
  const std::size_t start = in.position();
  TAVU_TRY_ASSIGN(const std::uint32_t size, in.u32le());
  if (size != 124) return in.error(fmt::format("bad header size {}", size));
  Header h;
  TAVU_TRY(in.skip(4));  // flags
  TAVU_TRY_ASSIGN(h.height, in.u32le());
  TAVU_TRY_ASSIGN(h.width, in.u32le());
  // Refusing zero here keeps the later divisions by the height or the block-row count from
  // dividing by zero.
  if (h.width == 0 || h.height == 0) return in.error("the image is empty");
  TAVU_TRY(in.seek(start + 72 + 4));  // the pixel format, after its own size field
  TAVU_TRY_ASSIGN(const std::uint32_t flags, in.u32le());
  TAVU_TRY_ASSIGN(const std::uint32_t code, in.u32le());
  TAVU_TRY_ASSIGN(h.bits, in.u32le());
  for (auto& m : h.masks) {
    TAVU_TRY_ASSIGN(m, in.u32le());
  }
  TAVU_TRY(in.seek(start + 124));
  if (flags & kPixelFourCc) {
    if (code == fourcc('D', 'X', 'T', '1')) {
      h.kind = Kind::Bc1;
    } else if (code == fourcc('D', 'X', 'T', '2') || code == fourcc('D', 'X', 'T', '3')) {
      h.kind = Kind::Bc2;
    } else if (code == fourcc('D', 'X', 'T', '4') || code == fourcc('D', 'X', 'T', '5')) {
      h.kind = Kind::Bc3;
    } else if (code == fourcc('D', 'X', '1', '0')) {
      TAVU_TRY_ASSIGN(const std::uint32_t dxgi, in.u32le());
      TAVU_TRY(in.skip(16));
      switch (dxgi) {
        case 71:  // BC1_UNORM
        case 72: h.kind = Kind::Bc1; break;
        case 74:  // BC2_UNORM
        case 75: h.kind = Kind::Bc2; break;
        case 77:  // BC3_UNORM
        case 78: h.kind = Kind::Bc3; break;
        // These uncompressed formats keep the default Masked kind and replace whatever bit count
        // and masks the legacy pixel format stated.
        case 28:  // R8G8B8A8_UNORM
        case 29:
          h.bits = 32;
          h.masks = {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u};
          break;
        case 87:  // B8G8R8A8_UNORM
        case 91:
          h.bits = 32;
          h.masks = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
          break;
        case 88:  // B8G8R8X8_UNORM
        case 93:
          h.bits = 32;
          h.masks = {0xFF0000u, 0xFF00u, 0xFFu, 0};
          break;
        default: return in.error(fmt::format("unsupported DXGI format {}", dxgi));
      }
    } else {
      // Rebuilds the code's characters in file order for the message; it is shown as text only
      // when all four are printable ASCII, otherwise as hex.
      const std::array<char, 4> name = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                                        static_cast<char>((code >> 16) & 0xFF), static_cast<char>(code >> 24)};
      bool printable = true;
      for (const char c : name) printable = printable && c >= 32 && c < 127;
      return in.error(printable ? fmt::format("unsupported compression \"{}\"", std::string_view(name.data(), 4))
                                : fmt::format("unsupported compression {:#x}", code));
    }
  } else if (flags & kPixelRgb) {
    // Only whole-byte pixel sizes up to 32 bits are accepted, because `read_masked` reads `bits /
    // 8` bytes into a 32-bit value.
    if (h.bits != 16 && h.bits != 24 && h.bits != 32) return in.error(fmt::format("unsupported bit count {}", h.bits));
    // Without the alpha flag the alpha mask is dropped, and `read_masked` then writes 255.
    if (!(flags & kPixelAlpha)) h.masks[3] = 0;
  } else {
    return in.error("unsupported pixel format (neither compressed nor RGB)");
  }
  return h;
}

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Widens each field to 8 bits by repeating its top bits in the low bits, so 31 maps to 255 and 0
// to 0; for example, red 16 gives 128 | 4 = 132.
Rgba from565(std::uint32_t c) {
  const auto r = (c >> 11) & 31u;
  const auto g = (c >> 5) & 63u;
  const auto b = c & 31u;
  return {static_cast<std::uint8_t>(r << 3 | r >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
          static_cast<std::uint8_t>(b << 3 | b >> 2), 255};
}

// Weighted average rounded to nearest by adding half the weight sum first; for example, `mix(255,
// 0, 2, 1)` = (510 + 1) / 3 = 170.
std::uint8_t mix(unsigned a, unsigned b, unsigned wa, unsigned wb) {
  return static_cast<std::uint8_t>((a * wa + b * wb + (wa + wb) / 2) / (wa + wb));
}

// The colour half of a block into 16 pixels. BC2 and BC3 always use the four-colour mode.
void colour_block(const std::uint8_t* block, bool bc1, std::array<Rgba, 16>& out) {
  const std::uint32_t c0 = tavu_shared::load_le16(block);
  const std::uint32_t c1 = tavu_shared::load_le16(block + 2);
  std::array<Rgba, 4> colours = {from565(c0), from565(c1), {}, {}};
  const Rgba& a = colours[0];
  const Rgba& b = colours[1];
  // The comparison is on the raw 565 values. In four-colour mode, indices 2 and 3 lie one third
  // and two thirds of the way from c0 to c1. In BC1 with c0 <= c1, index 2 is the midpoint and
  // index 3 is transparent black.
  if (c0 > c1 || !bc1) {
    colours[2] = {mix(a.r, b.r, 2, 1), mix(a.g, b.g, 2, 1), mix(a.b, b.b, 2, 1), 255};
    colours[3] = {mix(a.r, b.r, 1, 2), mix(a.g, b.g, 1, 2), mix(a.b, b.b, 1, 2), 255};
  } else {
    colours[2] = {mix(a.r, b.r, 1, 1), mix(a.g, b.g, 1, 1), mix(a.b, b.b, 1, 1), 255};
    colours[3] = {0, 0, 0, 0};
  }
  const std::uint32_t indices = tavu_shared::load_le32(block + 4);
  // Two bits per texel, texel 0 in the lowest bits, texels in row-major order within the 4×4
  // block.
  for (unsigned i = 0; i < 16; ++i) out[i] = colours[(indices >> (2 * i)) & 3u];
}

// Sets only alpha, so it must run after `colour_block`, which overwrites whole texels. With a0 =
// 255 and a1 = 0, `values[2]` = `mix(255, 0, 6, 1)` = (1530 + 3) / 7 = 219.
void bc3_alpha(const std::uint8_t* block, std::array<Rgba, 16>& out) {
  const unsigned a0 = block[0];
  const unsigned a1 = block[1];
  std::array<std::uint8_t, 8> values{static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) values[i + 1] = mix(a0, a1, 7 - i, i);
  } else {
    for (unsigned i = 1; i < 5; ++i) values[i + 1] = mix(a0, a1, 5 - i, i);
    values[6] = 0;
    values[7] = 255;
  }
  std::uint64_t bits = 0;
  // The 16 three-bit indices fill 48 bits, gathered little-endian so that texel i sits at bit 3i.
  for (unsigned i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
  for (unsigned i = 0; i < 16; ++i) out[i].a = values[(bits >> (3 * i)) & 7u];
}

Result<Unit> read_blocks(ByteCursor& in, const Header& h, std::span<std::uint8_t> px) {
  // Block counts round up, so a width of 5 needs 2 block columns; texels past the right or bottom
  // edge are dropped further down.
  const std::size_t bw = (std::size_t{h.width} + 3) / 4;
  const std::size_t bh = (std::size_t{h.height} + 3) / 4;
  const std::size_t block_size = h.kind == Kind::Bc1 ? 8 : 16;
  // Comparing against `remaining / bh` instead of multiplying keeps `bw * block_size * bh` from
  // overflowing while still rejecting truncated data before any decoding.
  if (bw * block_size > in.remaining() / bh) return in.eof();
  std::array<Rgba, 16> texels;
  for (std::size_t by = 0; by < bh; ++by) {
    for (std::size_t bx = 0; bx < bw; ++bx) {
      TAVU_TRY_ASSIGN(const ByteView block, in.take(block_size));
      if (h.kind == Kind::Bc1) {
        colour_block(block.data(), true, texels);
      } else {
        // BC2 and BC3 blocks hold 8 alpha bytes first and the BC1-style colour half in the last 8.
        colour_block(block.data() + 8, false, texels);
        if (h.kind == Kind::Bc2) {
          for (unsigned i = 0; i < 16; ++i) {
            // Four bits per texel, low nibble first; multiplying by 17 maps 15 to 255 and 8 to
            // 136.
            const unsigned nibble = (unsigned{block[i / 2]} >> (4 * (i % 2))) & 0xFu;
            texels[i].a = static_cast<std::uint8_t>(nibble * 17);
          }
        } else {
          bc3_alpha(block.data(), texels);
        }
      }
      for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4;
        const std::size_t y = by * 4 + i / 4;
        if (x >= h.width || y >= h.height) continue;
        // `px` must hold width × height × 4 bytes in row order; the Rgba8 image created by `read`
        // provides that.
        std::uint8_t* p = &px[(y * h.width + x) * 4];
        p[0] = texels[i].r;
        p[1] = texels[i].g;
        p[2] = texels[i].b;
        p[3] = texels[i].a;
      }
    }
  }
  return kOk;
}

Result<Unit> read_masked(ByteCursor& in, const Header& h, std::span<std::uint8_t> px) {
  const std::size_t bytes = h.bits / 8;
  const std::size_t row = std::size_t{h.width} * bytes;
  if (row > in.remaining() / h.height) return in.eof();
  std::array<unsigned, 4> shift{};
  std::array<std::uint32_t, 4> max{};
  for (std::size_t c = 0; c < 4; ++c) {
    // A zero mask gets shift 0 rather than `countr_zero`'s 32, since shifting a 32-bit value by 32
    // is undefined. A mask of 0xF800 gives shift 11 and max 31.
    shift[c] = h.masks[c] ? static_cast<unsigned>(std::countr_zero(h.masks[c])) : 0;
    max[c] = h.masks[c] >> shift[c];
  }
  for (std::size_t y = 0; y < h.height; ++y) {
    TAVU_TRY_ASSIGN(const ByteView data, in.take(row));
    for (std::size_t x = 0; x < h.width; ++x) {
      std::uint32_t v = 0;
      // Pixel bytes are little-endian, so with 24 bits the third byte lands in bits 16 to 23.
      for (std::size_t i = 0; i < bytes; ++i) v |= std::uint32_t{data[x * bytes + i]} << (8 * i);
      std::uint8_t* p = &px[(y * h.width + x) * 4];
      for (std::size_t c = 0; c < 3; ++c) p[c] = raster::detail::scale_to_8((v & h.masks[c]) >> shift[c], max[c]);
      p[3] = h.masks[3] ? raster::detail::scale_to_8((v & h.masks[3]) >> shift[3], max[3]) : 255;
    }
  }
  return kOk;
}

}  // namespace

// Parses the header only, so neither the limits nor whether the file holds the pixel data are
// checked.
Result<ImageInfo> read_info(ByteView bytes) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const Header h, read_header(in));
  return ImageInfo{h.width, h.height};
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const Header h, read_header(in));
  // Limits first, then whether the file holds the data, and only then the allocation.
  TAVU_TRY(check_limits(limits, h.width, h.height, PixelLayout::Rgba8));
  // Computed in 64 bits so that width times bytes cannot wrap. For BC1 with width 10: (10 + 3) / 4
  // = 3 blocks × 8 = 24 bytes per block row.
  const std::uint64_t row_bytes = h.kind == Kind::Masked ? std::uint64_t{h.width} * (h.bits / 8)
                                  : (std::uint64_t{h.width} + 3) / 4 * (h.kind == Kind::Bc1 ? 8 : 16);
  const std::uint64_t rows = h.kind == Kind::Masked ? h.height : (std::uint64_t{h.height} + 3) / 4;
  // The same division form as in the readers, run here so that a truncated file fails before
  // `Image::create` allocates.
  if (row_bytes > in.remaining() / rows) return in.eof();
  TAVU_TRY_ASSIGN(Image image, Image::create(h.width, h.height, PixelLayout::Rgba8, limits));
  if (h.kind == Kind::Masked) {
    TAVU_TRY(read_masked(in, h, image.u8()));
  } else {
    TAVU_TRY(read_blocks(in, h, image.u8()));
  }
  return image;
}

}  // namespace raster::dds
