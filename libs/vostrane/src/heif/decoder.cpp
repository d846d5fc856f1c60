#include "vostrane/heif/decoder.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "heif/decoder_process.hpp"
#include "heif/stated_sizes.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/rgba_frame.hpp"

namespace vostrane::heif {

using tavu_shared::types::Size;

namespace {

// The walk's canvas, where it found one, and libheif's handle size: the larger is what the image can be. The
// handle's size is the image's ispe (irot and clap applied); a grid or overlay is composed at the canvas its
// data states, and HEVC data decodes to the frame it codes, whatever the ispe says.
Size larger_of(Size handle, const std::optional<Size>& stated) {
  if (!stated) return handle;
  return Size{std::max(handle.width, stated->width), std::max(handle.height, stated->height)};
}

// An image whose RGBA pixels exceed the limits is refused before libheif decodes it.
tavu_shared::Status check_size(Size size, const raster::Limits& limits) {
  TAVU_TRY(raster::check_limits(limits, size.width, size.height, raster::PixelLayout::Rgba8));
  return tavu_shared::kOk;
}

}  // namespace

Result<Size> read_header_size(ByteView bytes, const raster::Limits& limits, const DecoderProcessOptions& options) {
  // The walk is the fast first refusal, in this process; libheif reads the file in the decoder program.
  TAVU_TRY_ASSIGN(const std::optional<Size> stated, check_stated_sizes(bytes, limits));
  TAVU_TRY_ASSIGN(const HeaderAnswer header, read_header_by_program(bytes, limits, options));
  const Size size = larger_of(header.size, stated);
  TAVU_TRY(check_size(size, limits));
  return size;
}

Result<DecodedImage> HeifDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  TAVU_TRY_ASSIGN(const std::optional<Size> stated, check_stated_sizes(bytes, limits));
  TAVU_TRY_ASSIGN(PixelsAnswer answer,
                  decode_by_program(
                      bytes, limits, stated,
                      [&](const HeaderAnswer& header) { return check_size(larger_of(header.size, stated), limits); },
                      options_));
  // A broken grid can decode to no pixels at all; there is no row to copy, nor an image to make of it.
  if (answer.width == 0 || answer.height == 0) {
    return Error(fmt::format("the decoded image is {}x{}: it has no pixels", answer.width, answer.height));
  }
  TAVU_TRY_ASSIGN(ImageFrame frame, rgba_buffer_to_image(std::move(answer.rgba), answer.width, answer.height, 0, 1));
  DecodedImage decoded = single_frame_image(std::move(frame.image));
  // libheif's block starts with the offset of its TIFF header.
  if (answer.header.exif) decoded.exif = normalize_exif(*answer.header.exif);
  return decoded;
}

}  // namespace vostrane::heif
