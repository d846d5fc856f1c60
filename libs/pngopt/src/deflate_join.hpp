// One zlib stream from DEFLATE streams compressed separately, so that the pieces of one large image can be
// compressed on several threads at once. Each piece loses the matches it could have found in the piece
// before it and starts a block of its own.
#pragma once

#include <vector>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace pngopt::detail {

// `pieces` are complete raw DEFLATE streams of consecutive parts of `data`, in order. Every piece but the
// last has its final-block flag cleared and is padded to a byte boundary with an empty stored block; the
// zlib header and the Adler-32 of `data` go around them. An error means a piece is not valid DEFLATE data.
[[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> join_deflate_pieces(
    const std::vector<tavu_shared::Bytes>& pieces, tavu_shared::ByteView data);

}  // namespace pngopt::detail
