// Reading the PNG container and its image data, strictly: every length, CRC, header field and size is
// checked before anything is allocated or read.
#include "png_format.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <libdeflate.h>

#include "tavu_shared/byte_order.hpp"

namespace pngopt::detail {
namespace {

using tavu_shared::load_be16;

// A DEFLATE stream expands at most 1032 times (a 258-byte match in two bits); a header promising more
// than that from the data present is corrupt, which spares us allocating for it.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// Added on top of the ratio bound in decode_stream; 10 compressed bytes permit up to 10 × 1032 +
// 1024 = 11344 inflated bytes.
constexpr std::uint64_t kInflateSlack = 1024;

// Adam7 pass geometry, indexed by pass 0 to 6: pass p covers columns kPassStartX[p] + k ×
// kPassStepX[p] of rows kPassStartY[p] + k × kPassStepY[p], so pass 1 holds columns 4, 12, 20 … of
// rows 0, 8, 16 …
constexpr std::array<std::uint8_t, 7> kPassStartX{0, 4, 0, 2, 0, 1, 0};
constexpr std::array<std::uint8_t, 7> kPassStartY{0, 0, 4, 0, 2, 0, 1};
constexpr std::array<std::uint8_t, 7> kPassStepX{8, 8, 4, 4, 2, 2, 1};
constexpr std::array<std::uint8_t, 7> kPassStepY{8, 8, 8, 4, 4, 2, 2};

// Reads sample or index `x` of a packed row at a depth below 8.
unsigned packed_value(const std::uint8_t* row, std::size_t x, unsigned depth) {
  const std::size_t bit = x * depth;
  // Samples are packed from the most significant bit down: at depth 2, x = 5 starts at bit 10, so
  // the value is byte 1 shifted right by 8 − 2 − 2 = 4 and masked to 2 bits.
  const unsigned shift = 8U - depth - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1U << depth) - 1U);
}

// Copies pixel src_x of one row to pixel dst_x of another, both `bits` wide; decode_stream uses it
// to scatter a pass's pixels into the full image.
void copy_pixel_bits(const std::uint8_t* src_row, std::size_t src_x, std::uint8_t* dst_row, std::size_t dst_x,
                     unsigned bits) {
  // From 8 bits up, a pixel is bits / 8 whole bytes and is copied byte-wise.
  if (bits >= 8) {
    const std::size_t n = bits / 8;
    std::memcpy(dst_row + dst_x * n, src_row + src_x * n, n);
    return;
  }
  const unsigned value = packed_value(src_row, src_x, bits);
  const std::size_t bit = dst_x * bits;
  const unsigned shift = 8U - bits - static_cast<unsigned>(bit % 8);
  // The value is ORed in, so the destination bits must be zero beforehand; decode_stream zeroes
  // the whole image before scattering.
  dst_row[bit / 8] = static_cast<std::uint8_t>(dst_row[bit / 8] | (value << shift));
}

struct Pass {
  std::uint32_t width;
  std::uint32_t height;
};

// Each pass dimension counts the positions start + k × step below the full size, rounded up: width
// 10 in pass 1 (start 4, step 8) gives (10 − 4 + 7) / 8 = 1 column, and width 3 gives 0 because
// the pass starts past the edge.
Pass pass_size(std::uint32_t width, std::uint32_t height, std::size_t pass) {
  const auto sub = [](std::uint32_t full, std::uint32_t start, std::uint32_t step) -> std::uint32_t {
    return full > start ? (full - start + step - 1) / step : 0;
  };
  return {sub(width, kPassStartX[pass], kPassStepX[pass]), sub(height, kPassStartY[pass], kPassStepY[pass])};
}

Result<std::uint64_t> add_checked(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return Error("image data size overflows");
  return r;
}

// Total inflated size the header implies: each non-empty pass contributes its height in rows of
// row bytes plus one filter byte, all in 64-bit with overflow checks; a non-interlaced 10×10 8-bit
// RGB image gives (30 + 1) × 10 = 310.
Result<std::uint64_t> stream_size(const Header& s, unsigned bpp) {
  std::uint64_t total = 0;
  const std::size_t passes = s.interlace ? 7 : 1;
  for (std::size_t p = 0; p < passes; ++p) {
    const Pass pass = s.interlace ? pass_size(s.width, s.height, p) : Pass{s.width, s.height};
    // Empty passes have no rows and so no filter bytes in the stream.
    if (pass.width == 0 || pass.height == 0) continue;
    TAVU_TRY_ASSIGN(const std::size_t rb, row_bytes(pass.width, bpp));
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(rb) + 1, pass.height, &bytes))
      return Error("image data size overflows");
    TAVU_TRY_ASSIGN(total, add_checked(total, bytes));
  }
  return total;
}

