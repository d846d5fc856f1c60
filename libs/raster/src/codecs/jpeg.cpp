// JPEG codec on mozjpeg's libjpeg interface (prefixed build, see scripts/build-mozjpeg.sh).
// libjpeg reports fatal errors by calling error_exit, which must not return: ours longjmps back into
// `guarded`. Everything with a destructor lives in the caller of `guarded`, never in a frame the jump skips.
#include "raster/codecs/jpeg.hpp"

#include <algorithm>
#include <array>
#include <cstring>

// clang-format off: jerror.h needs jpeglib.h, which mozjpeg_support.hpp brings
#include "raster/codecs/mozjpeg_support.hpp"
#include <mozjpeg/jerror.h>
// clang-format on

#include <fmt/format.h>

#include "raster/convert.hpp"

namespace raster::jpeg {
namespace {

using tavu_shared::Bytes;
using tavu_shared::ByteView;

// Progressive files may hold any number of scans, each re-decoding the coefficients: a small file with a huge
// scan count would keep the decoder busy for hours. Real encoders write a dozen or so.
constexpr int kMaxScans = 1000;

// Rows handed to libjpeg per call.
constexpr unsigned kRowBatch = 16;

using mozjpeg::ErrorManager;
using mozjpeg::fail_with;
using mozjpeg::guarded;

void on_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  // libjpeg pads truncated data with grey and goes on; for us a truncated file is an error. Other corrupt-data
  // warnings (stray bytes between markers, a bad Huffman code) leave a usable image and are passed over.
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) mozjpeg::error_exit(cinfo);
  ++cinfo->err->num_warnings;
}

void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    fail_with(cinfo, "The JPEG file has too many scans");
  }
}

Error library_error(const ErrorManager& err) {
  return Error(err.message[0] != '\0' ? std::string(err.message) : std::string("JPEG library error"));
}

class Decompressor {
 public:
  Decompressor() {
    std::memset(&info_, 0, sizeof info_);
    std::memset(&progress_, 0, sizeof progress_);
    mozjpeg::init_error_manager(err_, on_emit_message);
    info_.err = &err_;
  }
  ~Decompressor() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Creates the decompressor and reads the header up to the first scan.
  Result<tavu_shared::Unit> open(ByteView bytes) {
    const bool ok = guarded(err_, [&] {
      jpeg_create_decompress(&info_);
      created_ = true;
      progress_.progress_monitor = on_progress;
      info_.progress = &progress_;
      jpeg_mem_src(&info_, bytes.data(), static_cast<unsigned long>(bytes.size()));
      jpeg_read_header(&info_, TRUE);
      multiple_scans_ = jpeg_has_multiple_scans(&info_) != FALSE;
    });
    if (!ok) return library_error(err_);
    return tavu_shared::kOk;
  }

  jpeg_decompress_struct& info() { return info_; }
  ErrorManager& err() { return err_; }
  [[nodiscard]] bool multiple_scans() const { return multiple_scans_; }

 private:
  ErrorManager err_;
  jpeg_progress_mgr progress_;
  jpeg_decompress_struct info_;
  bool created_ = false;
  bool multiple_scans_ = false;
};

// Adobe's applications store CMYK inverted (0 = full ink) and mark such files with an APP14 "Adobe" segment;
// files without it hold plain ink amounts. Either way the colour is the paper white scaled down by each ink.
void cmyk_to_rgb(const JSAMPLE* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (unsigned c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

// The memory the decoder needs besides the output rows: multi-scan files keep every coefficient of the image,
// in buffers rounded up to whole sampling units.
std::uint64_t working_memory(const jpeg_decompress_struct& info, bool multiple_scans) {
  if (!multiple_scans) return 0;
  std::uint64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(comp.h_samp_factor, 1));
    const std::uint64_t v = static_cast<std::uint64_t>(std::max(comp.v_samp_factor, 1));
    const std::uint64_t w = (std::uint64_t{comp.width_in_blocks} + h - 1) / h * h;
    const std::uint64_t rows = (std::uint64_t{comp.height_in_blocks} + v - 1) / v * v;
    bytes += w * rows * sizeof(JBLOCK);
  }
  return bytes;
}

// The writer's working buffer for the compressed bytes.
constexpr std::size_t kDestinationBuffer = 64 * 1024;

std::uint8_t* row_pointer(std::span<std::uint8_t> samples, std::size_t row_bytes, std::size_t y) {
  return samples.data() + y * row_bytes;
}

}  // namespace

