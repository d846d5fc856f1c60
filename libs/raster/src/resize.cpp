// Placeholder until resizing lands.
#include "raster/resize.hpp"
namespace raster {
Image resize_exact(const Image& image, std::uint32_t, std::uint32_t, Filter) { return image; }
}  // namespace raster
