// HEIC input: the primary image of the file, decoded by libheif (transformations such as irot applied) into
// one 8-bit RGBA frame, with the file's Exif block. libheif reads the file in the HEIF decoder program, a
// process of its own capped in memory and time (src/heif/decoder_process.hpp); the container walk refuses
// first, in this process, what states more than the limits allow.
#pragma once

#include <chrono>
#include <stop_token>

#include "vostrane/codec_interface.hpp"

namespace vostrane::heif {

// How a read runs: a stop ends the decoder program at once; so does the time limit, which is also the
// processor time the program may use.
struct DecoderProcessOptions {
  std::stop_token stop;
  std::chrono::seconds time_limit{60};
};

// The size the primary image decodes to, read without decoding any pixel; the limit error when its RGBA
// pixels would exceed `limits`, libheif's error when the file cannot be parsed.
[[nodiscard]] Result<tavu_shared::types::Size> read_header_size(ByteView bytes, const raster::Limits& limits,
                                                                const DecoderProcessOptions& options = {});

// An image whose RGBA pixels would exceed `limits` is refused before any pixel is decoded.
class HeifDecoder final : public FormatDecoder {
 public:
  HeifDecoder() = default;
  explicit HeifDecoder(DecoderProcessOptions options) : options_(std::move(options)) {}
  [[nodiscard]] std::string name() const override { return "HeifDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;

 private:
  DecoderProcessOptions options_;
};

}  // namespace vostrane::heif
