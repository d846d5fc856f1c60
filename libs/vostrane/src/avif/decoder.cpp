#include "vostrane/avif/decoder.hpp"

#include <algorithm>

#include "avif/avif_error.hpp"
#include "avif/declared_sizes.hpp"
#include "tavu_shared/checked.hpp"
#include "vostrane/delay.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/rgba_frame.hpp"

namespace vostrane::avif {

namespace {

// The images of a parsed AVIF, each decoded only when asked for. Owns the libavif decoder, which reads the
// input in place.
class AvifFrames final : public FrameSequence {
 public:
  AvifFrames(DecoderPtr decoder, const raster::Limits& limits) : decoder_(std::move(decoder)), limits_(limits) {}

  std::optional<Result<ImageFrame>> next() override {
    if (done_) return std::nullopt;
    auto frame = decode_next();
    if (!frame || !frame->ok()) done_ = true;
    return frame;
  }

  [[nodiscard]] SizeHint size_hint() const override {
    if (done_) return {0, 0};
    const int remaining = decoder_->imageCount - decoder_->imageIndex - 1;
    return {0, static_cast<std::size_t>(std::max(remaining, 0))};
  }

 private:
  std::optional<Result<ImageFrame>> decode_next() {
    const avifResult result = avifDecoderNextImage(decoder_.get());
    if (result == AVIF_RESULT_NO_IMAGES_REMAINING) return std::nullopt;
    if (auto decoded = check(result, decoder_->diag); !decoded.ok()) {
      return Result<ImageFrame>(std::move(decoded).error());
    }

    const avifImage* image = decoder_->image;
    // The AV1 data may declare another size than the container did; what is about to be allocated counts.
    auto planned = raster::check_limits(limits_, image->width, image->height, raster::PixelLayout::Rgba8);
    if (!planned.ok()) return Result<ImageFrame>(std::move(planned).error());
    const std::uint64_t buffer_bytes = *planned;

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.depth = 8;
    // libyuv's conversion rounds differently from libavif's own; every reader of ours gets libavif's.
    rgb.avoidLibYUV = AVIF_TRUE;
    // Depth 8 and the default RGBA format: 4 bytes a pixel, as the limit check counted.
    const std::uint64_t row_bytes = std::uint64_t{avifRGBImagePixelSize(&rgb)} * image->width;
    if (row_bytes > UINT32_MAX) return Result<ImageFrame>(Error("AVIF image row is too wide"));
    Bytes buffer(static_cast<std::size_t>(buffer_bytes));
    rgb.pixels = buffer.data();
    rgb.rowBytes = static_cast<std::uint32_t>(row_bytes);
    if (auto converted = check(avifImageYUVToRGB(image, &rgb)); !converted.ok()) {
      return Result<ImageFrame>(std::move(converted).error());
    }

    const raster::Delay delay =
        delay_from_units(decoder_->imageTiming.durationInTimescales, decoder_->imageTiming.timescale);
    return rgba_buffer_to_image(std::move(buffer), image->width, image->height, delay.numerator, delay.denominator);
  }

