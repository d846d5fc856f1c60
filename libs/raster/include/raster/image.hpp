// The raster image: pixels in one of ten layouts (8-bit, 16-bit or 32-bit float samples; grey, grey and
// alpha, RGB or RGBA), with the allocation limits every reader checks before it allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavu_shared/result.hpp"

namespace raster {

using tavu_shared::Error;
using tavu_shared::Result;

enum class PixelLayout : std::uint8_t {
  L8,
  La8,
  Rgb8,
  Rgba8,
  L16,
  La16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

enum class SampleType : std::uint8_t { U8, U16, F32 };

[[nodiscard]] constexpr unsigned channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::L16: return 1;
    case PixelLayout::La8:
    case PixelLayout::La16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F: return 4;
  }
  return 0;
}

[[nodiscard]] constexpr SampleType sample_type(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return SampleType::U8;
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return SampleType::U16;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F: return SampleType::F32;
  }
  return SampleType::U8;
}

[[nodiscard]] constexpr unsigned bytes_per_sample(SampleType type) {
  return type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4;
}

[[nodiscard]] constexpr unsigned bytes_per_pixel(PixelLayout layout) {
  return channel_count(layout) * bytes_per_sample(sample_type(layout));
}

[[nodiscard]] constexpr bool has_alpha(PixelLayout layout) {
  return channel_count(layout) == 2 || channel_count(layout) == 4;
}

[[nodiscard]] constexpr bool is_grey(PixelLayout layout) { return channel_count(layout) <= 2; }

// "L8", "Rgba16", "Rgb32F", ...
[[nodiscard]] std::string_view layout_name(PixelLayout layout);

// An image's size as its header states it, read without decoding pixels.
struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a reader may allocate. The default is the library's: no width or height limit, 512 MiB of memory.
// What the encoders and jobs running at once may hold beyond this is the image library's rule, in
// vostrane/memory.hpp.
// The pixels an animation's decoder may compose onto its canvas on the way to the frame it gives, by default:
// work, not memory. libjxl composes every frame, however small, onto the whole canvas, so that this, not the
// file's size or its frames', is what decoding costs. 2.5 billion: a 1,200-frame animation of 1920x1080 or 300
// of 3840x2160, at 9 to 20 ns a pixel 20 to 50 s of one core; 999 1x1 frames on a 2000x2000 canvas compose 4
// billion and are refused.
inline constexpr std::uint64_t kDefaultMaxComposedPixels = 2'500'000'000;

struct Limits {
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  std::optional<std::uint64_t> max_alloc = 512ull * 1024 * 1024;
  std::optional<std::uint64_t> max_composed_pixels = kDefaultMaxComposedPixels;

  [[nodiscard]] static Limits none() { return Limits{std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }
};

// Checks a planned allocation of width x height pixels of `layout` against the limits (with overflow-safe
// arithmetic) and returns the byte count, or the limit error.
[[nodiscard]] Result<std::uint64_t> check_limits(const Limits& limits, std::uint32_t width, std::uint32_t height,
                                                 PixelLayout layout);

// Checks an extra allocation of `bytes` (a reader's scratch buffer) against the memory limit.
[[nodiscard]] Result<std::uint64_t> check_alloc(const Limits& limits, std::uint64_t bytes);

class Image {
 public:
  using Samples = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

  Image() = default;

  // A zero-filled image; fails with the limit error when the pixels would exceed the limits.
  [[nodiscard]] static Result<Image> create(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                            const Limits& limits = Limits{});

  // Takes over samples in row-major, interleaved order; fails when their count is not
  // width x height x channels or their sample type does not match the layout.
  [[nodiscard]] static Result<Image> from_samples(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                                  Samples samples);

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] PixelLayout layout() const { return layout_; }
  [[nodiscard]] unsigned channels() const { return channel_count(layout_); }
  [[nodiscard]] std::size_t pixel_count() const { return std::size_t{width_} * height_; }
  [[nodiscard]] std::size_t sample_count() const { return pixel_count() * channels(); }
  [[nodiscard]] std::size_t row_samples() const { return std::size_t{width_} * channels(); }

  // Typed views of the samples; the one matching sample_type(layout()) is valid, the others are empty.
  [[nodiscard]] std::span<std::uint8_t> u8();
  [[nodiscard]] std::span<const std::uint8_t> u8() const;
  [[nodiscard]] std::span<std::uint16_t> u16();
  [[nodiscard]] std::span<const std::uint16_t> u16() const;
  [[nodiscard]] std::span<float> f32();
  [[nodiscard]] std::span<const float> f32() const;

  [[nodiscard]] const Samples& samples() const { return samples_; }
  [[nodiscard]] Samples release_samples() && { return std::move(samples_); }

  friend bool operator==(const Image&, const Image&) = default;

 private:
  Image(std::uint32_t width, std::uint32_t height, PixelLayout layout, Samples samples)
      : width_(width), height_(height), layout_(layout), samples_(std::move(samples)) {}

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  PixelLayout layout_ = PixelLayout::Rgba8;
  Samples samples_;
};

}  // namespace raster
