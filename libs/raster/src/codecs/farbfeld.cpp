// Farbfeld reader and writer: "farbfeld", width and height as 32-bit big-endian numbers, then 16-bit
// big-endian RGBA samples row by row.
#include "raster/codecs/farbfeld.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "codecs/reader_util.hpp"
#include "codecs/writer_input.hpp"
#include "raster/convert.hpp"

namespace raster::farbfeld {
namespace {

using raster::detail::ByteCursor;
using tavu_shared::ByteView;
using tavu_shared::Bytes;

constexpr std::string_view kFormat = "Farbfeld";
constexpr std::string_view kMagic = "farbfeld";

// Takes the 8 magic bytes, then width and height as big-endian 32-bit numbers. It leaves the
// cursor on the first sample, and `read` depends on that position.
Result<ImageInfo> read_header(ByteCursor& in) {
  TAVU_TRY_ASSIGN(const ByteView magic, in.take(kMagic.size()));
  // `take` has already failed if fewer than 8 bytes were left, so this comparison never reads past
  // the view.
  if (!std::equal(kMagic.begin(), kMagic.end(), magic.begin())) return in.error("not a Farbfeld file");
  ImageInfo info;
  TAVU_TRY_ASSIGN(info.width, in.u32be());
  TAVU_TRY_ASSIGN(info.height, in.u32be());
  if (info.width == 0 || info.height == 0) return in.error("the image is empty");
  return info;
}

}  // namespace

// Parses only the 16-byte header. No limits are applied here.
Result<ImageInfo> read_info(ByteView bytes) {
  ByteCursor in(bytes, kFormat);
  return read_header(in);
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  ByteCursor in(bytes, kFormat);
  TAVU_TRY_ASSIGN(const ImageInfo info, read_header(in));
  // The returned size is used as the count of sample bytes after the header. Comparing it with
  // what remains before `Image::create` means a truncated file fails before the pixel buffer is
  // allocated. Any bytes past that count are ignored.
  TAVU_TRY_ASSIGN(const std::uint64_t size, check_limits(limits, info.width, info.height, PixelLayout::Rgba16));
  if (size > in.remaining()) return in.eof();
  TAVU_TRY_ASSIGN(Image image, Image::create(info.width, info.height, PixelLayout::Rgba16, limits));
  TAVU_TRY_ASSIGN(const ByteView data, in.take(static_cast<std::size_t>(size)));
  auto samples = image.u16();
  // Sample `i` sits at byte offset `2 * i`, high byte first. For example, bytes 0x12 0x34 become
  // 0x1234.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = tavu_shared::load_be16(&data[2 * i]);
  }
  return image;
}

// Rows converted to Rgba16 a band at a time, so an 8-bit image never exists whole in 16 bits.
constexpr std::size_t kBandRows = 64;

Result<Bytes> write(const Image& image) {
  const bool native = image.layout() == PixelLayout::Rgba16;
  const std::size_t out_row_samples = std::size_t{image.width()} * 4;
  // The header is 16 bytes: 8 for the magic, 4 for the width and 4 for the height. Each pixel then
  // takes 4 samples of 2 bytes, so a 3x2 image needs 16 + 48 bytes.
  Bytes out(16 + image.pixel_count() * 4 * 2);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  for (unsigned i = 0; i < 4; ++i) {
    // Shifts of 24, 16, 8 and 0 write the value big-endian. For example, width 300 (0x12C) becomes
    // 00 00 01 2C.
    out[8 + i] = static_cast<std::uint8_t>(image.width() >> (24 - 8 * i));
    out[12 + i] = static_cast<std::uint8_t>(image.height() >> (24 - 8 * i));
  }
  std::uint8_t* dst = out.data() + 16;
  Image band;
  for (std::size_t band_start = 0; band_start < image.height(); band_start += kBandRows) {
    const std::size_t rows = std::min<std::size_t>(kBandRows, image.height() - band_start);
    if (!native) {
      TAVU_TRY_ASSIGN(band, detail::rows_in_layout(image, band_start, rows, PixelLayout::Rgba16));
    }
    // A native image is indexed at the band's first row within its own samples. A converted band
    // holds only these rows, so it starts at its first sample.
    const std::uint16_t* src = native ? image.u16().data() + band_start * out_row_samples : band.u16().data();
    const std::size_t count = rows * out_row_samples;
    for (std::size_t i = 0; i < count; ++i) {
      dst[2 * i] = static_cast<std::uint8_t>(src[i] >> 8);
      dst[2 * i + 1] = static_cast<std::uint8_t>(src[i] & 0xFFu);
    }
    dst += count * 2;
  }
  return out;
}

}  // namespace raster::farbfeld
