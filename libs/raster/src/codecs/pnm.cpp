// Netpbm reader and writer. The header is parsed on its own (read_info stops there); samples are read at the
// file's own depth: maxval up to 255 gives 8-bit layouts, above that 16-bit, and odd maxvals are stretched to
// the full range so 0..maxval maps onto 0..255 or 0..65535.
#include "raster/codecs/pnm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "codecs/reader_util.hpp"
#include "raster/convert.hpp"

namespace raster::pnm {
namespace {

using detail::ByteCursor;
using tavu_shared::ByteView;
using tavu_shared::Bytes;

// Format name handed to ByteCursor and format_error, so their error messages name PNM.
constexpr std::string_view kFormat = "PNM";

// Everything the header fixes about the sample data; read_samples and read size all their work
// from it alone.
struct Header {
  int kind = 0;  // 1..7 for P1..P7
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The default of 1 is what PBM (P1, P4) keeps, since those headers carry no maxval.
  std::uint32_t maxval = 1;
  unsigned depth = 1;  // samples per pixel in the file
  bool bilevel = false;  // PBM or PAM BLACKANDWHITE: one bit of information per sample
  // Chosen by layout_for: 16-bit samples once maxval exceeds 255, channel count from depth.
  PixelLayout layout = PixelLayout::L8;
};

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips whitespace and comments (from '#' to the end of the line).
void skip_space(ByteCursor& in) {
  // Loops because whitespace and comments may alternate any number of times; a comment stops
  // before its line break, which the next pass then skips as whitespace.
  for (;;) {
    const int c = in.peek();
    if (is_space(c)) {
      (void)in.skip(1);
    } else if (c == '#') {
      while (!in.at_end() && in.peek() != '\n' && in.peek() != '\r') (void)in.skip(1);
    } else {
      return;
    }
  }
}

// Parses an unsigned decimal after any whitespace and comments, stopping at the first non-digit
// without consuming it, so read_header's separator check sees the byte that ended the number.
Result<std::uint32_t> read_number(ByteCursor& in, std::string_view what) {
  skip_space(in);
  if (in.at_end()) return in.eof();
  std::uint64_t value = 0;
  bool any = false;
  while (in.peek() >= '0' && in.peek() <= '9') {
    value = value * 10 + static_cast<unsigned>(in.peek() - '0');
    // Checked after every digit, so value is at most 4294967295 before the next multiply, and
    // 4294967295 * 10 + 9 still fits in 64 bits; "4294967296" fails on its last digit.
    if (value > UINT32_MAX) return in.error(fmt::format("the {} is too large", what));
    (void)in.skip(1);
    any = true;
  }
  // A sign or any other non-digit where a number should begin ends here, since nothing was
  // consumed.
  if (!any) return in.error(fmt::format("expected a number for the {}", what));
  return static_cast<std::uint32_t>(value);
}

// Depths above 3 take the four-channel layouts; the header parsers only pass 1 to 4.
PixelLayout layout_for(unsigned depth, std::uint32_t maxval) {
  const bool wide = maxval > 255;
  switch (depth) {
    case 1: return wide ? PixelLayout::L16 : PixelLayout::L8;
    case 2: return wide ? PixelLayout::La16 : PixelLayout::La8;
    case 3: return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    default: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
}

// One header line of a PAM file: "KEY value", without the end of line.
Result<std::string> read_line(ByteCursor& in) {
  // Reads up to LF only; a CR before it and other trailing whitespace are trimmed after the loop,
  // so CRLF headers parse the same. Input ending mid-line fails through in.u8.
  std::string line;
  for (;;) {
    TAVU_TRY_ASSIGN(const std::uint8_t c, in.u8());
    if (c == '\n') break;
    // Tested before each push, so a header line that never ends cannot grow the string beyond
    // about 4 KB.
    if (line.size() > 4096) return in.error("header line too long");
    line.push_back(static_cast<char>(c));
  }
  while (!line.empty() && is_space(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// Reads "KEY value" lines until ENDHDR; a key given twice keeps its last value. All four numeric
// fields are required, and a TUPLTYPE, when present, fixes the depth that DEPTH must repeat.
Result<Header> read_pam_header(ByteCursor& in, Header h) {
  std::optional<std::uint32_t> width, height, depth, maxval;
  std::string tupltype;
  for (;;) {
    TAVU_TRY_ASSIGN(std::string line, read_line(in));
    std::size_t start = 0;
    while (start < line.size() && is_space(static_cast<unsigned char>(line[start]))) ++start;
    line.erase(0, start);
    // Blank lines and '#' comment lines are skipped.
    if (line.empty() || line[0] == '#') continue;
    if (line == "ENDHDR") break;
    const auto space = line.find_first_of(" \t");
    const std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    while (!value.empty() && is_space(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
    if (key == "TUPLTYPE") {
      tupltype = value;
      continue;
    }
    std::uint32_t number = 0;
    // The end check makes "12x" fail, and from_chars refuses "-1" and values too large for 32 bits
    // through ec.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    const bool numeric = ec == std::errc() && end == value.data() + value.size() && !value.empty();
    if (key == "WIDTH" || key == "HEIGHT" || key == "DEPTH" || key == "MAXVAL") {
      if (!numeric) return in.error(fmt::format("bad {} value \"{}\"", key, value));
      (key == "WIDTH" ? width : key == "HEIGHT" ? height : key == "DEPTH" ? depth : maxval) = number;
    } else {
      // Any key other than these five is refused rather than ignored.
      return in.error(fmt::format("unknown PAM header field \"{}\"", key));
    }
  }
  if (!width || !height || !depth || !maxval) return in.error("PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
  h.width = *width;
  h.height = *height;
  h.maxval = *maxval;
  // MAXVAL must be 1 to 65535; above that a sample would not fit the two bytes a wide sample is
  // read from.
  if (h.maxval == 0 || h.maxval > 65535) return in.error(fmt::format("MAXVAL {} out of range", h.maxval));
  unsigned expected = 0;
  if (tupltype == "BLACKANDWHITE" || tupltype == "GRAYSCALE") {
    expected = 1;
  } else if (tupltype == "BLACKANDWHITE_ALPHA" || tupltype == "GRAYSCALE_ALPHA") {
    expected = 2;
  } else if (tupltype == "RGB") {
    expected = 3;
  } else if (tupltype == "RGB_ALPHA") {
    expected = 4;
  } else if (!tupltype.empty()) {
    return in.error(fmt::format("unsupported TUPLTYPE \"{}\"", tupltype));
  }
  // Without a TUPLTYPE the depth alone decides, e.g. DEPTH 2 reads as grey with alpha.
  if (expected == 0) {
    if (*depth < 1 || *depth > 4) return in.error(fmt::format("unsupported DEPTH {}", *depth));
    expected = *depth;
  }
  if (*depth != expected) return in.error(fmt::format("DEPTH {} does not match TUPLTYPE {}", *depth, tupltype));
  h.depth = expected;
  // starts_with also matches BLACKANDWHITE_ALPHA, so its alpha must be 0 or 1 too. PAM bilevel
  // samples are still whole bytes, read by the binary path, not packed bits as in P4.
  h.bilevel = tupltype.starts_with("BLACKANDWHITE");
  if (h.bilevel && h.maxval != 1) return in.error("BLACKANDWHITE needs MAXVAL 1");
  h.layout = layout_for(h.depth, h.maxval);
  return h;
}

// Reads the magic "P1" to "P7"; P7 goes to the PAM parser, the others read width, height and,
// except for PBM, maxval.
Result<Header> read_header(ByteCursor& in) {
  TAVU_TRY_ASSIGN(const std::uint8_t p, in.u8());
  TAVU_TRY_ASSIGN(const std::uint8_t digit, in.u8());
  if (p != 'P' || digit < '1' || digit > '7') return in.error("not a PNM file");
  Header h;
  h.kind = digit - '0';
  if (h.kind == 7) {
    TAVU_TRY_ASSIGN(const std::uint8_t c, in.u8());
    if (c != '\n' && c != '\r') return in.error("bad PAM signature");
    // Accepts CRLF as well as LF after "P7".
    if (c == '\r' && in.peek() == '\n') (void)in.skip(1);
    return read_pam_header(in, h);
  }
  TAVU_TRY_ASSIGN(h.width, read_number(in, "width"));
  TAVU_TRY_ASSIGN(h.height, read_number(in, "height"));
  if (h.kind == 1 || h.kind == 4) {
    h.maxval = 1;
    h.bilevel = true;
  } else {
    TAVU_TRY_ASSIGN(h.maxval, read_number(in, "maxval"));
    if (h.maxval == 0 || h.maxval > 65535) return in.error(fmt::format("maxval {} out of range", h.maxval));
  }
  // Only P3 and P6 carry colour; P1, P2, P4 and P5 are single-channel.
  h.depth = (h.kind == 3 || h.kind == 6) ? 3 : 1;
  h.layout = layout_for(h.depth, h.maxval);
  // Exactly one whitespace byte separates the header from binary samples.
  TAVU_TRY_ASSIGN(const std::uint8_t sep, in.u8());
  if (!is_space(sep)) return in.error("expected whitespace after the header");
  return h;
}

// Maps a file sample to the output range. PBM stores 1 as black; PAM BLACKANDWHITE stores 1 as white.
template <typename T>
T map_sample(std::uint32_t v, const Header& h, bool pbm) {
  // PBM's maxval of 1 always selects an 8-bit layout, so the 16-bit branch never sees pbm set.
  if constexpr (sizeof(T) == 1) {
    if (pbm) return v ? 0 : 255;
    return h.maxval == 255 ? static_cast<T>(v) : detail::scale_to_8(v, h.maxval);
  } else {
    return h.maxval == 65535 ? static_cast<T>(v) : detail::scale_to_16(v, h.maxval);
  }
}

template <typename T>
Result<tavu_shared::Unit> read_samples(ByteCursor& in, const Header& h, std::span<T> out) {
  const bool pbm = h.kind == 1 || h.kind == 4;
  const bool ascii = h.kind <= 3;
  if (h.kind == 4) {
    // Rows are padded to whole bytes: width 10 takes 2 bytes a row, bits are read most significant
    // first, and the 6 pad bits of the second byte are never looked at.
    const std::size_t row_bytes = (std::size_t{h.width} + 7) / 8;
    // Dividing instead of multiplying row_bytes by height keeps the check itself from overflowing.
    if (row_bytes > 0 && in.remaining() / row_bytes < h.height) return in.eof();
    for (std::size_t y = 0; y < h.height; ++y) {
      TAVU_TRY_ASSIGN(const ByteView row, in.take(row_bytes));
      for (std::size_t x = 0; x < h.width; ++x) {
        const unsigned bit = (unsigned{row[x / 8]} >> (7 - x % 8)) & 1u;
        out[y * h.width + x] = map_sample<T>(bit, h, true);
      }
    }
    return tavu_shared::kOk;
  }
  if (ascii) {
    // Each sample takes at least one byte, so a short file fails before the loop runs long.
    if (in.remaining() < out.size()) return in.eof();
    for (auto& sample : out) {
      std::uint32_t v = 0;
      // ASCII PBM digits need no separators ("0101" is four samples), so one byte is read per
      // sample instead of a number.
      if (pbm) {
        skip_space(in);
        TAVU_TRY_ASSIGN(const std::uint8_t c, in.u8());
        if (c != '0' && c != '1') return in.error("bad PBM sample");
        v = c - '0';
      } else {
        TAVU_TRY_ASSIGN(v, read_number(in, "sample"));
        // Here a sample above maxval is refused, while the binary path below clamps it.
        if (v > h.maxval) return in.error(fmt::format("sample {} above maxval {}", v, h.maxval));
      }
      sample = map_sample<T>(v, h, pbm);
    }
    return tavu_shared::kOk;
  }
  // Binary samples take one byte up to maxval 255, otherwise two bytes, big-endian.
  const std::size_t width = h.maxval > 255 ? 2 : 1;
  if (in.remaining() / width < out.size()) return in.eof();
  TAVU_TRY_ASSIGN(const ByteView data, in.take(out.size() * width));
  // Full-range samples need neither clamping nor scaling: a copy, or a byte swap for 16 bits.
  if (h.maxval == 255 && width == 1 && sizeof(T) == 1) {
    std::copy(data.begin(), data.end(), out.begin());
    return tavu_shared::kOk;
  }
  if (h.maxval == 65535 && width == 2 && sizeof(T) == 2) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<T>(tavu_shared::load_be16(&data[2 * i]));
    }
    return tavu_shared::kOk;
  }
  // Example: maxval 1000 and a stored 1200 is treated as 1000, the top of the range, before
  // scaling.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t v = width == 2 ? tavu_shared::load_be16(&data[2 * i]) : data[i];
    // Out-of-range samples are clamped rather than rejected: the clamp is what scaling would produce.
    out[i] = map_sample<T>(v > h.maxval ? h.maxval : v, h, false);
  }
  return tavu_shared::kOk;
}

Result<Header> read_checked_header(ByteCursor& in) {
  TAVU_TRY_ASSIGN(const Header h, read_header(in));
  if (h.width == 0 || h.height == 0) return in.error("the image is empty");
  return h;
}

}  // namespace

Result<ImageInfo> read_info(ByteView bytes) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const Header h, read_checked_header(in));
  return ImageInfo{h.width, h.height};
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const Header h, read_checked_header(in));
  // Limits first, then whether the file can hold the samples, and only then the allocation.
  TAVU_TRY(check_limits(limits, h.width, h.height, h.layout));
  const std::uint64_t samples = std::uint64_t{h.width} * h.height * h.depth;
  std::uint64_t minimum = samples;  // ASCII: at least one byte a sample
  // P4 needs ceil(width / 8) bytes per row: width 10 and height 3 need 6 bytes.
  if (h.kind == 4) minimum = (std::uint64_t{h.width} + 7) / 8 * h.height;
  // P5, P6 and P7 need one or two bytes a sample; PAM BLACKANDWHITE counts one byte a sample.
  if (h.kind >= 5) minimum = samples * (h.maxval > 255 ? 2 : 1);
  // Checked before Image::create, so a header claiming a huge image over a tiny file fails without
  // allocating its pixels.
  if (minimum > in.remaining()) return in.eof();
  TAVU_TRY_ASSIGN(Image image, Image::create(h.width, h.height, h.layout, limits));
  // The layout's sample type picks which span read_samples fills; 16-bit layouts come only from
  // maxval above 255.
  if (sample_type(h.layout) == SampleType::U16) {
    TAVU_TRY(read_samples<std::uint16_t>(in, h, image.u16()));
  } else {
    TAVU_TRY(read_samples<std::uint8_t>(in, h, image.u8()));
  }
  return image;
}

// Writes P5 for grey, P6 for RGB and a P7 PAM for the rest, always at maxval 255 or 65535, so
// samples go out unscaled.
Result<Bytes> write(const Image& source) {
  PixelLayout target = source.layout();
  if (target == PixelLayout::Rgb32F) target = PixelLayout::Rgb16;
  if (target == PixelLayout::Rgba32F) target = PixelLayout::Rgba16;
  // converted stays an empty Image unless the layout had to change.
  const Image converted = target == source.layout() ? Image() : convert(source, target);
  const Image& image = target == source.layout() ? source : converted;
  // A conversion that did not reach the target leaves a layout this writer cannot express, which
  // is reported instead of written.
  if (image.layout() != target) {
    return detail::format_error(kFormat, fmt::format("cannot write pixel layout {}", layout_name(image.layout())));
  }
  const bool wide = sample_type(target) == SampleType::U16;
  const unsigned maxval = wide ? 65535 : 255;
  Bytes out;
  switch (channel_count(target)) {
    case 1: detail::put_text(out, fmt::format("P5\n{} {}\n{}\n", image.width(), image.height(), maxval)); break;
    case 3: detail::put_text(out, fmt::format("P6\n{} {}\n{}\n", image.width(), image.height(), maxval)); break;
    // Two channels are labelled GRAYSCALE_ALPHA; every other count reaching here is labelled
    // RGB_ALPHA.
    default:
      detail::put_text(out, fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL {}\nTUPLTYPE {}\nENDHDR\n",
                                        image.width(), image.height(), channel_count(target), maxval,
                                        channel_count(target) == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA"));
      break;
  }
  if (wide) {
    // Two bytes a sample, reserved up front; put_u16be writes each one big-endian, as the format
    // stores them.
    out.reserve(out.size() + image.sample_count() * 2);
    for (const std::uint16_t v : image.u16()) detail::put_u16be(out, v);
  } else {
    // 8-bit samples are copied as they are, in row order.
    out.insert(out.end(), image.u8().begin(), image.u8().end());
  }
  return out;
}

}  // namespace raster::pnm
