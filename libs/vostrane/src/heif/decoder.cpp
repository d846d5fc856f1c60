#include "vostrane/heif/decoder.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "heif/heif_support.hpp"
#include "heif/stated_sizes.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/rgba_frame.hpp"

namespace vostrane::heif {

using tavu_shared::types::Size;

namespace {

// The primary image's Exif block, normalised; none when there is none or it cannot be read.
std::optional<Bytes> read_exif(const heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return std::nullopt;
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size == 0) return std::nullopt;
  Bytes block(size);
  if (!check(heif_image_handle_get_metadata(handle, id, block.data())).ok()) return std::nullopt;
  return normalize_exif(block);  // skips the 4-byte offset libheif's block starts with
}

// libheif's sizes are ints; a negative one counts as 0.
std::uint32_t dimension(int value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

// The parsed file and its primary image, whose pixels are not decoded yet.
struct PrimaryImage {
  ContextPtr context;
  HandlePtr handle;
  Size size;  // what it decodes to at most: libheif applies irot and clap to the handle's size
};

// libheif's own size limit from ours, as a second line behind the check of the file's boxes. libheif 1.15
// takes one number for the width and the height alike (an ispe up to it, a grid's or overlay's canvas below
// it), which ours have only where both are set: a limit on bytes alone leaves libheif's default.
void hand_over_limits(heif_context& context, const raster::Limits& limits) {
  if (!limits.max_width || !limits.max_height) return;
  const std::uint64_t largest = std::max(*limits.max_width, *limits.max_height);
  constexpr std::uint64_t kLibheifDefault = 32768;
  heif_context_set_maximum_image_size_limit(&context, static_cast<int>(std::min(largest + 1, kLibheifDefault)));
}

Result<PrimaryImage> open_primary(ByteView bytes, const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(ContextPtr context, make_context());
  hand_over_limits(*context, limits);
  // The context reads the input in place; the input outlives it.
  TAVU_TRY(check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr)));
  heif_image_handle* raw_handle = nullptr;
  TAVU_TRY(check(heif_context_get_primary_image_handle(context.get(), &raw_handle)));
  HandlePtr handle(raw_handle);
  Size size{dimension(heif_image_handle_get_width(handle.get())), dimension(heif_image_handle_get_height(handle.get()))};
  // The handle's size is the image's ispe; a grid or overlay is composed at the canvas its data states, and
  // HEVC data decodes to the frame it codes, whatever the ispe says. The larger is what the image can be.
  TAVU_TRY_ASSIGN(const std::optional<Size> stated, check_stated_sizes(bytes, limits));
  if (stated) size = Size{std::max(size.width, stated->width), std::max(size.height, stated->height)};
  // libheif would allocate whatever the file declares (up to its own, larger, limits): refuse before it
  // decodes anything an image whose RGBA pixels alone exceed ours.
  TAVU_TRY(raster::check_limits(limits, size.width, size.height, raster::PixelLayout::Rgba8));
  return PrimaryImage{std::move(context), std::move(handle), size};
}

}  // namespace

Result<Size> read_header_size(ByteView bytes, const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(const PrimaryImage primary, open_primary(bytes, limits));
  return primary.size;
}

Result<DecodedImage> HeifDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  TAVU_TRY_ASSIGN(const PrimaryImage primary, open_primary(bytes, limits));
  const HandlePtr& handle = primary.handle;
  std::optional<Bytes> exif = read_exif(handle.get());

  const HeifInit init;
  TAVU_TRY(init.status());
  heif_image* raw_image = nullptr;
  TAVU_TRY(check(
      heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)));
  const ImagePtr image(raw_image);

  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr) return Error("can not get interleaved plane");
  const std::uint32_t width = dimension(heif_image_get_width(image.get(), heif_channel_interleaved));
  const std::uint32_t height = dimension(heif_image_get_height(image.get(), heif_channel_interleaved));
  // A broken grid can decode to no pixels at all; there is no row to copy, nor an image to make of it.
  if (width == 0 || height == 0) {
    return Error(fmt::format("the decoded image is {}x{}: it has no pixels", width, height));
  }
  // The decoded image may differ from the handle's declared size; check what is about to be copied too.
  TAVU_TRY_ASSIGN(const std::uint64_t buffer_bytes,
                  raster::check_limits(limits, width, height, raster::PixelLayout::Rgba8));
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (std::size_t{dimension(stride)} < row_bytes) return Error("can not get interleaved plane");
  Bytes buffer(static_cast<std::size_t>(buffer_bytes));
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(buffer.data() + y * row_bytes, plane + y * static_cast<std::size_t>(stride), row_bytes);
  }
  TAVU_TRY_ASSIGN(ImageFrame frame, rgba_buffer_to_image(std::move(buffer), width, height, 0, 1));

  DecodedImage decoded = single_frame_image(std::move(frame.image));
  decoded.exif = std::move(exif);
  return decoded;
}

}  // namespace vostrane::heif