// Unfilters `height` rows of `rb` bytes, each led by its filter byte, in place; the rows end up packed
// at the front of the buffer region.
Result<Bytes> unfilter_rows(const std::uint8_t* filtered, std::uint32_t height, std::size_t rb, std::size_t step) {
  // The caller supplies height × (rb + 1) filtered bytes; the output drops the filter bytes, so it
  // holds height × rb.
  Bytes rows(static_cast<std::size_t>(height) * rb);
  // An all-zero row stands in for the row above the first one, which filters 2, 3 and 4 read.
  const Bytes zero(rb, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = filtered + static_cast<std::size_t>(y) * (rb + 1);
    // Filter types 0 to 4 are the only ones accepted; anything else fails with the row number.
    if (in[0] > 4) return Error("row " + std::to_string(y) + " has unknown filter type " + std::to_string(in[0]));
    std::uint8_t* out = rows.data() + static_cast<std::size_t>(y) * rb;
    if (rb > 0) std::memcpy(out, in + 1, rb);
    // The previous output row is already unfiltered, which Up, Average and Paeth rely on, so rows
    // must be processed top to bottom.
    unfilter_row(in[0], out, y == 0 ? zero.data() : out - rb, rb, step);
  }
  return rows;
}

}  // namespace

// Rounds the bit count up to whole bytes: width 3 at 1 bit per pixel gives (3 + 7) / 8 = 1 byte.
Result<std::size_t> row_bytes(std::uint32_t width, unsigned bits_per_pixel) {
  const std::uint64_t bits = static_cast<std::uint64_t>(width) * bits_per_pixel;  // < 2^37
  const std::uint64_t bytes = (bits + 7) / 8;
  // Sizes from half the size_t range up are refused, so adding the filter byte to a row size
  // cannot wrap.
  if (bytes >= SIZE_MAX / 2) return Error("row size overflows");
  return static_cast<std::size_t>(bytes);
}

