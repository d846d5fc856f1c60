/*
 * Turns decoded frames into palette indices with libimagequant. Each frame is copied into an RGBA
 * pixel array owned by a QuantizeImage that wraps a liq_image reading that array, and quality is
 * set on the shared attributes. One frame is quantised alone; several frames feed one histogram so
 * that they share a palette. The palette is split into PLTE bytes, a tRNS alpha list and the
 * smallest bit depth that holds its count, and these are returned with each frame's indices, one
 * byte a pixel.
 */
#include "vostrane/png/quantize.hpp"

#include <libimagequant.h>

#include <climits>
#include <cstring>

#include "raster/convert.hpp"

namespace vostrane::png {
namespace {

// The pixel array is handed to liq_image_create_rgba as four bytes a pixel, so PaletteEntry must
// be exactly four bytes with no padding.
static_assert(sizeof(PaletteEntry) == sizeof(liq_color), "the quantiser reads PaletteEntry arrays as liq_color");

// Deleters for the unique_ptr aliases below, so that every early return frees the attributes,
// histogram or result it created.
struct AttrDelete {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct HistogramDelete {
  void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
struct ResultDelete {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
using AttrPtr = std::unique_ptr<liq_attr, AttrDelete>;
using HistogramPtr = std::unique_ptr<liq_histogram, HistogramDelete>;
using ResultPtr = std::unique_ptr<liq_result, ResultDelete>;

// Values outside the listed codes fall through to the generic text after the switch.
const char* liq_error_text(liq_error error) {
  switch (error) {
    case LIQ_OK: return "no error";
    case LIQ_QUALITY_TOO_LOW: return "quality too low";
    case LIQ_VALUE_OUT_OF_RANGE: return "value out of range";
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "aborted";
    case LIQ_BITMAP_NOT_AVAILABLE: return "bitmap not available";
    case LIQ_BUFFER_TOO_SMALL: return "buffer too small";
    case LIQ_INVALID_POINTER: return "invalid pointer";
    case LIQ_UNSUPPORTED: return "unsupported";
  }
  return "unknown quantiser error";
}

Error quantizer_error(liq_error error) { return Error(liq_error_text(error)); }

std::vector<PaletteEntry> palette_entries(const liq_palette& palette) {
  std::vector<PaletteEntry> entries;
  // PNG palettes hold at most 256 entries, and the writer rejects a PLTE longer than 768 bytes.
  const unsigned count = palette.count < 256 ? palette.count : 256;
  entries.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const liq_color& c = palette.entries[i];
    entries.push_back(PaletteEntry{c.r, c.g, c.b, c.a});
  }
  return entries;
}

// libimagequant 2.x documents full dithering (1.0) as a result's default but starts every result at 0, which
// remaps to the nearest colour and bands soft gradients; so the documented default is set explicitly.
liq_error dither_fully(liq_result* result) { return liq_set_dithering_level(result, 1.0f); }

Result<Bytes> remap(liq_result* result, const QuantizeImage& image, std::uint32_t width, std::uint32_t height) {
  // One index byte a pixel; the product is taken in size_t, so a 100x50 frame gives 5000 bytes
  // without 32-bit overflow.
  Bytes indices(std::size_t{width} * height);
  const liq_error status = liq_write_remapped_image(result, image.get(), indices.data(), indices.size());
  if (status != LIQ_OK) return quantizer_error(status);
  return indices;
}

}  // namespace

// Moving the vector keeps its heap buffer, so the address the liq_image was created with stays
// valid for as long as this object holds it.
QuantizeImage::QuantizeImage(std::vector<PaletteEntry> pixels, liq_image* image)
    : pixels_(std::move(pixels)), image_(image) {}

QuantizeImage::~QuantizeImage() {
  // A moved-from object holds null and frees nothing, so each liq_image is destroyed once.
  if (image_ != nullptr) liq_image_destroy(image_);
}

QuantizeImage::QuantizeImage(QuantizeImage&& other) noexcept
    : pixels_(std::move(other.pixels_)), image_(std::exchange(other.image_, nullptr)) {}

QuantizeImage& QuantizeImage::operator=(QuantizeImage&& other) noexcept {
  if (this != &other) {
    if (image_ != nullptr) liq_image_destroy(image_);
    pixels_ = std::move(other.pixels_);
    image_ = std::exchange(other.image_, nullptr);
  }
  return *this;
}

Error quantizer_image_error(Error quantizer_error) { return std::move(quantizer_error).context("Can not create liq_image"); }

Result<QuantizeImage> new_quantize_image(const liq_attr& attributes, const ImageFrame& frame, std::uint32_t width,
                                         std::uint32_t height) {
  std::vector<PaletteEntry> pixels;
  {
    // The conversion lives only until its bytes are in the pixel array.
    raster::Image converted;
    // RGBA8 frames are read in place; any other layout is converted first.
    const bool is_rgba8 = frame.image.layout() == raster::PixelLayout::Rgba8;
    if (!is_rgba8) converted = raster::to_rgba8(frame.image);
    const auto bytes = is_rgba8 ? frame.image.u8() : std::as_const(converted).u8();
    // A trailing partial pixel is dropped; e.g. 4001 bytes give 1000 pixels.
    pixels.resize(bytes.size() / 4);
    if (!pixels.empty()) std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
  }
  // libimagequant returns no reason with a refusal, so its own checks are made first to name it.
  if (width == 0 || height == 0 || width > INT_MAX / 4 / height) {
    return quantizer_image_error(quantizer_error(LIQ_VALUE_OUT_OF_RANGE));
  }
  // A frame with fewer pixels than the canvas would let the quantiser read past the array.
  if (pixels.size() < std::size_t{width} * height) return quantizer_image_error(quantizer_error(LIQ_BUFFER_TOO_SMALL));
  // A gamma of 0.0 asks libimagequant for its default.
  liq_image* image = liq_image_create_rgba(&attributes, pixels.data(), static_cast<int>(width),
                                           static_cast<int>(height), 0.0);
  if (image == nullptr) return quantizer_image_error(quantizer_error(LIQ_VALUE_OUT_OF_RANGE));
  return QuantizeImage(std::move(pixels), image);
}

PlteTrns palette_to_plte_trns(const std::vector<PaletteEntry>& palette) {
  PlteTrns out;
  std::size_t opaque_tail = 0;
  while (opaque_tail < palette.size() && palette[palette.size() - 1 - opaque_tail].a == 255) ++opaque_tail;
  const std::size_t with_alpha = palette.size() - opaque_tail;
  out.plte.reserve(palette.size() * 3);
  for (const PaletteEntry& entry : palette) {
    out.plte.push_back(entry.r);
    out.plte.push_back(entry.g);
    out.plte.push_back(entry.b);
  }
  // Example: alphas 0, 255, 128, 255, 255 leave an opaque tail of 2, so tRNS holds 0, 255, 128.
  for (std::size_t i = 0; i < with_alpha; ++i) out.trns.push_back(palette[i].a);
  const std::size_t n = palette.size();
  // Two entries fit 1 bit, up to four fit 2 bits, up to 16 fit 4 bits, and more need 8; e.g. 12
  // entries give depth 4.
  out.bit_depth = n < 3 ? 1 : n < 5 ? 2 : n < 17 ? 4 : 8;
  return out;
}

// Consumes the frames, each replaced by an empty frame once its pixels are copied; all frames must
// share the given canvas size.
Result<IndexedFrames> quantize_frames(std::vector<ImageFrame> frames, std::uint32_t width, std::uint32_t height,
                                      std::uint8_t quality) {
  if (frames.empty()) return Error("no image frame decoded");
  AttrPtr attributes(liq_attr_create());
  if (!attributes) return quantizer_error(LIQ_OUT_OF_MEMORY);

  std::vector<QuantizeImage> images;
  images.reserve(frames.size());
  for (ImageFrame& frame : frames) {
    TAVU_TRY_ASSIGN(auto image, new_quantize_image(*attributes, frame, width, height));
    images.push_back(std::move(image));
    frame = ImageFrame{};  // the quantiser holds its own copy of the pixels from here on
  }

  // Quality runs from 0 up to the caller's value; it is set after the images are created, since
  // they are only read at quantisation.
  const liq_error range = liq_set_quality(attributes.get(), 0, quality);
  if (range != LIQ_OK) return quantizer_error(range);

  IndexedFrames out;
  if (images.size() > 1) {
    HistogramPtr histogram(liq_histogram_create(attributes.get()));
    if (!histogram) return quantizer_error(LIQ_OUT_OF_MEMORY);
    for (const QuantizeImage& image : images) {
      const liq_error status = liq_histogram_add_image(histogram.get(), attributes.get(), image.get());
      if (status != LIQ_OK) return quantizer_error(status);
    }
    // Quantising a histogram freezes the palette, so remapping every frame keeps the one palette.
    liq_result* raw = nullptr;
    // The result pointer is wrapped before the status is checked, so it is freed on every path; a
    // null result is harmless to the deleter.
    const liq_error status = liq_histogram_quantize(histogram.get(), attributes.get(), &raw);
    ResultPtr result(raw);
    if (status != LIQ_OK) return quantizer_error(status);
    if (const liq_error dither = dither_fully(result.get()); dither != LIQ_OK) return quantizer_error(dither);
    PlteTrns chunks = palette_to_plte_trns(palette_entries(*liq_get_palette(result.get())));
    out.plte = std::move(chunks.plte);
    out.trns = std::move(chunks.trns);
    out.bit_depth = chunks.bit_depth;
    // Each frame's pixels go as soon as its indices are made, so that a frame is held once, as one or the other.
    for (QuantizeImage& image : images) {
      // Moving into a local destroys the frame's pixels and liq_image at the end of this
      // iteration.
      const QuantizeImage remapped = std::move(image);
      TAVU_TRY_ASSIGN(auto indices, remap(result.get(), remapped, width, height));
      out.indices.push_back(std::move(indices));
    }
    return out;
  }

  liq_result* raw = nullptr;
  // A single frame skips the histogram and is quantised directly.
  const liq_error status = liq_image_quantize(images.front().get(), attributes.get(), &raw);
  ResultPtr result(raw);
  if (status != LIQ_OK) return quantizer_error(status);
  if (const liq_error dither = dither_fully(result.get()); dither != LIQ_OK) return quantizer_error(dither);
  TAVU_TRY_ASSIGN(auto indices, remap(result.get(), images.front(), width, height));
  out.indices.push_back(std::move(indices));
  // A single image's palette is refined while it is remapped: the palette after remapping is the one used.
  PlteTrns chunks = palette_to_plte_trns(palette_entries(*liq_get_palette(result.get())));
  out.plte = std::move(chunks.plte);
  out.trns = std::move(chunks.trns);
  out.bit_depth = chunks.bit_depth;
  return out;
}

}  // namespace vostrane::png
