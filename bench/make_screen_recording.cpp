// make-screen-recording WIDTH HEIGHT FRAMES OUT.gif [SCENE_FRAMES [VIDEO]] — writes a GIF that looks like a short screen recording,
// for the animation memory and speed checks: a desktop with windows of text-like lines, a pointer and a
// progress bar moving across it, a blinking caret, and every SCENE_FRAMES-th frame (default 24; 1: every
// frame) a switch to another layout, which changes the whole frame. With VIDEO 1 a quarter of the screen also
// plays a grainy video, new pixels every frame, which lossy encoders keep at their largest. Every frame is written whole, with one fixed palette, as screen recorders do.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "raster/codecs/gif.hpp"

namespace {

std::uint32_t scene_frames = 24;
bool video = false;

// A 6 x 6 x 6 colour cube followed by 40 greys.
std::vector<std::uint8_t> make_palette() {
  std::vector<std::uint8_t> palette;
  for (unsigned r = 0; r < 6; ++r)
    for (unsigned g = 0; g < 6; ++g)
      for (unsigned b = 0; b < 6; ++b) palette.insert(palette.end(), {std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51)});
  for (unsigned i = 0; i < 40; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 255 / 39);
    palette.insert(palette.end(), {v, v, v});
  }
  return palette;
}

std::uint8_t cube(unsigned r, unsigned g, unsigned b) { return static_cast<std::uint8_t>(r * 36 + g * 6 + b); }
std::uint8_t grey(unsigned level) { return static_cast<std::uint8_t>(216 + level); }

struct Canvas {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t>& pixels;
  void fill(std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::uint8_t index) {
    for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < std::min<std::int64_t>(y0 + h, height); ++y)
      for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < std::min<std::int64_t>(x0 + w, width); ++x)
        pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = index;
  }
};

void draw_frame(Canvas& c, std::uint32_t frame) {
  const std::uint32_t scene = frame / scene_frames;
  const std::uint32_t unit = std::max<std::uint32_t>(c.width / 160, 2);
  // Desktop: vertical bands of a gradient that differs from scene to scene.
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const std::uint8_t band = cube((scene + y * 6 / c.height) % 6, (scene * 2) % 6, (5 - y * 6 / c.height + scene) % 6);
    std::fill_n(c.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * c.width), c.width, band);
  }
  // Two windows with lines of "text": short dashes of varying lengths.
  for (std::uint32_t w = 0; w < 2; ++w) {
    const std::int64_t x0 = (c.width / 10) + w * (c.width / 2) - scene % 3 * unit * 4;
    const std::int64_t y0 = c.height / 8 + w * unit * 6 + scene % 2 * unit * 5;
    const std::int64_t ww = c.width * 2 / 5;
    const std::int64_t wh = c.height * 3 / 5;
    c.fill(x0, y0, ww, wh, grey(38));
    c.fill(x0, y0, ww, unit * 4, cube(0, 2, 4));
    std::uint32_t seed = scene * 7919 + w * 104729 + 1;
    for (std::int64_t y = y0 + unit * 6; y + unit * 2 < y0 + wh; y += unit * 3) {
      for (std::int64_t x = x0 + unit * 2; x < x0 + ww - unit * 4;) {
        seed = seed * 1103515245 + 12345;
        const std::int64_t word = unit * (2 + (seed >> 16) % 8);
        c.fill(x, y, std::min(word, x0 + ww - unit * 2 - x), unit * 2, grey(4 + (seed >> 24) % 6));
        x += word + unit;
      }
    }
  }
  // Moving parts: a progress bar, a pointer sweeping across, and a caret that blinks.
  const std::uint32_t in_scene = frame % scene_frames;
  c.fill(c.width / 10, c.height * 7 / 8, static_cast<std::int64_t>(c.width) * 4 / 5 * (in_scene + 1) / scene_frames, unit * 3, cube(0, 5, 1));
  c.fill(static_cast<std::int64_t>(c.width) * in_scene / scene_frames, c.height / 3 + in_scene * unit, unit * 5, unit * 8, cube(5, 5, 5));
  if (frame % 2 == 0) c.fill(c.width / 10 + unit * 10, c.height / 8 + unit * 20, unit, unit * 3, grey(0));
  if (video) {
    std::uint32_t seed = frame * 2654435761u + 7;
    for (std::uint32_t y = c.height / 2; y < c.height; ++y)
      for (std::uint32_t x = c.width / 2; x < c.width; ++x) {
        seed = seed * 1103515245 + 12345;
        const unsigned level = (x * 5 / c.width + y * 5 / c.height + (seed >> 28) % 3) % 6;
        c.pixels[std::size_t{y} * c.width + x] = cube(level, (level + frame) % 6, 5 - level);
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::cerr << "usage: make-screen-recording WIDTH HEIGHT FRAMES OUT.gif [SCENE_FRAMES [VIDEO]]\n";
    return 2;
  }
  const auto width = static_cast<std::uint32_t>(std::stoul(argv[1]));
  const auto height = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const auto frames = static_cast<std::uint32_t>(std::stoul(argv[3]));
  video = argc == 7 && std::string(argv[6]) == "1";
  if (argc >= 6) scene_frames = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::stoul(argv[5])), 1);
  auto writer = raster::gif::Writer::begin(width, height, raster::gif::Repeat{0});
  if (!writer.ok()) {
    std::cerr << writer.error().message() << "\n";
    return 1;
  }
  std::vector<std::uint8_t> pixels(std::size_t{width} * height);
  raster::gif::QuantisedFrame quantised{width, height, make_palette(), {}, std::nullopt};
  for (std::uint32_t i = 0; i < frames; ++i) {
    Canvas canvas{width, height, pixels};
    draw_frame(canvas, i);
    quantised.indices = pixels;
    if (auto added = writer->add_quantised_frame(quantised, 0, 0, 4, raster::gif::Disposal::Keep); !added.ok()) {
      std::cerr << added.error().message() << "\n";
      return 1;
    }
  }
  auto bytes = writer->finish();
  if (!bytes.ok()) {
    std::cerr << bytes.error().message() << "\n";
    return 1;
  }
  std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return 0;
}
