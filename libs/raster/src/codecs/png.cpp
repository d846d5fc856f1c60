// Still PNG codec on libpng: the reader on ReadContext, the writer with libpng's default compression and
// filtering. As with reading, libpng errors longjmp back to a boundary that holds no C++ objects with
// destructors; the writer's output buffer and structures are owned outside it.
#include "raster/codecs/png.hpp"

#include <bit>
#include <new>

#include <fmt/format.h>

#include "codecs/png_read_context.hpp"
#include "raster/convert.hpp"

namespace raster::png {
namespace {

using tavu_shared::Bytes;
using tavu_shared::ByteView;

class Writer {
 public:
  Writer() = default;
  ~Writer() {
    if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  tavu_shared::Status create() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return Error("Cannot create the PNG writer");
    return tavu_shared::kOk;
  }

  // Writes `image`, whose layout must be an 8- or 16-bit one, with libpng's default settings.
  tavu_shared::Status write(const Image& image) {
    const PixelLayout layout = image.layout();
    const bool wide = sample_type(layout) == SampleType::U16;
    const int color_type = channel_count(layout) == 1   ? PNG_COLOR_TYPE_GRAY
                           : channel_count(layout) == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                           : channel_count(layout) == 3 ? PNG_COLOR_TYPE_RGB
                                                        : PNG_COLOR_TYPE_RGB_ALPHA;
    const std::size_t row_bytes = std::size_t{image.width()} * bytes_per_pixel(layout);
    const auto* base = wide ? reinterpret_cast<const std::uint8_t*>(image.u16().data()) : image.u8().data();

    return guarded([&] {
      png_set_write_fn(png_, this, on_write, on_flush);
      png_set_IHDR(png_, info_, image.width(), image.height(), wide ? 16 : 8, color_type, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png_, info_);
      if (wide && std::endian::native == std::endian::little) png_set_swap(png_);
      for (std::uint32_t y = 0; y < image.height(); ++y) {
        // libpng takes a non-const row but only reads it (the byte swap works on a copy).
        png_write_row(png_, const_cast<png_bytep>(base + std::size_t{y} * row_bytes));
      }
      png_write_end(png_, nullptr);
    });
  }

  Bytes take() { return std::move(out_); }

 private:
  bool append(png_const_bytep data, std::size_t length) noexcept {
    try {
      out_.insert(out_.end(), data, data + length);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  static void on_write(png_structp png, png_bytep data, std::size_t length) {
    if (!static_cast<Writer*>(png_get_io_ptr(png))->append(data, length)) {
      png_error(png, "Out of memory while writing the PNG file");
    }
  }
  static void on_flush(png_structp) {}

  // The boundary for libpng's longjmp; `step` keeps no objects with destructors across libpng calls.
  template <typename Step>
  tavu_shared::Status guarded(Step&& step) {
    error_.message[0] = '\0';
    if (setjmp(png_jmpbuf(png_)) != 0) return error();
    step();
    return tavu_shared::kOk;
  }

  [[nodiscard]] Error error() const {
    return Error(error_.message[0] != '\0' ? std::string(error_.message) : std::string("PNG library error"));
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  ErrorText error_;
  Bytes out_;
};

// Floats become 16-bit: PNG has no float samples, and 16 bits keep most of their precision.
PixelLayout writable_layout(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Rgb32F: return PixelLayout::Rgb16;
    case PixelLayout::Rgba32F: return PixelLayout::Rgba16;
    default: return layout;
  }
}

}  // namespace

Result<ImageInfo> read_info(ByteView bytes) {
  TAVU_TRY_ASSIGN(ReadContext context, ReadContext::open(bytes));
  TAVU_TRY(context.read_header());
  return ImageInfo{context.width(), context.height()};
}

Result<Image> read(ByteView bytes, const Limits& limits) {
  TAVU_TRY_ASSIGN(ReadContext context, ReadContext::open(bytes));
  TAVU_TRY(context.read_header());
  TAVU_TRY_ASSIGN(const PixelLayout layout, context.layout());
  const std::uint32_t width = context.width();
  const std::uint32_t height = context.height();
  TAVU_TRY_ASSIGN(const std::uint64_t image_bytes, check_limits(limits, width, height, layout));
  // The row pointer table comes on top of the pixels.
  TAVU_TRY(check_alloc(limits, image_bytes + std::uint64_t{height} * sizeof(png_bytep)));
  TAVU_TRY_ASSIGN(Image image, Image::create(width, height, layout, limits));
  TAVU_TRY(context.read_image(image));
  return image;
}

Result<Bytes> write(const Image& image) {
  const PixelLayout target = writable_layout(image.layout());
  Image converted;
  if (target != image.layout()) {
    converted = convert(image, target);
    if (converted.layout() != target) {
      return Error(fmt::format("Cannot convert {} pixels to {} for PNG", layout_name(image.layout()),
                               layout_name(target)));
    }
  }
  Writer writer;
  TAVU_TRY(writer.create());
  TAVU_TRY(writer.write(target == image.layout() ? image : converted));
  return writer.take();
}

}  // namespace raster::png
