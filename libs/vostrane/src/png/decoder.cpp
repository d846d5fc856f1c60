#include "vostrane/png/decoder.hpp"

#include "raster/codecs/apng.hpp"
#include "raster/codecs/png.hpp"
#include "vostrane/exif.hpp"

namespace vostrane::png {

Error apng_decoder_error(Error error) { return std::move(error).context("png decoder to apng decoder failed"); }

Result<DecodedImage> PNGDecoder::decode(ByteView bytes) const {
  DecodedImage decoded;
  // EXIF is a bonus: a header the chunk pass rejects, or one heavier than its memory limit, just leaves the
  // image without it, and the image decoders below report what is really wrong.
  auto header = raster::png::read_header_chunks(bytes);
  if (header.ok() && header->exif) decoded.exif = normalize_exif(*header->exif);
  bool animated = header.ok() && header->animated;
  if (!header.ok()) {
    const auto structure = raster::png::read_header_chunks(bytes, std::nullopt);
    animated = structure.ok() && structure->animated;
  }

  // Both readers keep to the raster library's default allocation limit, so a header announcing a huge
  // image fails with the limit error before anything is allocated.
  const raster::Limits limits{};
  decoded.loop_count = 0;  // the acTL play count is not carried over
  if (animated) {
    auto reader = raster::png::ApngReader::open(bytes, limits);
    if (!reader.ok()) return apng_decoder_error(std::move(reader).error());
    decoded.width = (*reader)->width();
    decoded.height = (*reader)->height();
    decoded.animated = true;
    decoded.frames = std::make_unique<OffsetCheckFrames>(std::move(reader).value(), decoded.width, decoded.height);
    return decoded;
  }

  TAVU_TRY_ASSIGN(auto image, raster::png::read(bytes, limits));
  DecodedImage still = single_frame_image(std::move(image));
  still.exif = std::move(decoded.exif);
  return still;
}

}  // namespace vostrane::png