// Walks the chunks until IEND, checking each chunk's type letters and CRC before looking at its
// contents and enforcing the ordering rules as it goes; tRNS is only recorded in the loop and
// interpreted after it, once any palette has been read.
Result<PngFile> parse_png(ByteView bytes) {
  pngcontainer::ChunkReader reader(bytes);
  TAVU_TRY(reader.read_signature());
  PngFile file;
  bool have_plte = false;
  bool have_trns = false;
  bool have_iend = false;
  bool idat_done = false;  // a chunk other than IDAT followed the IDAT run
  bool have_idat = false;
  ByteView trns;
  while (!have_iend) {
    TAVU_TRY_ASSIGN(const Chunk chunk, reader.next());
    const std::uint32_t type = chunk.type;
    const ByteView data = chunk.data;
    const std::size_t length = data.size();
    if (!pngcontainer::valid_type_letters(type)) return Error("chunk type " + pngcontainer::type_name(type) + " is invalid");
    TAVU_TRY(pngcontainer::check_crc(chunk));
    const bool first = file.chunks.empty();
    // IHDR must be the first chunk and may appear nowhere else, so file.header is filled before
    // any later chunk reads the colour type.
    if (first != (type == tag("IHDR"))) return Error(first ? "first chunk is not IHDR" : "second IHDR chunk");
    if (type == tag("IHDR")) {
      TAVU_TRY_ASSIGN(file.header, pngcontainer::parse_ihdr(data));
    } else if (type == tag("IDAT")) {
      // Once any other chunk has followed an IDAT, a further IDAT means the image data is split,
      // which is refused.
      if (idat_done) return Error("IDAT chunks are not consecutive");
      have_idat = true;
    } else if (have_idat) {
      // Any non-IDAT chunk after the IDAT run, IEND included, closes the run.
      idat_done = true;
    }
    const std::uint8_t ct = file.header.colour_type;
    if (type == tag("PLTE")) {
      if (have_plte) return Error("second PLTE chunk");
      if (have_idat) return Error("PLTE after IDAT");
      // A PLTE in a truecolour image is accepted here and discarded after the loop.
      if (ct == kGrey || ct == kGreyAlpha) return Error("PLTE in a greyscale image");
      // Between 1 and 256 entries of three bytes each.
      if (length == 0 || length % 3 != 0 || length > 768) return Error("PLTE has invalid length");
      have_plte = true;
      // Entries start fully opaque; tRNS alpha is applied after the loop.
      for (std::size_t i = 0; i < length; i += 3) file.colours.palette.push_back({data[i], data[i + 1], data[i + 2], 255});
    } else if (type == tag("tRNS")) {
      if (have_trns) return Error("second tRNS chunk");
      if (have_idat) return Error("tRNS after IDAT");
      have_trns = true;
      trns = data;
    } else if (type == tag("acTL")) {
      if (have_idat) return Error("acTL after IDAT");
      // Only when acTL is present does collect_streams look at fcTL and fdAT chunks.
      file.animated = true;
    } else if (type == tag("IEND")) {
      have_iend = true;
    } else if (pngcontainer::is_critical(type) && type != tag("IHDR") && type != tag("IDAT")) {
      return Error("unknown critical chunk " + pngcontainer::type_name(type));
    }
    // Every accepted chunk is kept in file order, IHDR and IEND included.
    file.chunks.push_back(chunk);
  }
  if (!have_idat) return Error("no IDAT chunk");
  const std::uint8_t ct = file.header.colour_type;
  if (ct == kPalette && !have_plte) return Error("palette image without PLTE");
  if (ct != kPalette) file.colours.palette.clear();  // a suggested palette says nothing about the pixels
  if (have_trns) {
    if (ct == kGrey) {
      if (trns.size() != 2) return Error("tRNS has invalid length");
      // A grey key fills only the first entry; the other two stay 0 and to_rgba16_rows compares
      // only the first.
      file.colours.key = std::array<std::uint16_t, 3>{load_be16(trns.data()), 0, 0};
    } else if (ct == kRgb) {
      if (trns.size() != 6) return Error("tRNS has invalid length");
      file.colours.key =
          std::array<std::uint16_t, 3>{load_be16(trns.data()), load_be16(trns.data() + 2), load_be16(trns.data() + 4)};
    } else if (ct == kPalette) {
      // Entries beyond the palette have no pixel to apply to.
      for (std::size_t i = 0; i < trns.size() && i < file.colours.palette.size(); ++i) file.colours.palette[i][3] = trns[i];
    } else {
      // Grey-alpha and RGBA images carry their own alpha, so a tRNS chunk there is refused.
      return Error("tRNS in an image with an alpha channel");
    }
  }
  return file;
}

// Reverses one row's filter in place: 1 adds the byte `step` to the left, 2 the byte above, 3 the
// floor of their mean, 4 the Paeth predictor of left, above and upper left; filter 0 and any other
// value leave the row unchanged, and bytes left of the first pixel count as 0.
void unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
                  std::size_t step) {
  switch (filter) {
    case 1:
      // The first `step` bytes have no left neighbour and keep their value.
      for (std::size_t i = step; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
      break;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < length; ++i) {
        const unsigned left = i >= step ? row[i - step] : 0U;
        // The sum is taken in unsigned int before halving, so 200 + 100 averages to 150 rather
        // than wrapping at 256.
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
      }
      break;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t left = i >= step ? row[i - step] : 0;
        const std::uint8_t upper_left = i >= step ? prev[i - step] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, prev[i], upper_left));
      }
      break;
    default: break;
  }
}

