#include "vostrane/png/decoder.hpp"

#include "raster/codecs/apng.hpp"
#include "raster/codecs/png.hpp"
#include "vostrane/exif.hpp"

namespace vostrane::png {

Error apng_decoder_error(Error error) { return std::move(error).context("The animated PNG could not be read"); }

Result<DecodedImage> PNGDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  std::optional<Bytes> exif;
  // EXIF is a bonus: a header the chunk pass rejects, or one heavier than its memory limit, just leaves the
  // image without it, and the image decoders below report what is really wrong.
  auto header = raster::png::read_header_chunks(bytes);
  if (header.ok() && header->exif) exif = normalize_exif(*header->exif);
  bool animated = header.ok() && header->animated;
  if (!header.ok()) {
    const auto structure = raster::png::read_header_chunks(bytes, std::nullopt);
    animated = structure.ok() && structure->animated;
  }

  // Both readers keep to the caller's allocation limit, so a header announcing a huge image fails with the
  // limit error before anything is allocated.
  DecodedImage decoded;
  if (animated) {
    auto reader = raster::png::ApngReader::open(bytes, limits);
    if (!reader.ok()) return apng_decoder_error(std::move(reader).error());
    decoded = animated_image(std::move(reader).value());
  } else {
    TAVU_TRY_ASSIGN(auto image, raster::png::read(bytes, limits));
    decoded = single_frame_image(std::move(image));
  }
  decoded.exif = std::move(exif);
  decoded.orientation = exif_orientation(decoded.exif);
  return decoded;
}

raster::Orientation PNGDecoder::read_orientation(ByteView bytes) const {
  const auto header = raster::png::read_header_chunks(bytes);
  if (!header.ok() || !header->exif) return raster::Orientation::Identity;
  return exif_orientation(normalize_exif(*header->exif));
}

}  // namespace vostrane::png
