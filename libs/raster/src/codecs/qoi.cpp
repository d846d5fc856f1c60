// QOI through qoi.h. The header is parsed here first so the limits are checked before qoi.h allocates.
#include "raster/codecs/qoi.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "tavu_shared/byte_order.hpp"
#include "tavu_shared/checked.hpp"

#include "writer_input.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wpedantic"
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>
#pragma GCC diagnostic pop

namespace raster::qoi {
namespace {

// Magic (4 bytes), width and height (4 each, big-endian), channel count and colour space (1 each),
// in the order parse_header reads them.
constexpr std::size_t kHeaderSize = 14;

struct Header {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t channels;
};

// The size check comes first, so the fixed offsets below never index past the buffer. Accepts only
// the magic "qoif", a nonzero size, 3 or 4 channels and a colour-space byte of 0 or 1.
Result<Header> parse_header(tavu_shared::ByteView bytes) {
  if (bytes.size() < kHeaderSize || bytes[0] != 'q' || bytes[1] != 'o' || bytes[2] != 'i' || bytes[3] != 'f') {
    return Error("QOI error: not a QOI file");
  }
  Header header{tavu_shared::load_be32(bytes.data() + 4), tavu_shared::load_be32(bytes.data() + 8), bytes[12]};
  if (header.width == 0 || header.height == 0) return Error("QOI error: zero image size");
  if (header.channels != 3 && header.channels != 4) {
    return Error(fmt::format("QOI error: unsupported channel count {}", header.channels));
  }
  if (bytes[13] > 1) return Error("QOI error: invalid colour space");
  return header;
}

// qoi.h repeats the last pixel when the data runs out; walking the chunks first tells a truncated file
// from a whole one.
bool chunks_cover_image(tavu_shared::ByteView bytes, std::uint64_t pixels) {
  // The stream ends in an 8-byte marker that holds no pixels, so every chunk must end before it.
  constexpr std::size_t kEndMarker = 8;
  if (bytes.size() < kHeaderSize + kEndMarker) return false;
  const std::size_t end = bytes.size() - kEndMarker;
  std::size_t at = kHeaderSize;
  std::uint64_t count = 0;
  while (count < pixels) {
    if (at >= end) return false;
    const std::uint8_t op = bytes[at];
    // 0xFE and 0xFF are tested before the two-bit tags because both also match the run tag 0xC0;
    // they carry 3 (RGB) or 4 (RGBA) channel bytes after the tag.
    if (op == 0xFE) {
      at += 4;
      count += 1;
    } else if (op == 0xFF) {
      at += 5;
      count += 1;
    } else if ((op & 0xC0) == 0x80) {  // luma difference
      at += 2;
      count += 1;
    } else if ((op & 0xC0) == 0xC0) {  // run
      at += 1;
      // The low six bits hold the run length minus one: 0xC5 covers 6 pixels. The last run may
      // push count past pixels, which just ends the loop.
      count += (op & 0x3Fu) + 1;
    } else {  // index or small difference
      at += 1;
      count += 1;
    }
    // Catches a multi-byte chunk whose bytes reach into the end marker.
    if (at > end) return false;
  }
  return true;
}

// qoi.h's buffers come from malloc, so unique_ptr releases them with std::free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};

}  // namespace

Result<ImageInfo> read_info(tavu_shared::ByteView bytes) {
  TAVU_TRY_ASSIGN(const Header header, parse_header(bytes));
  return ImageInfo{header.width, header.height};
}

Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits) {
  TAVU_TRY_ASSIGN(const Header header, parse_header(bytes));
  const PixelLayout layout = header.channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  // qoi.h decodes into its own buffer which is then copied, so both count against the limit.
  TAVU_TRY_ASSIGN(const std::uint64_t size, check_limits(limits, header.width, header.height, layout));
  // size is the decoded byte count; doubling it covers qoi.h's buffer plus the copy, with the
  // product checked for overflow.
  const auto both = tavu_shared::checked_mul<std::uint64_t>(size, 2);
  if (!both) return Error("Limit error: the image size overflows");
  TAVU_TRY(check_alloc(limits, *both));
  // QOI_PIXELS_MAX is qoi.h's own pixel cap, tested before decoding.
  if (std::uint64_t{header.width} * header.height >= QOI_PIXELS_MAX) {
    return Error("QOI error: image too large for the decoder");
  }
  // qoi_decode takes the input length as an int.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Error("QOI error: file too large");
  if (!chunks_cover_image(bytes, std::uint64_t{header.width} * header.height)) {
    return Error("QOI error: the image data is truncated");
  }

  qoi_desc desc{};
  std::unique_ptr<void, FreeDeleter> pixels(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, header.channels));
  if (!pixels) return Error("QOI error: could not decode the image");
  const auto* begin = static_cast<const std::uint8_t*>(pixels.get());
  std::vector<std::uint8_t> samples(begin, begin + size);
  return Image::from_samples(header.width, header.height, layout, std::move(samples));
}

Result<tavu_shared::Bytes> write(const Image& image) {
  // Any layout with alpha is written as 8-bit RGBA, every other one as 8-bit RGB.
  const PixelLayout target = has_alpha(image.layout()) ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  Image storage;
  TAVU_TRY_ASSIGN(const Image& source, detail::in_layout(image, target, storage));
  if (source.width() == 0 || source.height() == 0) return Error("QOI error: cannot write an empty image");
  // qoi.h sizes its worst-case output buffer in an int.
  const std::uint64_t worst = std::uint64_t{source.width()} * source.height() * (source.channels() + 1) + 64;
  if (std::uint64_t{source.width()} * source.height() >= QOI_PIXELS_MAX || worst > INT_MAX) {
    return Error("QOI error: image too large for the encoder");
  }
  qoi_desc desc{};
  desc.width = source.width();
  desc.height = source.height();
  desc.channels = static_cast<unsigned char>(source.channels());
  // The output is tagged sRGB whatever the source image was.
  desc.colorspace = QOI_SRGB;
  int length = 0;
  std::unique_ptr<void, FreeDeleter> encoded(qoi_encode(source.u8().data(), &desc, &length));
  // A null buffer or a nonpositive length from qoi_encode both count as failure.
  if (!encoded || length <= 0) return Error("QOI error: could not encode the image");
  const auto* begin = static_cast<const std::uint8_t*>(encoded.get());
  return tavu_shared::Bytes(begin, begin + length);
}

}  // namespace raster::qoi
