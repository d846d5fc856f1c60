#include "vostrane/webp/decoder.hpp"

#include <fmt/format.h>
#include <webp/decode.h>

#include <cstring>

#include "raster/codecs/webp.hpp"
#include "vostrane/exif.hpp"

namespace vostrane::webp {

namespace {

constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;

bool has_tag(ByteView bytes, std::size_t offset, const char (&tag)[5]) {
  return bytes.size() >= offset + 4 && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

std::uint32_t read_le32(ByteView bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
         std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated data";
  }
  return "unknown error";
}

Error webp_error(VP8StatusCode status) { return Error(fmt::format("WebP decoding failed: {}", status_text(status))); }

struct DecoderConfigOwner {
  WebPDecoderConfig config;
  DecoderConfigOwner() = default;
  DecoderConfigOwner(const DecoderConfigOwner&) = delete;
  DecoderConfigOwner& operator=(const DecoderConfigOwner&) = delete;
  ~DecoderConfigOwner() { WebPFreeDecBuffer(&config.output); }
};

Result<raster::Image> decode_still(ByteView bytes, const WebPBitstreamFeatures& features) {
  const auto layout = features.has_alpha ? raster::PixelLayout::Rgba8 : raster::PixelLayout::Rgb8;
  TAVU_TRY_ASSIGN(auto image, raster::Image::create(static_cast<std::uint32_t>(features.width),
                                                     static_cast<std::uint32_t>(features.height), layout));
  DecoderConfigOwner owner;
  if (!WebPInitDecoderConfig(&owner.config)) return Error("Can not initialise the WebP decoder");
  auto& output = owner.config.output;
  output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  output.is_external_memory = 1;
  output.u.RGBA.rgba = image.u8().data();
  output.u.RGBA.size = image.u8().size();
  // WebP dimensions are at most 16383, so a row always fits in an int.
  output.u.RGBA.stride = static_cast<int>(image.row_samples());
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &owner.config);
  if (status != VP8_STATUS_OK) return webp_error(status);
  return image;
}

}  // namespace

std::optional<ByteView> find_exif_chunk(ByteView bytes) {
  if (bytes.size() < 20 || !has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "WEBP")) return std::nullopt;
  std::size_t offset = kRiffHeaderSize;
  // Sizes are compared against what remains, so no sum can overflow.
  while (bytes.size() - offset >= kChunkHeaderSize) {
    const std::size_t size = read_le32(bytes, offset + 4);
    const std::size_t data_offset = offset + kChunkHeaderSize;
    if (size > bytes.size() - data_offset) return std::nullopt;
    if (has_tag(bytes, offset, "EXIF")) return bytes.subspan(data_offset, size);
    const std::size_t padded = size + (size & 1u);
    if (padded > bytes.size() - data_offset) return std::nullopt;
    offset = data_offset + padded;
  }
  return std::nullopt;
}

Result<DecodedImage> WebpDecoder::decode(ByteView bytes) const {
  std::optional<Bytes> exif;
  if (const auto chunk = find_exif_chunk(bytes)) exif = normalize_exif(*chunk);

  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return webp_error(status);
  if (features.width <= 0 || features.height <= 0) return webp_error(VP8_STATUS_BITSTREAM_ERROR);

  DecodedImage decoded;
  decoded.exif = std::move(exif);
  decoded.loop_count = 0;  // the file's own loop count is not carried over
  if (features.has_animation) {
    TAVU_TRY_ASSIGN(auto reader, raster::webp::AnimationReader::open(bytes));
    decoded.width = reader->canvas_width();
    decoded.height = reader->canvas_height();
    decoded.animated = true;
    decoded.frames = std::make_unique<OffsetCheckFrames>(std::move(reader), decoded.width, decoded.height);
    return decoded;
  }

  TAVU_TRY_ASSIGN(auto image, decode_still(bytes, features));
  decoded.width = image.width();
  decoded.height = image.height();
  decoded.animated = false;
  std::vector<Result<ImageFrame>> frames;
  frames.emplace_back(ImageFrame{std::move(image), 0, 1});
  decoded.frames = std::make_unique<VectorFrames>(std::move(frames));
  return decoded;
}

}  // namespace vostrane::webp
