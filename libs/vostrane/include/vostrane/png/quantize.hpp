// Palette output for PNG: every frame of an image expressed as indices into one shared palette of at most
// 256 RGBA colours (libimagequant), and that palette as PLTE and tRNS chunk data with the smallest bit
// depth that holds the indices.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vostrane/frames.hpp"

struct liq_attr;
struct liq_image;

namespace vostrane::png {

struct IndexedFrames {
  Bytes plte;  // 3 bytes (r, g, b) per palette entry
  Bytes trns;  // alpha of the entries up to the last non-opaque one; empty when all are opaque
  std::uint8_t bit_depth = 8;
  std::vector<Bytes> indices;  // one palette index per pixel, one buffer per frame
};

struct PaletteEntry {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
};

// One palette for all frames: an animation is quantised from one histogram of every frame, with the
// palette frozen so that remapping keeps it; a single frame is quantised on its own. `quality` is the
// quantiser's maximum quality (minimum 0); above 100 it fails with the quantiser's range error.
[[nodiscard]] Result<IndexedFrames> quantize_frames(std::vector<ImageFrame> frames, std::uint32_t width,
                                                    std::uint32_t height, std::uint8_t quality);

struct PlteTrns {
  Bytes plte;
  Bytes trns;
  std::uint8_t bit_depth = 1;
};
[[nodiscard]] PlteTrns palette_to_plte_trns(const std::vector<PaletteEntry>& palette);

// A quantiser image together with the pixel array it reads (libimagequant does not copy it).
class QuantizeImage {
 public:
  QuantizeImage(std::vector<PaletteEntry> pixels, liq_image* image);
  ~QuantizeImage();
  QuantizeImage(QuantizeImage&&) noexcept;
  QuantizeImage& operator=(QuantizeImage&&) noexcept;
  QuantizeImage(const QuantizeImage&) = delete;
  QuantizeImage& operator=(const QuantizeImage&) = delete;

  [[nodiscard]] liq_image* get() const { return image_; }

 private:
  std::vector<PaletteEntry> pixels_;
  liq_image* image_ = nullptr;
};

// The frame as 8-bit RGBA pixels in a quantiser image of width x height. A frame holding fewer pixels, or a
// size the quantiser cannot take, fails under the context "Can not create liq_image".
[[nodiscard]] Result<QuantizeImage> new_quantize_image(const liq_attr& attributes, const ImageFrame& frame,
                                                       std::uint32_t width, std::uint32_t height);

// The quantiser's error with the context message of a failed image creation.
[[nodiscard]] Error quantizer_image_error(Error quantizer_error);

}  // namespace vostrane::png
