#include "vostrane/gif/encoder.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "raster/codecs/gif.hpp"
#include "vostrane/delay.hpp"

namespace vostrane::gif {

namespace {

// The NeuQuant sampling factor: 1 looks at every pixel.
constexpr int kQuantiserSpeed = 1;
constexpr std::uint32_t kMaxDimension = 65535;
// Frames waiting for or inside quantisation, with their converted copies, stay under this.
constexpr std::size_t kInFlightBudget = std::size_t{256} << 20;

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

// The frame itself, its Rgba8 copy and its index buffer.
std::size_t in_flight_cost(const raster::Image& image) {
  return image.pixel_count() * (raster::bytes_per_pixel(image.layout()) + 4 + 1);
}

struct PendingFrame {
  std::future<Result<raster::gif::QuantisedFrame>> quantised;
  std::uint16_t delay = 0;
  std::size_t cost = 0;
};

}  // namespace

// Quantisation dominates the time, and each frame's palette depends on that frame alone, so several
// frames are quantised at once while the file is still written strictly in frame order. Frames are pulled
// only as a quantiser slot frees up, and the first failure in frame order is the one reported: a failed
// pull or check waits behind the frames pulled before it.
Result<Bytes> GifEncoder::encode(DecodedImage image, const OptimizeOptions& /*options*/,
                                 const raster::Limits& /*limits*/) const {
  if (!image.frames) return Error("no image frame decoded");
  // NETSCAPE2.0 counts 0 as forever, so a count of 65536 wraps to looping forever as well.
  const auto repeat = static_cast<raster::gif::Repeat>(image.loop_count & 0xffff);
  const std::size_t slots = std::max(std::thread::hardware_concurrency(), 1U);
  // The header carries the first frame's size, so the writer starts with that frame.
  std::optional<raster::gif::Writer> writer;
  std::deque<PendingFrame> in_flight;
  std::size_t in_flight_bytes = 0;
  std::size_t last_cost = 0;
  std::optional<Error> failure;
  bool exhausted = false;

  // Pulls, checks and starts quantising one frame, or marks the sequence exhausted.
  const auto pull = [&]() -> tavu_shared::Status {
    auto item = image.frames->next();
    if (!item) {
      exhausted = true;
      return tavu_shared::kOk;
    }
    if (!item->ok()) return std::move(*item).error();
    // The quantiser converts any other layout to Rgba8 itself.
    ImageFrame frame = std::move(*item).value();
    TAVU_TRY(check_dimensions(frame.image));
    TAVU_TRY_ASSIGN(const std::uint16_t delay, gif_delay(frame.delay_numerator, frame.delay_denominator));
    if (!writer) {
      TAVU_TRY_ASSIGN(auto started, raster::gif::Writer::begin(frame.image.width(), frame.image.height(), repeat,
                                                               kQuantiserSpeed));
      writer.emplace(std::move(started));
    }
    TAVU_TRY(writer->check_frame(frame.image.width(), frame.image.height(), 0, 0));
    last_cost = in_flight_cost(frame.image);
    in_flight_bytes += last_cost;
    // The frame is shared with the task rather than moved into it: when no thread can be started (no memory
    // left for its stack), the library drops the task it was given, and the frame must survive to be
    // quantised here instead.
    auto pixels = std::make_shared<const raster::Image>(std::move(frame.image));
    const auto quantise = [pixels] { return raster::gif::quantise_frame(*pixels, kQuantiserSpeed); };
    std::future<Result<raster::gif::QuantisedFrame>> quantised;
    try {
      quantised = std::async(std::launch::async, quantise);
    } catch (const std::system_error&) {
      quantised = std::async(std::launch::deferred, quantise);
    }
    in_flight.push_back(PendingFrame{std::move(quantised), delay, last_cost});
    return tavu_shared::kOk;
  };

  for (;;) {
    // The next frame is assumed to cost what the last one did; one frame is always allowed.
    while (!failure && !exhausted && in_flight.size() < slots &&
           (in_flight.empty() || in_flight_bytes + last_cost <= kInFlightBudget)) {
      if (auto status = pull(); !status.ok()) failure = std::move(status).error();
    }
    if (in_flight.empty()) break;
    PendingFrame next = std::move(in_flight.front());
    in_flight.pop_front();
    in_flight_bytes -= next.cost;
    TAVU_TRY_ASSIGN(const raster::gif::QuantisedFrame quantised, next.quantised.get());
    TAVU_TRY(writer->add_quantised_frame(quantised, 0, 0, next.delay, raster::gif::Disposal::RestoreBackground));
  }
  if (failure) return std::move(*failure);
  // An empty sequence is a failed decode, not an empty file.
  if (!writer) return Error("no image frame decoded");
  return writer->finish();
}

}  // namespace vostrane::gif