  DecoderPtr decoder_;
  raster::Limits limits_;
  bool done_ = false;
};

// Our limits in libavif's terms, never above its own: it then refuses an oversized AV1 frame, and a frame it
// would scale up beyond them, where it would otherwise allocate first (and abort when that fails). Handed
// over after parsing, so that the image's own size meets our limit error first.
void hand_over_limits(avifDecoder& decoder, const raster::Limits& limits) {
  std::uint64_t pixels = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;
  if (limits.max_alloc) {
    pixels = std::min<std::uint64_t>(pixels, *limits.max_alloc / raster::bytes_per_pixel(raster::PixelLayout::Rgba8));
  }
  std::uint32_t dimension = AVIF_DEFAULT_IMAGE_DIMENSION_LIMIT;
  if (limits.max_width && limits.max_height) {
    pixels = std::min(pixels, std::uint64_t{*limits.max_width} * *limits.max_height);
    dimension = std::min(dimension, std::max(*limits.max_width, *limits.max_height));
  }
  decoder.imageSizeLimit = static_cast<std::uint32_t>(std::max<std::uint64_t>(pixels, 1));
  decoder.imageDimensionLimit = std::max<std::uint32_t>(dimension, 1);
}

// libavif 0.11 reports the container's rotation and mirroring without applying them. The rotation (`irot`,
// quarter turns anticlockwise) comes first, the mirroring (`imir`) of the turned picture after it. The
// EXIF block's own orientation is not the one a viewer of AVIF follows.
raster::Orientation container_orientation(const avifImage& image) {
  using enum raster::Orientation;
  const unsigned turns = (image.transformFlags & AVIF_TRANSFORM_IROT) != 0 ? image.irot.angle % 4u : 0u;
  static constexpr raster::Orientation kTurned[4] = {Identity, Rotate90Anticlockwise, Rotate180, Rotate90Clockwise};
  if ((image.transformFlags & AVIF_TRANSFORM_IMIR) == 0) return kTurned[turns];
  // Mode 1 exchanges left and right, mode 0 top and bottom.
  static constexpr raster::Orientation kLeftRight[4] = {MirrorHorizontal, Transverse, MirrorVertical, Transpose};
  static constexpr raster::Orientation kTopBottom[4] = {MirrorVertical, Transpose, MirrorHorizontal, Transverse};
  return image.imir.mode == 1 ? kLeftRight[turns] : kTopBottom[turns];
}

// What dav1d holds while it decodes a sequence, beside the RGBA frame handed out: the pictures later frames
// refer to, at most eight, each the frame's YUV samples and some 0.25 bytes a pixel of padding and
// side data. Peaks measured frame by frame on sequences of 1000x1000, 2000x2000 and 4000x4000 grow by 1.75
// bytes a pixel of 8-bit 4:2:0 (6.1 of 10-bit 4:4:4) for each of the first eight frames pulled, and not
// after. An alpha sequence is decoded by a second decoder that holds its own grey pictures.
std::uint64_t sequence_decoding_bytes(const avifDecoder& decoder) {
  constexpr std::uint64_t kReferencePictures = 8;
  const avifImage& image = *decoder.image;
  const std::uint64_t sample_bytes = image.depth > 8 ? 2 : 1;
  // Samples a pixel, in quarters: luma and the two chroma planes as subsampled.
  std::uint64_t quarters = 4;
  switch (image.yuvFormat) {
    case AVIF_PIXEL_FORMAT_YUV444: quarters = 12; break;
    case AVIF_PIXEL_FORMAT_YUV422: quarters = 8; break;
    case AVIF_PIXEL_FORMAT_YUV420: quarters = 6; break;
    default: break;  // grey
  }
  std::uint64_t picture_quarters = quarters * sample_bytes + 1;
  if (decoder.alphaPresent) picture_quarters += 4 * sample_bytes + 1;
  const std::uint64_t pictures = std::min<std::uint64_t>(static_cast<std::uint64_t>(decoder.imageCount),
                                                         kReferencePictures);
  return tavu_shared::checked_product(image.width, image.height, picture_quarters, pictures).value_or(UINT64_MAX) / 4;
}

// A decoder that has parsed the container of `bytes`, which it reads in place; no image is decoded yet.
Result<DecoderPtr> parse(ByteView bytes) {
  DecoderPtr decoder(avifDecoderCreate());
  if (!decoder) return to_error(avif_result_to_error(AVIF_RESULT_OUT_OF_MEMORY));
  // Older encoders wrote no pixi property, and other readers open such files; libavif's other strict
  // checks stay.
  decoder->strictFlags &= ~static_cast<avifStrictFlags>(AVIF_STRICT_PIXI_REQUIRED);
  TAVU_TRY(check(avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size())));
  TAVU_TRY(check(avifDecoderParse(decoder.get()), decoder->diag));
  return decoder;
}

// As `parse`, refusing a canvas beyond `limits` before any image is decoded, and a sequence whose frame
// and the pictures dav1d keeps for it would not fit together.
Result<DecoderPtr> parse_within(ByteView bytes, const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(DecoderPtr decoder, parse(bytes));
  const avifImage* image = decoder->image;
  // libavif's own size cap lies above ours: refuse here, before any image is decoded.
  TAVU_TRY_ASSIGN(const std::uint64_t frame_bytes,
                  raster::check_limits(limits, image->width, image->height, raster::PixelLayout::Rgba8));
  TAVU_TRY(check_declared_sizes(bytes));
  if (decoder->imageCount > 1) {
    const auto held = tavu_shared::checked_add(frame_bytes, sequence_decoding_bytes(*decoder));
    TAVU_TRY(raster::check_alloc(limits, held.value_or(UINT64_MAX)));
  }
  return decoder;
}

}  // namespace

Result<ImageHeader> read_header(ByteView bytes, const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(const DecoderPtr decoder, parse_within(bytes, limits));
  const avifImage& image = *decoder->image;
  ImageHeader header{{image.width, image.height}, container_orientation(image)};
  if (decoder->imageCount > 1) {
    header.frame_count = static_cast<std::uint64_t>(decoder->imageCount);
    header.decoding_bytes = sequence_decoding_bytes(*decoder);
  }
  return header;
}

raster::Orientation AvifDecoder::read_orientation(ByteView bytes) const {
  const auto decoder = parse(bytes);
  return decoder.ok() ? container_orientation(*(*decoder)->image) : raster::Orientation::Identity;
}

Result<DecodedImage> AvifDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  TAVU_TRY_ASSIGN(DecoderPtr decoder, parse_within(bytes, limits));
  const avifImage* image = decoder->image;
  // From here on libavif reads the limits when it decodes: its AV1 decoder and its scaling of frames.
  hand_over_limits(*decoder, limits);

  DecodedImage decoded;
  if (image->exif.size > 0) decoded.exif = normalize_exif(ByteView(image->exif.data, image->exif.size));
  decoded.width = image->width;
  decoded.height = image->height;
  decoded.orientation = container_orientation(*image);
  // libavif 0.11 does not report how often a sequence repeats: it plays forever.
  decoded.loop_count = 0;
  decoded.animated = decoder->imageCount > 1;
  decoded.frames = std::make_unique<AvifFrames>(std::move(decoder), limits);
  return decoded;
}

}  // namespace vostrane::avif