// Checks the expected size against the caller's limit and against what the compressed data could
// inflate to before allocating, then inflates into a buffer of exactly that size, unfilters, and
// for interlaced images scatters each pass into place.
Result<RawImage> decode_stream(ByteView zlib_data, const Header& s, std::optional<std::uint64_t> max_bytes,
                               libdeflate_decompressor* decompressor) {
  RawImage image;
  image.width = s.width;
  image.height = s.height;
  image.bit_depth = s.bit_depth;
  image.colour_type = s.colour_type;
  const unsigned bpp = image.bits_per_pixel();
  TAVU_TRY_ASSIGN(const std::uint64_t expected, stream_size(s, bpp));
  if (max_bytes && expected > *max_bytes)
    return Error("image data of " + std::to_string(expected) + " bytes exceeds the limit");
  // A stream that could not inflate to `expected` bytes even at the maximum ratio is refused
  // without allocating the buffer.
  if (expected > static_cast<std::uint64_t>(zlib_data.size()) * kMaxInflateRatio + kInflateSlack)
    return Error("image data too short for a " + std::to_string(s.width) + "x" + std::to_string(s.height) + " image");
  TAVU_TRY_ASSIGN(image.stride, row_bytes(s.width, bpp));
  std::uint64_t total = 0;
  // The de-interlaced image is stride × height, which differs from `expected`; it is bounded
  // separately before the interlaced path allocates it.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(image.stride), s.height, &total) || total > SIZE_MAX / 2)
    return Error("image size overflows");

  Bytes inflated(static_cast<std::size_t>(expected));
  std::size_t produced = 0;
  const libdeflate_result r = libdeflate_zlib_decompress(decompressor, zlib_data.data(), zlib_data.size(),
                                                         inflated.data(), inflated.size(), &produced);
  // The buffer is exactly the expected size, so surplus data shows up as insufficient space and a
  // short stream through `produced`.
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return Error("image data is longer than the image");
  if (r != LIBDEFLATE_SUCCESS) return Error("image data is not a valid zlib stream");
  if (produced != inflated.size()) return Error("image data is shorter than the image");

  const std::size_t step = image.filter_step();
  if (!s.interlace) {
    // Without interlacing the inflated data is one sub-image of stride-byte rows.
    TAVU_TRY_ASSIGN(image.rows, unfilter_rows(inflated.data(), s.height, image.stride, step));
    return image;
  }
  // Zero-filled because copy_pixel_bits ORs sub-byte pixels into place.
  image.rows.assign(static_cast<std::size_t>(total), 0);
  std::size_t offset = 0;
  for (std::size_t p = 0; p < 7; ++p) {
    const Pass pass = pass_size(s.width, s.height, p);
    if (pass.width == 0 || pass.height == 0) continue;
    TAVU_TRY_ASSIGN(const std::size_t rb, row_bytes(pass.width, bpp));
    // Each pass is filtered on its own, so its first row again sees a zero row above.
    TAVU_TRY_ASSIGN(const Bytes sub, unfilter_rows(inflated.data() + offset, pass.height, rb, step));
    offset += static_cast<std::size_t>(pass.height) * (rb + 1);
    for (std::uint32_t py = 0; py < pass.height; ++py) {
      // Row py of pass p is image row start + py × step; pass 2 (start 4, step 8) puts py = 1 at y
      // = 12.
      const std::size_t y = kPassStartY[p] + static_cast<std::size_t>(py) * kPassStepY[p];
      std::uint8_t* dst = image.rows.data() + y * image.stride;
      const std::uint8_t* src = sub.data() + static_cast<std::size_t>(py) * rb;
      for (std::uint32_t px = 0; px < pass.width; ++px)
        copy_pixel_bits(src, px, dst, kPassStartX[p] + static_cast<std::size_t>(px) * kPassStepX[p], bpp);
    }
  }
  return image;
}

// Stream 0 always gathers every IDAT chunk, and in animated files each fcTL followed by fdAT
// chunks opens a further stream sized by that fcTL.
Result<std::vector<Stream>> collect_streams(const PngFile& file) {
  std::vector<Stream> streams(1);
  streams[0] = Stream{file.header.width, file.header.height, {}, true};
  bool in_frame = false;       // fdAT chunks are being gathered into streams.back()
  bool fctl_pending = false;   // an fcTL was read whose fdAT data has not started
  std::uint32_t fctl_w = 0;
  std::uint32_t fctl_h = 0;
  for (const Chunk& c : file.chunks) {
    if (c.type == tag("IDAT")) {
      streams[0].zlib_data.insert(streams[0].zlib_data.end(), c.data.begin(), c.data.end());
      // An fcTL seen before IDAT is used up by the IDAT data, so a later fdAT needs an fcTL of its
      // own.
      fctl_pending = false;
    } else if (file.animated && c.type == tag("fcTL")) {
      const std::optional<pngcontainer::FrameControl> frame = pngcontainer::parse_fctl(c.data);
      if (!frame) return Error("fcTL has invalid length");
      // A new fcTL ends the current frame, so the next fdAT opens a new stream.
      in_frame = false;
      if (!pngcontainer::frame_on_canvas(*frame, file.header.width, file.header.height))
        return Error("fcTL frame lies outside the image");
      fctl_w = frame->width;
      fctl_h = frame->height;
      fctl_pending = true;
    } else if (file.animated && c.type == tag("fdAT")) {
      // Each fdAT starts with a 4-byte sequence number, skipped when the data is appended.
      if (c.data.size() < 4) return Error("fdAT has invalid length");
      if (!in_frame) {
        if (!fctl_pending) return Error("fdAT without fcTL");
        // Only the first fdAT after an fcTL opens a stream; further fdAT chunks are appended to it
        // until the next fcTL.
        streams.push_back(Stream{fctl_w, fctl_h, {}, false});
        in_frame = true;
        fctl_pending = false;
      }
      streams.back().zlib_data.insert(streams.back().zlib_data.end(), c.data.begin() + 4, c.data.end());
    }
  }
  return streams;
}

