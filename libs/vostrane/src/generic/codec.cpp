/*
 * Decoding guesses the format from the first 16 bytes, reads one image through the raster library,
 * and attaches the EXIF found in a JPEG APP1 segment with the orientation it states. Encoding
 * writes only the first frame in the encoder's format, refusing HEIC, JPEG XL and any format
 * without a raster counterpart.
 */
#include "vostrane/generic/codec.hpp"

#include <fmt/format.h>

#include "raster/codecs.hpp"
#include "raster/format.hpp"
#include "tavu_shared/byte_order.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/format.hpp"

namespace vostrane::generic {

using tavu_shared::types::format_display_name;

// Walks markers after SOI until EOI or SOS. RST0 to RST7 and 0x01 carry no length. Other markers
// read a big-endian length that counts its own two bytes: E1 at pos 20 with length 16 gives a
// payload at 23..37 and the next marker at 37. The first APP1 that normalize_exif accepts is
// returned; any other APP1 is skipped.
std::optional<Bytes> find_jpeg_exif(ByteView jpeg) {
  const std::size_t n = jpeg.size();
  if (n < 6 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (true) {
    while (pos < n && jpeg[pos] == 0xFF) ++pos;  // fill bytes, then the marker code
    if (pos >= n) return std::nullopt;
    const std::uint8_t marker = jpeg[pos];
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    std::size_t segment_end = 0;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      segment_end = pos + 1;
    } else {
      if (n - pos < 3) return std::nullopt;
      const std::size_t length = tavu_shared::load_be16(&jpeg[pos + 1]);
      if (length < 2) return std::nullopt;
      segment_end = pos + 1 + length;
      if (segment_end > n) return std::nullopt;
      if (marker == 0xE1) {
        if (auto exif = normalize_exif(jpeg.subspan(pos + 3, length - 2))) return exif;
      }
    }
    // A segment ending fewer than 4 bytes before the end stops the search.
    if (n - segment_end < 4) return std::nullopt;
    pos = segment_end;
  }
}

Result<DecodedImage> GenericDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  const auto format = raster::guess_format(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (!format) return Error("Unknown image format");
  TAVU_TRY_ASSIGN(auto image, raster::read_image(bytes, *format, limits));
  DecodedImage decoded = single_frame_image(std::move(image));
  // Non-JPEG input fails the SOI check, so it has no EXIF and the orientation stays Identity.
  decoded.exif = find_jpeg_exif(bytes);
  decoded.orientation = exif_orientation(decoded.exif);
  return decoded;
}

raster::Orientation GenericDecoder::read_orientation(ByteView bytes) const {
  return exif_orientation(find_jpeg_exif(bytes));
}

std::string GenericEncoder::name() const {
  return fmt::format("GenericEncoder {{ format: {} }}", format_display_name(format_));
}

Result<Bytes> GenericEncoder::encode(DecodedImage image, const OptimizeOptions& /*options*/,
                                     const raster::Limits& /*limits*/) const {
  TAVU_TRY_ASSIGN(auto frame, first_frame(std::move(image)));
  // Options and limits are ignored; these two formats are refused before the table lookup.
  if (format_ == ImageFormat::Heic || format_ == ImageFormat::Jxl) {
    return Error(fmt::format("Unsupported format: {}", format_display_name(format_)));
  }
  const auto library_format = raster_format(format_);
  if (!library_format) return Error(fmt::format("Unsupported format: {}", format_display_name(format_)));
  return raster::write_image(frame, *library_format);
}

}  // namespace vostrane::generic
