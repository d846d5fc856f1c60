/*
 * Opens GIF bytes as a raster animation reader under the limits and wraps it as an animated image.
 */
#include "vostrane/gif/decoder.hpp"

#include "raster/codecs/gif.hpp"

namespace vostrane::gif {

Result<DecodedImage> GifDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  TAVU_TRY_ASSIGN(auto reader, raster::gif::AnimationReader::open(bytes, limits));
  return animated_image(std::move(reader));
}

}  // namespace vostrane::gif