Result<std::vector<std::uint16_t>> to_rgba16(const RawImage& image, const Colours& colours) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(image.width) * image.height * 4);
  TAVU_TRY(to_rgba16_rows(image, colours, 0, image.height, out.data()));
  return out;
}

// Converts rows begin to end − 1, writing four 16-bit samples per pixel from `out` onward;
// transparency comes from the colour key or the palette alpha, and samples are scaled up to the
// full 16-bit range.
tavu_shared::Status to_rgba16_rows(const RawImage& image, const Colours& colours, std::uint32_t begin,
                                   std::uint32_t end, std::uint16_t* out) {
  const unsigned depth = image.bit_depth;
  const unsigned channels = channel_count(image.colour_type);
  const unsigned max = (1U << depth) - 1U;
  const auto sample = [&](const std::uint8_t* row, std::size_t index) -> unsigned {
    if (depth == 16) return load_be16(row + 2 * index);
    if (depth == 8) return row[index];
    return packed_value(row, index, depth);
  };
  // Multiplying by 65535 / max maps each depth's top value to 65535: the factor is 257 at depth 8,
  // 4369 at depth 4, 21845 at depth 2 and 1 at depth 16.
  const auto scale = [&](unsigned v) -> std::uint16_t { return static_cast<std::uint16_t>(v * (65535U / max)); };
  std::uint16_t* o = out;
  for (std::uint32_t y = begin; y < end; ++y) {
    const std::uint8_t* row = image.rows.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::size_t x = 0; x < image.width; ++x, o += 4) {
      const std::size_t base = x * channels;
      switch (image.colour_type) {
        case kGrey: {
          const unsigned g = sample(row, base);
          o[0] = o[1] = o[2] = scale(g);
          // The key is compared with the raw sample before scaling, at the image's own bit depth.
          o[3] = colours.key && (*colours.key)[0] == g ? 0 : 65535;
          break;
        }
        case kGreyAlpha:
          o[0] = o[1] = o[2] = scale(sample(row, base));
          o[3] = scale(sample(row, base + 1));
          break;
        case kRgb: {
          const unsigned r = sample(row, base);
          const unsigned g = sample(row, base + 1);
          const unsigned b = sample(row, base + 2);
          o[0] = scale(r);
          o[1] = scale(g);
          o[2] = scale(b);
          o[3] = colours.key && (*colours.key)[0] == r && (*colours.key)[1] == g && (*colours.key)[2] == b ? 0 : 65535;
          break;
        }
        case kRgba:
          for (unsigned c = 0; c < 4; ++c) o[c] = scale(sample(row, base + c));
          break;
        case kPalette: {
          const unsigned index = sample(row, base);
          // A palette may have fewer entries than the bit depth can index; such pixels fail the
          // conversion.
          if (index >= colours.palette.size()) return Error("palette index " + std::to_string(index) + " out of range");
          // Palette entries are 8-bit, so × 257 turns 255 into 65535.
          for (unsigned c = 0; c < 4; ++c) o[c] = static_cast<std::uint16_t>(colours.palette[index][c] * 257U);
          break;
        }
        default: return Error("invalid colour type");
      }
    }
  }
  return tavu_shared::kOk;
}

}  // namespace pngopt::detail
