#include "vostrane/jxl/content.hpp"

#include <algorithm>
#include <cstring>

#include "logging/log.hpp"

namespace vostrane::jxl {
namespace {

constexpr std::uint32_t kBlock = 4;   // the side of a flat block
constexpr std::uint32_t kMargin = 4;  // how far around a block its colour is looked for

// Whether the kBlock x kBlock block at (bx, by) is one colour and nearly all of its surroundings (seven
// eighths of the window kMargin pixels around it) share that colour.
bool is_flat_block(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height, unsigned channels,
                   std::uint32_t bx, std::uint32_t by) {
  const std::size_t row = std::size_t{width} * channels;
  const std::uint8_t* base = samples + by * row + std::size_t{bx} * channels;
  const auto same = [&](std::uint32_t x, std::uint32_t y) {
    return std::memcmp(samples + y * row + std::size_t{x} * channels, base, 3) == 0;
  };
  for (std::uint32_t y = by; y < by + kBlock; ++y) {
    for (std::uint32_t x = bx; x < bx + kBlock; ++x) {
      if (!same(x, y)) return false;
    }
  }
  const std::uint32_t x0 = bx >= kMargin ? bx - kMargin : 0;
  const std::uint32_t y0 = by >= kMargin ? by - kMargin : 0;
  const std::uint32_t x1 = std::min(width, bx + kBlock + kMargin);
  const std::uint32_t y1 = std::min(height, by + kBlock + kMargin);
  std::uint64_t count = 0;
  std::uint64_t matching = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      ++count;
      if (same(x, y)) ++matching;
    }
  }
  return matching * 8 >= count * 7;
}

}  // namespace

FlatShare flat_share(const raster::Image& pixels) {
  const unsigned channels = pixels.channels();
  const auto samples = pixels.u8();
  FlatShare share;
  if (samples.empty() || channels < 3) return share;
  const std::uint32_t width = pixels.width();
  const std::uint32_t height = pixels.height();
  for (std::uint32_t by = 0; by + kBlock <= height; by += kBlock) {
    for (std::uint32_t bx = 0; bx + kBlock <= width; bx += kBlock) {
      ++share.blocks;
      if (is_flat_block(samples.data(), width, height, channels, bx, by)) ++share.flat;
    }
  }
  return share;
}

JxlContent estimate_content(const raster::Image& pixels) {
  // Images with alpha keep the search: libjxl may change the colour of invisible pixels first, so their
  // bytes tell less.
  if (pixels.layout() != raster::PixelLayout::Rgb8) return JxlContent::TextOrGraphics;
  const FlatShare share = flat_share(pixels);
  const bool graphics = share.flat * kFlatShareDivisor > share.blocks;
  logging::debug("vostrane", "JPEG XL input: {} of {} blocks flat, {}", share.flat, share.blocks,
                 graphics ? "text or graphics" : "a photo");
  return graphics ? JxlContent::TextOrGraphics : JxlContent::Photo;
}

tavu_shared::Result<EncoderPlan> plan_frame(const raster::Image& pixels,
                                            const tavu_shared::types::OptimizeOptions& options,
                                            const raster::Limits& limits) {
  return plan_jxl_encoder(pixels.width(), pixels.height(), estimate_content(pixels), options, limits);
}

}  // namespace vostrane::jxl
