// JPEG output through mozjpeg's libjpeg interface. Library calls run inside raster::mozjpeg::guarded, whose
// setjmp catches the library's fatal errors; nothing with a destructor lives in the frames such a jump
// leaves, so the owners in compress_rgb release the compressor and the buffers on every path.
#include "vostrane/jpeg/encoder.hpp"

#include <algorithm>
#include <array>

#include "jpeg/compress.hpp"
#include "raster/codecs/mozjpeg_support.hpp"
#include "raster/convert.hpp"
#include "vostrane/exif.hpp"

namespace vostrane::jpeg {
namespace {

static_assert(JPEG_LIB_VERSION == 62, "the encoder speaks libjpeg's version 62 interface");

// A marker segment's 16-bit length counts itself, so its payload holds at most 65533 bytes; six of them are
// the "Exif\0\0" header.
constexpr std::size_t kMaxExifBytes = 65527;
constexpr std::array<std::uint8_t, 6> kExifHeader{'E', 'x', 'i', 'f', 0, 0};

constexpr std::size_t kRowGroup = 16;
constexpr std::uint64_t kMinBuffer = 4096;
constexpr std::uint64_t kMaxBuffer = 65536;

// The rewritten EXIF behind its APP1 header, or none when it cannot be rewritten or does not fit a segment.
std::optional<Bytes> exif_payload(ByteView exif, std::uint32_t width, std::uint32_t height) {
  std::optional<Bytes> rewritten = rewrite_exif(exif, width, height);
  if (!rewritten || rewritten->size() > kMaxExifBytes) return std::nullopt;
  Bytes payload(kExifHeader.begin(), kExifHeader.end());
  payload.insert(payload.end(), rewritten->begin(), rewritten->end());
  return payload;
}

// The frame as packed 8-bit RGB: every other layout goes through 8-bit RGBA and the white matte.
raster::Image to_rgb(raster::Image image) {
  if (image.layout() == raster::PixelLayout::Rgb8) return image;
  return rgba_to_rgb_on_white(image);
}

// mozjpeg's default tables always pass; a table that fails would make the sampling geometry meaningless.
const char* check_sampling(const jpeg_compress_struct& info) {
  bool h_one = false;
  bool v_one = false;
  for (int c = 0; c < info.num_components; ++c) {
    h_one = h_one || info.comp_info[c].h_samp_factor == 1;
    v_one = v_one || info.comp_info[c].v_samp_factor == 1;
  }
  if (!h_one) return "at least one h_samp_factor must be 1";
  if (!v_one) return "at least one v_samp_factor must be 1";
  return nullptr;
}

// Hands the rows over by pointer, up to kRowGroup at a time, passing again whatever the library did not take.
// Runs inside the guarded step: it holds nothing that needs destroying.
const char* write_rows(jpeg_compress_struct& info, std::span<const std::uint8_t> pixels) {
  if (info.raw_data_in || info.input_components <= 0 || info.image_width == 0) return "invalid input parameter";
  const std::size_t row_bytes = std::size_t{info.image_width} * static_cast<unsigned>(info.input_components);
  const std::size_t rows = pixels.size() / row_bytes;
  for (std::size_t first = 0; first < rows; first += kRowGroup) {
    const std::size_t count = std::min(kRowGroup, rows - first);
    std::array<JSAMPROW, kRowGroup> pointers{};
    // libjpeg takes non-const rows but only reads them.
    for (std::size_t i = 0; i < count; ++i) pointers[i] = const_cast<JSAMPROW>(&pixels[(first + i) * row_bytes]);
    for (std::size_t done = 0; done < count;) {
      const JDIMENSION accepted =
          jpeg_write_scanlines(&info, pointers.data() + done, static_cast<JDIMENSION>(count - done));
      if (accepted == 0) return "unexpected end of file";
      done += accepted;
    }
  }
  return nullptr;
}

}  // namespace

raster::Image rgba_to_rgb_on_white(const raster::Image& image) {
  if (image.layout() != raster::PixelLayout::Rgba8) return rgba_to_rgb_on_white(raster::to_rgba8(image));
  const raster::Image& rgba = image;
  // Smaller than the RGBA image that already exists, so no limit can refuse it.
  auto rgb = raster::Image::create(rgba.width(), rgba.height(), raster::PixelLayout::Rgb8, raster::Limits::none());
  const std::span<const std::uint8_t> in = rgba.u8();
  const std::span<std::uint8_t> out = rgb->u8();
  for (std::size_t p = 0, n = rgba.pixel_count(); p < n; ++p) {
    const unsigned alpha = in[p * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      out[p * 3 + c] = static_cast<std::uint8_t>(255u - (255u - in[p * 4 + c]) * alpha / 255u);
    }
  }
  return std::move(rgb).value();
}

std::size_t destination_buffer_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t eighth = std::uint64_t{width} * height / 8;
  const std::uint64_t pages = (eighth + kMinBuffer - 1) / kMinBuffer * kMinBuffer;
  return static_cast<std::size_t>(std::clamp(pages, kMinBuffer, kMaxBuffer));
}

Result<Bytes> compress_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                           int quality, const std::optional<Bytes>& app1, std::size_t buffer_size) {
  Bytes out;
  raster::mozjpeg::Destination destination(out, buffer_size);
  raster::mozjpeg::Compressor compressor(raster::mozjpeg::ignore_message);
  if (!compressor.create()) return Error(kUnwindPanic);
  jpeg_compress_struct& info = compressor.info();

  const char* failure = nullptr;
  const bool completed = raster::mozjpeg::guarded(compressor.err(), [&] {
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.image_width = width;
    info.image_height = height;
    // Everything else (4:2:0, progressive scans, trellis quantisation, optimised Huffman tables) is the
    // default profile's choice.
    jpeg_set_quality(&info, quality, FALSE);
    if ((failure = check_sampling(info)) != nullptr) return;
    info.dest = destination.manager();
    jpeg_start_compress(&info, TRUE);
    if (app1) jpeg_write_marker(&info, JPEG_APP0 + 1, app1->data(), static_cast<unsigned>(app1->size()));
    if ((failure = write_rows(info, rgb)) != nullptr) return;
    jpeg_finish_compress(&info);
  });
  if (!completed) return Error(kUnwindPanic);
  if (failure != nullptr) return Error(failure);
  return out;
}

Result<Bytes> JpegEncoder::encode(DecodedImage image, const OptimizeOptions& options,
                                  const raster::Limits& /*limits*/) const {
  TAVU_TRY_ASSIGN(FirstFrameWithExif first, first_frame_with_exif(std::move(image)));
  std::optional<Bytes> app1;
  if (options.preserve_metadata.value_or(true) && first.exif) {
    app1 = exif_payload(*first.exif, first.width, first.height);
  }
  const raster::Image rgb = to_rgb(std::move(first.image));
  return compress_rgb(rgb.u8(), rgb.width(), rgb.height(), options.quality, app1,
                      destination_buffer_size(rgb.width(), rgb.height()));
}

}  // namespace vostrane::jpeg
