// Layout conversions: every one of the ten layouts to every other, one templated pixel loop per pair.
// Integer luma uses exact fixed-point arithmetic (the Rec. 709 weights are exact in units of 1/10000), so
// results do not depend on floating-point rounding.
#include "raster/convert.hpp"

#include <cstdint>
#include <limits>
#include <type_traits>

#include "layout_dispatch.hpp"

namespace raster {
namespace {

using detail::LayoutTag;

constexpr std::uint32_t kLumaR = 2126;
constexpr std::uint32_t kLumaG = 7152;
constexpr std::uint32_t kLumaB = 722;
constexpr std::uint32_t kLumaScale = 10000;

// NaN fails both comparisons and so ends up as 0.
inline float clamp_unit(float v) {
  const float low = v > 0.0f ? v : 0.0f;
  return low < 1.0f ? low : 1.0f;
}

template <typename D>
constexpr D max_sample() {
  if constexpr (std::is_same_v<D, float>) {
    return 1.0f;
  } else {
    return std::numeric_limits<D>::max();
  }
}

template <typename S, typename D>
inline D convert_sample(S v) {
  if constexpr (std::is_same_v<S, D>) {
    return v;
  } else if constexpr (std::is_same_v<S, std::uint8_t> && std::is_same_v<D, std::uint16_t>) {
    return static_cast<std::uint16_t>(v * 257u);
  } else if constexpr (std::is_same_v<S, std::uint16_t> && std::is_same_v<D, std::uint8_t>) {
    // Equals round(v / 257) for every 16-bit v, with a multiply and a shift the compiler vectorises.
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32895u) >> 16);
  } else if constexpr (std::is_same_v<S, float>) {
    return static_cast<D>(clamp_unit(v) * static_cast<float>(max_sample<D>()) + 0.5f);
  } else {
    static_assert(std::is_same_v<D, float>);
    return static_cast<float>(v) / static_cast<float>(max_sample<S>());
  }
}

template <typename S, typename D>
inline D luma(S r, S g, S b) {
  if constexpr (std::is_same_v<S, float>) {
    const float y = 0.2126f * clamp_unit(r) + 0.7152f * clamp_unit(g) + 0.0722f * clamp_unit(b);
    return convert_sample<float, D>(y);
  } else {
    // y is the luma in units of 1/10000 of a source step; at most 65535 * 10000, so it fits 32 bits.
    const std::uint32_t y = kLumaR * r + kLumaG * g + kLumaB * b;
    if constexpr (std::is_same_v<D, float>) {
      return static_cast<float>(y) / (static_cast<float>(kLumaScale) * static_cast<float>(max_sample<S>()));
    } else if constexpr (std::is_same_v<S, D>) {
      return static_cast<D>((y + kLumaScale / 2) / kLumaScale);
    } else if constexpr (std::is_same_v<D, std::uint8_t>) {
      constexpr std::uint64_t kDivisor = std::uint64_t{257} * kLumaScale;
      return static_cast<D>((std::uint64_t{y} + kDivisor / 2) / kDivisor);
    } else {
      return static_cast<D>((std::uint64_t{y} * 257u + kLumaScale / 2) / kLumaScale);
    }
  }
}

template <typename From, typename To>
void convert_pixels(const typename From::Sample* __restrict src, typename To::Sample* __restrict dst,
                    std::size_t pixels) {
  using S = typename From::Sample;
  using D = typename To::Sample;
  constexpr unsigned kCs = From::kChannels;
  constexpr unsigned kCt = To::kChannels;
  if constexpr (kCs == kCt) {
    // Only the depth changes: one flat loop over all samples.
    const std::size_t count = pixels * kCs;
    for (std::size_t i = 0; i < count; ++i) dst[i] = convert_sample<S, D>(src[i]);
  } else {
    for (std::size_t i = 0; i < pixels; ++i) {
      const S* p = src + i * kCs;
      D* q = dst + i * kCt;
      if constexpr (From::kGrey == To::kGrey) {
        for (unsigned c = 0; c < (To::kGrey ? 1u : 3u); ++c) q[c] = convert_sample<S, D>(p[c]);
      } else if constexpr (From::kGrey) {
        const D grey = convert_sample<S, D>(p[0]);
        q[0] = grey;
        q[1] = grey;
        q[2] = grey;
      } else {
        q[0] = luma<S, D>(p[0], p[1], p[2]);
      }
      if constexpr (To::kAlpha) {
        if constexpr (From::kAlpha) {
          q[kCt - 1] = convert_sample<S, D>(p[kCs - 1]);
        } else {
          q[kCt - 1] = max_sample<D>();
        }
      }
    }
  }
}

}  // namespace

Image convert(const Image& image, PixelLayout target) {
  if (image.layout() == target) return image;
  Image result = detail::blank_image(image.width(), image.height(), target);
  if (result.pixel_count() != image.pixel_count()) return result;
  detail::with_layout(image.layout(), [&](auto from) {
    detail::with_layout(target, [&](auto to) {
      using From = decltype(from);
      using To = decltype(to);
      convert_pixels<From, To>(detail::samples_of<typename From::Sample>(image).data(),
                               detail::samples_of<typename To::Sample>(result).data(), image.pixel_count());
    });
  });
  return result;
}

Image to_rgb8(const Image& image) { return convert(image, PixelLayout::Rgb8); }
Image to_rgba8(const Image& image) { return convert(image, PixelLayout::Rgba8); }

Image to_rgb8_or_rgba8(Image image) {
  const auto layout = image.layout();
  if (layout == PixelLayout::Rgb8 || layout == PixelLayout::Rgba8) return image;
  return has_alpha(layout) ? to_rgba8(image) : to_rgb8(image);
}

}  // namespace raster
