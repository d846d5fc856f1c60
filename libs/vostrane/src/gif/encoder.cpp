#include "vostrane/gif/encoder.hpp"

#include <algorithm>
#include <optional>

#include "raster/codecs/gif.hpp"
#include "vostrane/delay.hpp"

namespace vostrane::gif {

namespace {

// The NeuQuant sampling factor: 1 looks at every pixel.
constexpr int kQuantiserSpeed = 1;
constexpr std::uint32_t kMaxDimension = 65535;

tavu_shared::Status check_dimensions(const raster::Image& image) {
  if (image.width() > kMaxDimension || image.height() > kMaxDimension) {
    return Error("The Image's dimensions are either too small or too large");
  }
  return tavu_shared::kOk;
}

// Whole milliseconds divided by 10, both rounded down (one floor gives the same), at most 65535.
Result<std::uint16_t> gif_delay(std::uint32_t numerator, std::uint32_t denominator) {
  TAVU_TRY_ASSIGN(const std::uint64_t centiseconds, delay_in_units(numerator, denominator, 100));
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(centiseconds, 65535));
}

}  // namespace

Result<Bytes> GifEncoder::encode(DecodedImage image, const OptimizeOptions& /*options*/) const {
  if (!image.frames) return Error("no image frame decoded");
  // NETSCAPE2.0 counts 0 as forever, so a count of 65536 wraps to looping forever as well.
  const auto repeat = static_cast<raster::gif::Repeat>(image.loop_count & 0xffff);
  // The header carries the first frame's size, so the writer starts with that frame.
  std::optional<raster::gif::Writer> writer;
  while (auto item = image.frames->next()) {
    if (!item->ok()) return std::move(*item).error();
    // The writer converts any other layout to Rgba8 itself.
    const ImageFrame frame = std::move(*item).value();
    TAVU_TRY(check_dimensions(frame.image));
    TAVU_TRY_ASSIGN(const std::uint16_t delay, gif_delay(frame.delay_numerator, frame.delay_denominator));
    if (!writer) {
      TAVU_TRY_ASSIGN(auto started, raster::gif::Writer::begin(frame.image.width(), frame.image.height(), repeat,
                                                               kQuantiserSpeed));
      writer.emplace(std::move(started));
    }
    TAVU_TRY(writer->add_frame(frame.image, 0, 0, delay, raster::gif::Disposal::RestoreBackground));
  }
  // An empty sequence is a failed decode, not an empty file.
  if (!writer) return Error("no image frame decoded");
  return writer->finish();
}

}  // namespace vostrane::gif
