// Timings of the raster core's hot paths: Lanczos3 shrinking of camera-sized images, and the layout
// conversions every encoder runs. bench/compare_resize.sh times an outside resizer on the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "raster/convert.hpp"
#include "raster/resize.hpp"

namespace {

// Gradients across both axes with noise on top, so neither pass sees flat, cache-friendly data.
template <typename T>
raster::Image synthetic(std::uint32_t width, std::uint32_t height, raster::PixelLayout layout, double max) {
  const unsigned channels = raster::channel_count(layout);
  std::vector<T> samples(std::size_t{width} * height * channels);
  // Fixed seed 42, so every run builds the same image.
  std::mt19937 random(42);
  // Standard deviation is 8% of max: about 20.4 for 8-bit samples, about 5243 for 16-bit.
  std::normal_distribution<double> noise(0.0, max * 0.08);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        // Channel 3 (alpha in a four-channel layout) is a sine along x between 0 and max; the
        // other channels ramp with x and y plus a per-channel step, e.g. channel 0 near the far
        // corner approaches 0.6 × max.
        const double base = c == 3 ? max * (0.5 + 0.5 * std::sin(x * 0.01))
                                   : max * (0.3 * x / width + 0.3 * y / height + 0.2 * c / channels);
        // Clamping before the cast keeps noisy values in [0, max], so the conversion to T never
        // goes out of range.
        samples[i++] = static_cast<T>(std::clamp(base + noise(random), 0.0, max));
      }
    }
  }
  // The vector was sized to width × height × channels above, so the sample count matches the
  // layout before value() unwraps the result.
  return std::move(raster::Image::from_samples(width, height, layout, std::move(samples))).value();
}

// A function-local static builds the 4000 × 3000 image (12 million pixels) once, on first use, so
// building it is never inside a timed loop.
const raster::Image& rgba8() {
  static const raster::Image image = synthetic<std::uint8_t>(4000, 3000, raster::PixelLayout::Rgba8, 255.0);
  return image;
}

const raster::Image& rgb16() {
  static const raster::Image image = synthetic<std::uint16_t>(4000, 3000, raster::PixelLayout::Rgb16, 65535.0);
  return image;
}

// range(0) and range(1) come from the Args pairs; items processed counts source pixels per
// iteration, so the reported rate is input pixels per second.
void resize(benchmark::State& state, const raster::Image& (*source)(), raster::Filter filter) {
  const raster::Image& image = source();
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    auto result = raster::resize_exact(image, width, height, filter);
    // Keeps the result observable so the optimiser cannot drop the resize.
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.pixel_count()));
}

void BM_Lanczos3_Rgba8(benchmark::State& state) { resize(state, rgba8, raster::Filter::Lanczos3); }
void BM_Lanczos3_Rgb16(benchmark::State& state) { resize(state, rgb16, raster::Filter::Lanczos3); }
void BM_Nearest_Rgba8(benchmark::State& state) { resize(state, rgba8, raster::Filter::Nearest); }

void convert(benchmark::State& state, const raster::Image& (*source)(), raster::PixelLayout target) {
  const raster::Image& image = source();
  for (auto _ : state) {
    auto result = raster::convert(image, target);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.pixel_count()));
}

void BM_Convert_Rgba8_To_Rgb8(benchmark::State& state) { convert(state, rgba8, raster::PixelLayout::Rgb8); }
void BM_Convert_Rgb16_To_Rgb8(benchmark::State& state) { convert(state, rgb16, raster::PixelLayout::Rgb8); }
void BM_Convert_Rgb16_To_Rgba8(benchmark::State& state) { convert(state, rgb16, raster::PixelLayout::Rgba8); }

}  // namespace

// 1000 × 750 shrinks 4000 × 3000 by four on each side; 1920 × 1440 keeps the same 4:3 aspect.
BENCHMARK(BM_Lanczos3_Rgba8)->Args({1000, 750})->Args({1920, 1440})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lanczos3_Rgb16)->Args({1000, 750})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nearest_Rgba8)->Args({1000, 750})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_Rgba8_To_Rgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_Rgb16_To_Rgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_Rgb16_To_Rgba8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
