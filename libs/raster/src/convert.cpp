// Placeholder until the layout conversions land.
#include "raster/convert.hpp"
namespace raster {
Image convert(const Image& image, PixelLayout) { return image; }
Image to_rgb8(const Image& image) { return convert(image, PixelLayout::Rgb8); }
Image to_rgba8(const Image& image) { return convert(image, PixelLayout::Rgba8); }
}  // namespace raster
