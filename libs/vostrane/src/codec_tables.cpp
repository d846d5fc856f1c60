// The decoder and encoder tables: which codec serves which format. Formats without a codec of their own
// go through the generic codec.
#include "vostrane/codec_tables.hpp"

#include "vostrane/avif/decoder.hpp"
#include "vostrane/avif/encoder.hpp"
#include "vostrane/generic/codec.hpp"
#include "vostrane/png/decoder.hpp"
#include "vostrane/png/encoder.hpp"
#include "vostrane/gif/decoder.hpp"
#include "vostrane/gif/encoder.hpp"
#include "vostrane/heif/decoder.hpp"
#include "vostrane/heif/encoder.hpp"
#include "vostrane/jpeg/encoder.hpp"
#include "vostrane/jxl/decoder.hpp"
#include "vostrane/jxl/encoder.hpp"
#include "vostrane/webp/decoder.hpp"
#include "vostrane/webp/encoder.hpp"

namespace vostrane {

// Each call builds a fresh decoder that the caller owns. Png, Gif, WebP, Avif, Heic and Jxl have
// decoders of their own. Any other format, Jpeg included, falls to the generic decoder.
std::unique_ptr<FormatDecoder> decoder_for(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return std::make_unique<png::PNGDecoder>();
    case ImageFormat::Gif: return std::make_unique<gif::GifDecoder>();
    case ImageFormat::WebP: return std::make_unique<webp::WebpDecoder>();
    case ImageFormat::Avif: return std::make_unique<avif::AvifDecoder>();
    case ImageFormat::Heic: return std::make_unique<heif::HeifDecoder>();
    case ImageFormat::Jxl: return std::make_unique<jxl::JxlDecoder>();
    // The generic decoder is constructed without the format, unlike the generic encoder below, so
    // every format routed here gets the same object.
    default: return std::make_unique<generic::GenericDecoder>();
  }
}

// The encoder table differs from the decoder table: Jpeg, which decodes through the generic codec,
// has an encoder of its own here. Any format not listed gets a generic encoder constructed with
// that format, so the one class writes each of them.
std::unique_ptr<FormatEncoder> encoder_for(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return std::make_unique<png::PNGEncoder>();
    case ImageFormat::Jpeg: return std::make_unique<jpeg::JpegEncoder>();
    case ImageFormat::Gif: return std::make_unique<gif::GifEncoder>();
    case ImageFormat::WebP: return std::make_unique<webp::WebpEncoder>();
    case ImageFormat::Avif: return std::make_unique<avif::AvifEncoder>();
    case ImageFormat::Heic: return std::make_unique<heif::HeifEncoder>();
    case ImageFormat::Jxl: return std::make_unique<jxl::JxlEncoder>();
    default: return std::make_unique<generic::GenericEncoder>(format);
  }
}

}  // namespace vostrane
