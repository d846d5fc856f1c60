// The image library's single entry point: the bytes of an image file in, the bytes of an image file in
// the requested format out, resized by the size rule and with the quality mapped onto the codec's scale.
#pragma once

#include <optional>
#include <stop_token>
#include <string_view>

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"
#include "vostrane/memory.hpp"

namespace vostrane {

struct OptimizedImage {
  tavu_shared::Bytes data;
  tavu_shared::types::Size source_size;  // the input's canvas as shown (turned as its orientation says)
  tavu_shared::types::Size output_size;  // what the encoder was given
  tavu_shared::types::ImageFormat format;
};

// `label` only names the call in log records (the caller passes the output's store id). `limits` is what
// the decoder, the resize step and the encoder may allocate for this one image (vostrane/memory.hpp has the
// whole rule); with a `budget`, the encoding waits for its estimated share of the memory it shares with
// other jobs. The codec libraries' own thread teams stay on the calling thread. Running out of memory fails
// the call ("out of memory while ..."); it never ends the process. A `stop` ends the decoder program a HEIC
// is read in, and the call fails.
[[nodiscard]] tavu_shared::Result<OptimizedImage> optimize_buffer(
    tavu_shared::ByteView input, tavu_shared::types::ImageFormat target,
    const std::optional<tavu_shared::types::OptimizeOptions>& options, std::string_view label,
    const raster::Limits& limits = raster::Limits{}, MemoryBudget* budget = nullptr, std::stop_token stop = {});

// The options an encoder receives: quality mapped through the target's curve, lossless resolved.
[[nodiscard]] tavu_shared::types::OptimizeOptions prepare_encoder_options(
    tavu_shared::types::ImageFormat target, const tavu_shared::types::OptimizeOptions& options);

}  // namespace vostrane
