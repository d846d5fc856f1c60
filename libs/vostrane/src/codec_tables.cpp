// The decoder and encoder tables: which codec serves which format. Formats without a codec of their own
// go through the generic codec.
#include "vostrane/codec_tables.hpp"

#include <fmt/format.h>

#include "vostrane/generic/codec.hpp"
#include "vostrane/png/decoder.hpp"
#include "vostrane/png/encoder.hpp"
#include "vostrane/gif/decoder.hpp"
#include "vostrane/gif/encoder.hpp"
#include "vostrane/jpeg/encoder.hpp"
#include "vostrane/webp/decoder.hpp"
#include "vostrane/webp/encoder.hpp"

namespace vostrane {
namespace {

// A codec of its own that this build does not have yet: it keeps its place in the tables and fails
// every call with a clear message.
class MissingDecoder final : public FormatDecoder {
 public:
  explicit MissingDecoder(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string name() const override { return name_; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView /*bytes*/, const raster::Limits& /*limits*/) const override {
    return Error(fmt::format("{} is not available in this build", name_));
  }

 private:
  std::string name_;
};

class MissingEncoder final : public FormatEncoder {
 public:
  explicit MissingEncoder(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string name() const override { return name_; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage /*image*/, const OptimizeOptions& /*options*/,
                                     const raster::Limits& /*limits*/) const override {
    return Error(fmt::format("{} is not available in this build", name_));
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<FormatDecoder> decoder_for(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return std::make_unique<png::PNGDecoder>();
    case ImageFormat::Gif: return std::make_unique<gif::GifDecoder>();
    case ImageFormat::WebP: return std::make_unique<webp::WebpDecoder>();
    case ImageFormat::Avif: return std::make_unique<MissingDecoder>("AvifDecoder");
    case ImageFormat::Heic: return std::make_unique<MissingDecoder>("HeifDecoder");
    case ImageFormat::Jxl: return std::make_unique<MissingDecoder>("JxlDecoder");
    default: return std::make_unique<generic::GenericDecoder>();
  }
}

std::unique_ptr<FormatEncoder> encoder_for(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return std::make_unique<png::PNGEncoder>();
    case ImageFormat::Jpeg: return std::make_unique<jpeg::JpegEncoder>();
    case ImageFormat::Gif: return std::make_unique<gif::GifEncoder>();
    case ImageFormat::WebP: return std::make_unique<webp::WebpEncoder>();
    case ImageFormat::Avif: return std::make_unique<MissingEncoder>("AvifEncoder");
    case ImageFormat::Heic: return std::make_unique<MissingEncoder>("HeifEncoder");
    case ImageFormat::Jxl: return std::make_unique<MissingEncoder>("JxlEncoder");
    default: return std::make_unique<generic::GenericEncoder>(format);
  }
}

}  // namespace vostrane
