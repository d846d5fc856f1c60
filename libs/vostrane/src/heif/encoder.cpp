/*
 * Encodes the first frame of a decoded image as a HEVC-coded HEIF file and returns its bytes. The
 * frame's EXIF is rewritten for the frame's size, and the pixels are converted to 8-bit RGB or
 * RGBA and copied into a heif_image. A libheif context and HEVC encoder are then set up for
 * lossless or lossy coding. The image is encoded into the context, which yields a handle that the
 * EXIF is attached to, and the context is finally written through a callback that appends every
 * chunk to one byte vector.
 */
#include "vostrane/heif/encoder.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <map>

#include "heif/heif_support.hpp"
#include "logging/log.hpp"
#include "raster/convert.hpp"
#include "vostrane/exif.hpp"

namespace vostrane::heif {

namespace {

constexpr std::string_view kLogTarget = "vostrane::heif::encoder";

// A heif_image holding the pixels in one interleaved 8-bit RGB or RGBA plane.
Result<ImagePtr> make_image(const raster::Image& pixels, std::uint32_t width, std::uint32_t height) {
  // Only Rgba8 selects the four-byte layout; any other layout that to_rgb8_or_rgba8 returns is
  // copied as three-byte RGB.
  const bool alpha = pixels.layout() == raster::PixelLayout::Rgba8;
  const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
  heif_image* raw = nullptr;
  TAVU_TRY(check(
      heif_image_create(static_cast<int>(width), static_cast<int>(height), heif_colorspace_RGB, chroma, &raw)));
  ImagePtr image(raw);
  TAVU_TRY(check(heif_image_add_plane(image.get(), heif_channel_interleaved, static_cast<int>(width),
                                      static_cast<int>(height), 8)));
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  // heif_image_get_plane gives nullptr when the plane does not exist, and writing through it would
  // crash.
  if (plane == nullptr) return Error("interleaved plane is missing");
  const std::size_t pixel_bytes = alpha ? 4 : 3;
  const std::size_t row_bytes = pixel_bytes * pixels.width();
  const int plane_height = heif_image_get_height(image.get(), heif_channel_interleaved);
  const int plane_width = heif_image_get_width(image.get(), heif_channel_interleaved);
  // Each row copies the smaller of the plane's row and the source row, placed at y times stride
  // because the plane may pad its rows. For example, 100 RGB pixels give row_bytes 300, while the
  // stride can be larger.
  const std::size_t copy_bytes = pixel_bytes * static_cast<std::size_t>(std::max(plane_width, 0));
  const auto source = pixels.u8();
  // Stops at the smaller of the plane's height and the source's height, so neither buffer is read
  // or written past its last row.
  for (std::size_t y = 0; y < static_cast<std::size_t>(std::max(plane_height, 0)) && y < pixels.height(); ++y) {
    std::memcpy(plane + y * static_cast<std::size_t>(stride), source.data() + y * row_bytes,
                std::min(copy_bytes, row_bytes));
  }
  return image;
}

// The encoder's parameters by name; refuses a parameter of a type we would not know how to set.
Result<std::map<std::string, heif_encoder_parameter_type>> parameter_types(heif_encoder* encoder) {
  std::map<std::string, heif_encoder_parameter_type> types;
  // The list ends at a null entry, and a null list gives an empty map.
  for (const heif_encoder_parameter* const* p = heif_encoder_list_parameters(encoder); p && *p; ++p) {
    const heif_encoder_parameter_type type = heif_encoder_parameter_get_type(*p);
    if (type != heif_encoder_parameter_type_integer && type != heif_encoder_parameter_type_boolean &&
        type != heif_encoder_parameter_type_string) {
      // Through heif_support's tables this prints as EncoderPluginError(UnsupportedParameter) with
      // the type's number.
      return to_error(HeifError{8, 2005, fmt::format("{} is unknown type of parameter", static_cast<int>(type))});
    }
    types.emplace(heif_encoder_parameter_get_name(*p), type);
  }
  return types;
}

// x265 with libheif's defaults codes YCbCr 4:2:0, which loses colour even when asked to be lossless. Coding
// the RGB planes themselves at full resolution (identity matrix, 4:4:4) gives back the pixels.
tavu_shared::Status prepare_lossless(heif_encoder* encoder, heif_image* image,
                        const std::map<std::string, heif_encoder_parameter_type>& parameters) {
  // The chroma parameter is only set when the encoder declares it as a string; an encoder without
  // it keeps its own chroma.
  if (const auto chroma = parameters.find("chroma");
      chroma != parameters.end() && chroma->second == heif_encoder_parameter_type_string) {
    TAVU_TRY(check(heif_encoder_set_parameter_string(encoder, "chroma", "444")));
  }
  NclxPtr nclx(heif_nclx_color_profile_alloc());
  if (!nclx) return to_error(HeifError{6, 0, "can not allocate a colour profile"});
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  // The RGB_GBR matrix with full range codes the RGB samples unchanged, with no conversion to
  // YCbCr.
  nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
  nclx->full_range_flag = 1;
  return check(heif_image_set_nclx_color_profile(image, nclx.get()));
}

struct Output {
  Bytes bytes;
};

// Passed as the libheif writer's callback; userdata is the Output handed to heif_context_write.
// Chunks are appended in the order they arrive, and the callback always reports success.
heif_error write_to_output(heif_context* /*context*/, const void* data, size_t size, void* userdata) {
  auto* output = static_cast<Output*>(userdata);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  output->bytes.insert(output->bytes.end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

}  // namespace

Result<Bytes> HeifEncoder::encode(DecodedImage decoded, const OptimizeOptions& options,
                                  const raster::Limits& /*limits*/) const {
  TAVU_TRY_ASSIGN(FirstFrameWithExif first, first_frame_with_exif(std::move(decoded)));
  std::optional<Bytes> exif;
  // Metadata is kept unless preserve_metadata is explicitly false.
  if (options.preserve_metadata.value_or(true) && first.exif) exif = rewrite_exif(*first.exif, first.width, first.height);

  const raster::Image pixels = raster::to_rgb8_or_rgba8(std::move(first.image));
  // make_image casts the sizes to int, so anything above INT32_MAX (for example 3000000000) would
  // turn negative.
  constexpr auto kMaxSize = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (first.width > kMaxSize || first.height > kMaxSize) {
    return to_error(HeifError{5, 101, "width or height is greater than MAX_IMAGE_SIZE"});
  }
  TAVU_TRY_ASSIGN(const ImagePtr image, make_image(pixels, first.width, first.height));

  // Declared before the context and encoder, so it is destroyed after them: locals are destroyed
  // in reverse order.
  const HeifInit init;
  TAVU_TRY(init.status());
  TAVU_TRY_ASSIGN(const ContextPtr context, make_context());
  heif_encoder* raw_encoder = nullptr;
  TAVU_TRY(check(heif_context_get_encoder_for_format(nullptr, heif_compression_HEVC, &raw_encoder)));
  const EncoderPtr encoder(raw_encoder);
  // Read before any setting, so an encoder with a parameter of an unhandled type fails before
  // anything is coded.
  TAVU_TRY_ASSIGN(const auto parameters, parameter_types(encoder.get()));

  // Lossy coding is the default, and options.quality is used only on that path.
  if (options.lossless.value_or(false)) {
    TAVU_TRY(check(heif_encoder_set_lossless(encoder.get(), 1)));
    TAVU_TRY(prepare_lossless(encoder.get(), image.get(), parameters));
  } else {
    TAVU_TRY(check(heif_encoder_set_lossless(encoder.get(), 0)));
    TAVU_TRY(check(heif_encoder_set_lossy_quality(encoder.get(), options.quality)));
  }

  heif_image_handle* raw_handle = nullptr;
  TAVU_TRY(check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &raw_handle)));
  const HandlePtr handle(raw_handle);

  if (exif) {
    // Metadata never costs the user the image: a block libheif refuses is left out.
    const auto added = exif->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
                           ? tavu_shared::Status(Error("the block is too large"))
                           : check(heif_context_add_exif_metadata(context.get(), handle.get(), exif->data(),
                                                                  static_cast<int>(exif->size())));
    if (!added.ok()) logging::warn(kLogTarget, "EXIF left out: {}", added.error().message());
  }

  // The value-initialisation zeroes every field that is not set below.
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = write_to_output;
  Output output;
  TAVU_TRY(check(heif_context_write(context.get(), &writer, &output)));
  return std::move(output.bytes);
}

}  // namespace vostrane::heif