Result<ImageInfo> read_info(ByteView bytes) {
  Decompressor decoder;
  TAVU_TRY(decoder.open(bytes));
  return ImageInfo{decoder.info().image_width, decoder.info().image_height};
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  Decompressor decoder;
  TAVU_TRY(decoder.open(bytes));
  jpeg_decompress_struct& info = decoder.info();

  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool inverted = cmyk && info.saw_Adobe_marker;
  info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  const PixelLayout layout = grey ? PixelLayout::L8 : PixelLayout::Rgb8;
  const std::uint32_t width = info.image_width;
  const std::uint32_t height = info.image_height;

  TAVU_TRY_ASSIGN(const std::uint64_t image_bytes, check_limits(limits, width, height, layout));
  const std::uint64_t cmyk_row_bytes = cmyk ? std::uint64_t{width} * 4 : 0;
  TAVU_TRY(check_alloc(limits, image_bytes + cmyk_row_bytes + working_memory(info, decoder.multiple_scans())));

  TAVU_TRY_ASSIGN(Image image, Image::create(width, height, layout, limits));
  std::vector<JSAMPLE> cmyk_row(static_cast<std::size_t>(cmyk_row_bytes));
  const std::span<std::uint8_t> pixels = image.u8();
  const std::size_t row_bytes = image.row_samples();
  const int components = grey ? 1 : cmyk ? 4 : 3;

  const bool ok = guarded(decoder.err(), [&] {
    jpeg_start_decompress(&info);
    if (info.output_width != width || info.output_height != height || info.output_components != components) {
      fail_with(reinterpret_cast<j_common_ptr>(&info), "The JPEG decoder changed the image size");
    }
    while (info.output_scanline < height) {
      const JDIMENSION y = info.output_scanline;
      if (cmyk) {
        JSAMPROW row = cmyk_row.data();
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
        cmyk_to_rgb(cmyk_row.data(), row_pointer(pixels, row_bytes, y), width, inverted);
      } else {
        std::array<JSAMPROW, kRowBatch> rows{};
        const unsigned count = std::min<unsigned>(kRowBatch, height - y);
        for (unsigned i = 0; i < count; ++i) rows[i] = row_pointer(pixels, row_bytes, y + i);
        if (jpeg_read_scanlines(&info, rows.data(), count) == 0) break;
      }
    }
    if (info.output_scanline < height) {
      fail_with(reinterpret_cast<j_common_ptr>(&info), "The JPEG decoder stopped before the last row");
    }
    jpeg_finish_decompress(&info);
  });
  if (!ok) return library_error(decoder.err());
  return image;
}

Result<Bytes> write(const Image& image) {
  const bool grey = is_grey(image.layout());
  const PixelLayout target = grey ? PixelLayout::L8 : PixelLayout::Rgb8;
  Image converted;
  if (image.layout() != target) {
    converted = convert(image, target);
    if (converted.layout() != target) {
      return Error(fmt::format("Cannot convert {} pixels to {} for JPEG", layout_name(image.layout()),
                               layout_name(target)));
    }
  }
  const Image& source = image.layout() == target ? image : converted;
  const std::span<const std::uint8_t> pixels = source.u8();
  const std::size_t row_bytes = source.row_samples();

  Bytes out;
  mozjpeg::Destination destination(out, kDestinationBuffer);
  mozjpeg::Compressor encoder(on_emit_message);
  if (!encoder.create()) return library_error(encoder.err());
  jpeg_compress_struct& info = encoder.info();

  const bool ok = guarded(encoder.err(), [&] {
    info.image_width = source.width();
    info.image_height = source.height();
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    info.dest = destination.manager();
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      const JDIMENSION y = info.next_scanline;
      std::array<JSAMPROW, kRowBatch> rows{};
      const unsigned count = std::min<unsigned>(kRowBatch, info.image_height - y);
      // libjpeg takes non-const rows but only reads them.
      for (unsigned i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(pixels.data() + (y + i) * row_bytes);
      if (jpeg_write_scanlines(&info, rows.data(), count) == 0) {
        fail_with(reinterpret_cast<j_common_ptr>(&info), "The JPEG encoder took no rows");
      }
    }
    jpeg_finish_compress(&info);
  });
  if (!ok) return library_error(encoder.err());
  return out;
}

}  // namespace raster::jpeg
