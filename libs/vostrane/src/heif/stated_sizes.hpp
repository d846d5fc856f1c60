// The sizes a HEIF file states beyond its primary image's ispe, which libheif allocates before anything can
// look at what it decoded: the canvas of a grid of tiles or of an overlay (iovl) of images, which libheif
// allocates and fills before it decodes a single tile, and the frame an image's HEVC data codes. A few
// hundred bytes stating a 32767x32767 canvas over a 64x48 header cost gigabytes and half a minute. These are
// read from the file's boxes here, following grids, overlays and identities (iden) to the images they are
// made of, and held against the limits before libheif decodes anything. This is the fast first refusal, in the
// app's process; what the walk reads differently from libheif is bounded by the cap of the decoder program
// libheif runs in (decoder_process.hpp), which follows the size found here.
#pragma once

#include <optional>

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"

namespace vostrane::heif {

// Every canvas and coded frame libheif decodes for the primary image of `file` and for its alpha image must
// fit `limits` as 8-bit RGBA, and what it holds at once for the primary image (a canvas and the tiles being
// decoded into it) too; the first that does not is the error. Gives the size the primary image decodes to at
// most (its own rotation applied), none when the boxes cannot be followed (libheif then reports what is wrong
// with them).
[[nodiscard]] tavu_shared::Result<std::optional<tavu_shared::types::Size>> check_stated_sizes(
    tavu_shared::ByteView file, const raster::Limits& limits);

}  // namespace vostrane::heif
