// Conversions between pixel layouts. 16-bit samples scale to 8 bits by rounding v / 257, 8 to 16 bits by
// v * 257; floats are clamped to [0, 1] and scaled (no transfer curve is applied); grey becomes RGB by
// repetition, colour becomes grey by Rec. 709 luma; an added alpha channel is opaque.
#pragma once

#include "raster/image.hpp"

namespace raster {

[[nodiscard]] Image convert(const Image& image, PixelLayout target);
[[nodiscard]] Image to_rgb8(const Image& image);
[[nodiscard]] Image to_rgba8(const Image& image);

// What encoders that take only 8-bit RGB or RGBA are given: those two layouts as they are, every layout with
// alpha as 8-bit RGBA, every other as 8-bit RGB.
[[nodiscard]] Image to_rgb8_or_rgba8(Image image);

}  // namespace raster
