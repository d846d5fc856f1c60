// The frame size an HEVC image codes, read from the sequence parameter set its hvcC property carries. libheif's
// HEVC decoder allocates the frame that parameter set describes, whatever the image's ispe declares: a 33 KB
// file declaring 64x64 over a 12000x12000 frame costs a gigabyte before anything can look at the result.
#pragma once

#include <optional>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/types.hpp"

namespace vostrane::heif {

// The picture size (without the padding its conformance window crops) of the first sequence parameter set in
// the body of an hvcC box; none when it has none or it cannot be read.
[[nodiscard]] std::optional<tavu_shared::types::Size> hevc_frame_size(tavu_shared::ByteView hvcc);

}  // namespace vostrane::heif
