/*
 * Finds the EXIF chunk by walking a WebP file's RIFF chunks, then decodes the file through the
 * raster WebP codec, as one image or as a frame reader for animations, and attaches the normalized
 * EXIF and the orientation it gives.
 */
#include "vostrane/webp/decoder.hpp"

#include <cstring>

#include "raster/codecs/webp.hpp"
#include "tavu_shared/byte_order.hpp"
#include "vostrane/exif.hpp"

namespace vostrane::webp {

namespace {

constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;

bool has_tag(ByteView bytes, std::size_t offset, const char (&tag)[5]) {
  return bytes.size() >= offset + 4 && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

}  // namespace

std::optional<ByteView> find_exif_chunk(ByteView bytes) {
  // Twenty bytes is the RIFF header plus one chunk header; anything shorter, or without the RIFF
  // and WEBP tags, has no chunk to search.
  if (bytes.size() < 20 || !has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "WEBP")) return std::nullopt;
  std::size_t offset = kRiffHeaderSize;
  // Sizes are compared against what remains, so no sum can overflow.
  while (bytes.size() - offset >= kChunkHeaderSize) {
    const std::size_t size = tavu_shared::load_le32(bytes.data() + offset + 4);
    const std::size_t data_offset = offset + kChunkHeaderSize;
    // A size that runs past the end stops the search.
    if (size > bytes.size() - data_offset) return std::nullopt;
    if (has_tag(bytes, offset, "EXIF")) return bytes.subspan(data_offset, size);
    // Chunk data is padded to an even length, so a 5-byte chunk takes 6 bytes before the next
    // header.
    const std::size_t padded = size + (size & 1u);
    if (padded > bytes.size() - data_offset) return std::nullopt;
    offset = data_offset + padded;
  }
  return std::nullopt;
}

Result<DecodedImage> WebpDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  std::optional<Bytes> exif;
  if (const auto chunk = find_exif_chunk(bytes)) exif = normalize_exif(*chunk);

  TAVU_TRY_ASSIGN(const auto features, raster::webp::read_features(bytes));

  DecodedImage decoded;
  if (features.animated) {
    TAVU_TRY_ASSIGN(auto reader, raster::webp::AnimationReader::open(bytes, limits));
    decoded = animated_image(std::move(reader));
  } else {
    TAVU_TRY_ASSIGN(auto image, raster::webp::read(bytes, limits));
    decoded = single_frame_image(std::move(image));
  }
  decoded.exif = std::move(exif);
  decoded.orientation = exif_orientation(decoded.exif);
  return decoded;
}

// Reads only the EXIF chunk and decodes no pixels; a file without that chunk gives the identity
// orientation.
raster::Orientation WebpDecoder::read_orientation(ByteView bytes) const {
  const auto chunk = find_exif_chunk(bytes);
  return chunk ? exif_orientation(normalize_exif(*chunk)) : raster::Orientation::Identity;
}

}  // namespace vostrane::webp
