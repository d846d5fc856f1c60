// The images HEIF derives from others: a grid of tiles, an overlay (iovl) of images on a canvas, an identity
// (iden) of another image. libheif allocates and fills the canvas a grid or overlay states before it decodes
// a single tile, whatever the image's own ispe says: a few hundred bytes stating a 32767x32767 canvas cost
// gigabytes and minutes. The canvases are read from the file's boxes here and held against the limits before
// libheif decodes anything.
#pragma once

#include <optional>

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"

namespace vostrane::heif {

// Every canvas libheif composes to decode the primary image of `file` (a grid's tiles or an overlay's images
// may be derived images themselves) and its alpha image must fit `limits` as 8-bit RGBA, each alone and all
// together; the first that does not is the error. Gives the size the primary image is composed at (its own
// rotation applied) when it is a derived image, none when it is a coded image or the boxes cannot be followed
// (libheif then reports what is wrong with them).
[[nodiscard]] tavu_shared::Result<std::optional<tavu_shared::types::Size>> check_derived_images(
    tavu_shared::ByteView file, const raster::Limits& limits);

}  // namespace vostrane::heif
