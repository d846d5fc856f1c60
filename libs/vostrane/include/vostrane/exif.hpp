// EXIF data as it travels from decoder to encoder: one block of raw bytes in TIFF layout. Decoders reduce
// what they find to that block; encoders rewrite it for the output size before they embed it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "raster/orient.hpp"
#include "tavu_shared/bytes.hpp"

namespace vostrane {

// The TIFF-layout part of an EXIF candidate, as a fresh copy: after an "Exif\0\0" prefix, a bare TIFF header,
// or a TIFF header behind four bytes (HEIF framing). None when the data is in none of these framings.
[[nodiscard]] std::optional<tavu_shared::Bytes> normalize_exif(tavu_shared::ByteView data);

// The normalised block with Orientation reset to 1 and the pixel-size tags of IFD0 and the Exif IFD set to
// width x height. None exactly when normalize_exif gives none; never grows or shrinks the block.
[[nodiscard]] std::optional<tavu_shared::Bytes> rewrite_exif(tavu_shared::ByteView data, std::uint32_t width,
                                                             std::uint32_t height);

// How the picture is to be shown, from IFD0's Orientation of a normalised block; as stored (Identity) when
// the tag is missing, not one SHORT, or outside 1 to 8.
[[nodiscard]] raster::Orientation exif_orientation(tavu_shared::ByteView block);

// The same for a decoder's optional block.
[[nodiscard]] raster::Orientation exif_orientation(const std::optional<tavu_shared::Bytes>& block);

struct ExifIfdPatch {
  bool found = false;  // IFD0 pass only: an Exif IFD pointer (LONG, count 1) was seen
  std::uint32_t exif_ifd_offset = 0;
};

// Patches the IFD at `offset` in place: IFD0's ImageWidth, ImageLength and Orientation, or, in the Exif IFD
// pass, PixelXDimension and PixelYDimension. Entries that do not lie wholly inside the block are skipped.
ExifIfdPatch patch_exif_ifd(std::span<std::uint8_t> block, std::uint32_t offset, bool big_endian,
                            std::uint32_t width, std::uint32_t height, bool exif_ifd_pass);

}  // namespace vostrane
