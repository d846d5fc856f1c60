#include "vostrane/gif/decoder.hpp"

#include "raster/codecs/gif.hpp"

namespace vostrane::gif {

Result<DecodedImage> GifDecoder::decode(ByteView bytes) const {
  TAVU_TRY_ASSIGN(auto reader, raster::gif::AnimationReader::open(bytes));
  DecodedImage image;
  image.width = reader->width();
  image.height = reader->height();
  // The file's own repeat count is not carried over: a GIF output loops forever.
  image.loop_count = 0;
  image.animated = true;
  image.frames = std::make_unique<OffsetCheckFrames>(std::move(reader), image.width, image.height);
  return image;
}

}  // namespace vostrane::gif
