/*
 * Names layouts, enforces the size limits every allocation goes through, and builds images whose
 * sample vector type and length match their layout. check_limits turns dimensions into a byte
 * count and hands it to check_alloc, and Image::create calls check_limits before allocating;
 * from_samples only checks that the given samples fit. The typed accessors return an empty span
 * when the image holds another sample type.
 */
#include "raster/image.hpp"

#include <fmt/format.h>

#include "tavu_shared/checked.hpp"

namespace raster {

std::string_view layout_name(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8: return "L8";
    case PixelLayout::La8: return "La8";
    case PixelLayout::Rgb8: return "Rgb8";
    case PixelLayout::Rgba8: return "Rgba8";
    case PixelLayout::L16: return "L16";
    case PixelLayout::La16: return "La16";
    case PixelLayout::Rgb16: return "Rgb16";
    case PixelLayout::Rgba16: return "Rgba16";
    case PixelLayout::Rgb32F: return "Rgb32F";
    case PixelLayout::Rgba32F: return "Rgba32F";
  }
  return "?";
}

Result<std::uint64_t> check_alloc(const Limits& limits, std::uint64_t bytes) {
  // Without max_alloc a size is returned as it is, even a saturated UINT64_MAX.
  if (limits.max_alloc && bytes == UINT64_MAX) {
    // Where a size is summed or multiplied it saturates on overflow: there is no count to show.
    return Error(fmt::format("Limit error: the image needs more bytes than can be counted, more than the {} bytes "
                             "allowed",
                             *limits.max_alloc));
  }
  if (limits.max_alloc && bytes > *limits.max_alloc) {
    return Error(fmt::format("Limit error: the image needs {} bytes, more than the {} bytes allowed", bytes,
                             *limits.max_alloc));
  }
  return bytes;
}

Result<std::uint64_t> check_limits(const Limits& limits, std::uint32_t width, std::uint32_t height,
                                   PixelLayout layout) {
  // Each dimension limit applies only when set.
  if ((limits.max_width && width > *limits.max_width) || (limits.max_height && height > *limits.max_height)) {
    return Error(fmt::format("Limit error: the image is {}x{}, larger than the dimensions allowed", width, height));
  }
  // For example 100x50 at 4 bytes per pixel gives 20000 bytes, which check_alloc then compares
  // with max_alloc.
  const auto bytes = tavu_shared::checked_product(width, height, bytes_per_pixel(layout));
  // Sizes above SIZE_MAX / 2 are refused even with no limits set.
  if (!bytes || *bytes > SIZE_MAX / 2) return Error("Limit error: the image size overflows");
  return check_alloc(limits, *bytes);
}

Result<Image> Image::create(std::uint32_t width, std::uint32_t height, PixelLayout layout, const Limits& limits) {
  TAVU_TRY(check_limits(limits, width, height, layout));
  // The vectors are value-initialised, so a new image is all zeros.
  const std::size_t count = std::size_t{width} * height * channel_count(layout);
  switch (sample_type(layout)) {
    case SampleType::U8: return Image(width, height, layout, std::vector<std::uint8_t>(count));
    case SampleType::U16: return Image(width, height, layout, std::vector<std::uint16_t>(count));
    case SampleType::F32: return Image(width, height, layout, std::vector<float>(count));
  }
  // Reached only for a layout value outside the enumeration.
  return Error("unknown pixel layout");
}

Result<Image> Image::from_samples(std::uint32_t width, std::uint32_t height, PixelLayout layout, Samples samples) {
  const auto expected_type = static_cast<std::size_t>(sample_type(layout));
  // The variant's alternative index must equal the SampleType value of the layout, so the
  // variant's order and the enumeration's must stay in step.
  if (samples.index() != expected_type) {
    return Error(fmt::format("sample type does not match the pixel layout {}", layout_name(layout)));
  }
  const std::size_t count = std::visit([](const auto& v) { return v.size(); }, samples);
  // Computed in 64 bits so the product cannot overflow before the comparison.
  const std::uint64_t expected = std::uint64_t{width} * height * channel_count(layout);
  if (count != expected) {
    return Error(fmt::format("Image buffer of {} samples does not fit {}x{} pixels of {}", count, width, height,
                             layout_name(layout)));
  }
  return Image(width, height, layout, std::move(samples));
}

namespace {
template <typename T, typename Variant>
std::span<T> view(Variant& samples) {
  using Vector = std::vector<std::remove_const_t<T>>;
  // Asking for the wrong sample type yields an empty span rather than an error.
  if (auto* v = std::get_if<Vector>(&samples)) return std::span<T>(v->data(), v->size());
  return {};
}
}  // namespace

std::span<std::uint8_t> Image::u8() { return view<std::uint8_t>(samples_); }
std::span<const std::uint8_t> Image::u8() const { return view<const std::uint8_t>(samples_); }
std::span<std::uint16_t> Image::u16() { return view<std::uint16_t>(samples_); }
std::span<const std::uint16_t> Image::u16() const { return view<const std::uint16_t>(samples_); }
std::span<float> Image::f32() { return view<float>(samples_); }
std::span<const float> Image::f32() const { return view<const float>(samples_); }

}  // namespace raster
