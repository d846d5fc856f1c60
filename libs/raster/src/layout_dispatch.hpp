// Turns a runtime pixel layout into compile-time sample type and channel count, so the pixel loops of the
// conversions and resizers are written once as templates and still compile to tight, vectorisable code.
#pragma once

#include <cstdint>
#include <span>

#include "raster/image.hpp"

namespace raster::detail {

template <typename T, unsigned C>
struct LayoutTag {
  using Sample = T;
  static constexpr unsigned kChannels = C;
  static constexpr bool kAlpha = C == 2 || C == 4;
  static constexpr bool kGrey = C <= 2;
};

template <typename F>
decltype(auto) with_layout(PixelLayout layout, F&& f) {
  switch (layout) {
    case PixelLayout::L8: return f(LayoutTag<std::uint8_t, 1>{});
    case PixelLayout::La8: return f(LayoutTag<std::uint8_t, 2>{});
    case PixelLayout::Rgb8: return f(LayoutTag<std::uint8_t, 3>{});
    case PixelLayout::Rgba8: return f(LayoutTag<std::uint8_t, 4>{});
    case PixelLayout::L16: return f(LayoutTag<std::uint16_t, 1>{});
    case PixelLayout::La16: return f(LayoutTag<std::uint16_t, 2>{});
    case PixelLayout::Rgb16: return f(LayoutTag<std::uint16_t, 3>{});
    case PixelLayout::Rgba16: return f(LayoutTag<std::uint16_t, 4>{});
    case PixelLayout::Rgb32F: return f(LayoutTag<float, 3>{});
    case PixelLayout::Rgba32F: return f(LayoutTag<float, 4>{});
  }
  return f(LayoutTag<std::uint8_t, 4>{});
}

template <typename T>
std::span<const T> samples_of(const Image& image) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return image.u8();
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return image.u16();
  } else {
    return image.f32();
  }
}

template <typename T>
std::span<T> samples_of(Image& image) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return image.u8();
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return image.u16();
  } else {
    return image.f32();
  }
}

// A zero-filled image for results whose size the caller already owns in memory in another form; a size that
// cannot be addressed at all gives an empty image of the same layout rather than a crash.
inline Image blank_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  auto created = Image::create(width, height, layout, Limits::none());
  if (created.ok()) return std::move(created).value();
  return std::move(Image::create(0, 0, layout, Limits::none())).value();
}

}  // namespace raster::detail
