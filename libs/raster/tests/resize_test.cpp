#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster/convert.hpp"
#include "raster/resize.hpp"
#include "test_support.hpp"

namespace raster {
namespace {

using test::kAllLayouts;
using test::make;
using test::v16;

Image noise_rgb8(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> samples(std::size_t{width} * height * 3);
  for (auto& s : samples) s = static_cast<std::uint8_t>(random() & 0xff);
  return make(width, height, PixelLayout::Rgb8, samples);
}

// Samples of any layout as doubles in [0, 1] (floats as they are), for checks that hold in every layout.
std::vector<double> unit_samples(const Image& image) {
  std::vector<double> out;
  for (auto v : image.u8()) out.push_back(v / 255.0);
  for (auto v : image.u16()) out.push_back(v / 65535.0);
  for (auto v : image.f32()) out.push_back(v);
  return out;
}

TEST(ResizeNearest, EnlargingCopiesEachPixelIntoABlock) {
  const Image source = make(2, 2, PixelLayout::Rgba8, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8,  //
                                                                                 9, 10, 11, 12, 13, 14, 15, 16});
  const Image result = resize_exact(source, 4, 4, Filter::Nearest);
  ASSERT_EQ(result.layout(), PixelLayout::Rgba8);
  ASSERT_EQ(result.width(), 4u);
  ASSERT_EQ(result.height(), 4u);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::size_t from = ((y / 2) * 2 + x / 2) * 4;
      for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(result.u8()[(y * 4 + x) * 4 + c], source.u8()[from + c]) << x << "," << y;
      }
    }
  }
}

TEST(ResizeNearest, ShrinkingPicksTheSampleUnderEachCentre) {
  // Output pixel i of 3 from 10 takes floor((i + 0.5) * 10 / 3): 1, 5, 8.
  std::vector<std::uint16_t> samples(10);
  for (std::uint16_t i = 0; i < 10; ++i) samples[i] = static_cast<std::uint16_t>(1000 + i);
  const Image row = resize_exact(make(10, 1, PixelLayout::L16, samples), 3, 1, Filter::Nearest);
  EXPECT_EQ(v16(row), (std::vector<std::uint16_t>{1001, 1005, 1008}));
  const Image column = resize_exact(make(1, 10, PixelLayout::L16, samples), 1, 3, Filter::Nearest);
  EXPECT_EQ(v16(column), (std::vector<std::uint16_t>{1001, 1005, 1008}));
}

TEST(ResizeLanczos, ConstantImageStaysConstantInEveryLayout) {
  // Mid grey with a partial alpha; sizes cover shrinking, enlarging and one axis unchanged.
  std::vector<std::uint8_t> samples(37 * 23 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 200 : 93;
  const Image source = make(37, 23, PixelLayout::La8, samples);
  const std::array<std::pair<std::uint32_t, std::uint32_t>, 5> sizes{{{10, 7}, {80, 50}, {37, 5}, {3, 23}, {1, 1}}};
  for (const auto layout : kAllLayouts) {
    const Image image = convert(source, layout);
    const auto expected = unit_samples(convert(make(1, 1, PixelLayout::La8, std::vector<std::uint8_t>{93, 200}), layout));
    for (const auto& [w, h] : sizes) {
      const Image result = resize_exact(image, w, h, Filter::Lanczos3);
      ASSERT_EQ(result.layout(), layout);
      ASSERT_EQ(result.width(), w);
      ASSERT_EQ(result.height(), h);
      const auto values = unit_samples(result);
      for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_NEAR(values[i], expected[i % expected.size()], 1e-6)
            << layout_name(layout) << " " << w << "x" << h << " at " << i;
      }
    }
  }
}

TEST(ResizeLanczos, SameSizeReturnsTheSamePixels) {
  for (const auto layout : kAllLayouts) {
    const Image image = convert(noise_rgb8(13, 9, 1), layout);
    EXPECT_EQ(resize_exact(image, 13, 9, Filter::Lanczos3), image) << layout_name(layout);
    EXPECT_EQ(resize_exact(image, 13, 9, Filter::Nearest), image) << layout_name(layout);
  }
  // One axis unchanged passes that axis through untouched: a 1-pixel-high image keeps its row.
  const Image row = convert(noise_rgb8(40, 1, 2), PixelLayout::Rgb32F);
  const Image taller = resize_exact(row, 40, 3, Filter::Lanczos3);
  for (std::uint32_t y = 0; y < 3; ++y) {
    EXPECT_TRUE(std::equal(row.f32().begin(), row.f32().end(), taller.f32().begin() + y * 40 * 3));
  }
}

TEST(ResizeLanczos, CheckerboardShrinksToGreyWithoutAliasing) {
  // One-pixel black and white checks: every output pixel must average them, whatever the phase.
  for (const auto& [w, h] : std::array<std::pair<std::uint32_t, std::uint32_t>, 3>{{{8, 8}, {7, 5}, {21, 30}}}) {
    std::vector<std::uint8_t> samples(64 * 64);
    for (std::size_t y = 0; y < 64; ++y) {
      for (std::size_t x = 0; x < 64; ++x) samples[y * 64 + x] = (x + y) % 2 ? 255 : 0;
    }
    const Image result = resize_exact(make(64, 64, PixelLayout::L8, samples), w, h, Filter::Lanczos3);
    for (const auto v : result.u8()) ASSERT_NEAR(v, 127.5, 3.0) << w << "x" << h;
  }
}

TEST(ResizeLanczos, SixteenBitRgbKeepsItsDepth) {
  // A smooth 16-bit ramp: the result stays Rgb16 and keeps steps finer than 8 bits allow.
  std::vector<std::uint16_t> samples;
  for (std::uint32_t y = 0; y < 50; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) {
      for (int c = 0; c < 3; ++c) samples.push_back(static_cast<std::uint16_t>(20000 + x * 3 + y));
    }
  }
  const Image result = resize_exact(make(300, 50, PixelLayout::Rgb16, samples), 100, 20, Filter::Lanczos3);
  ASSERT_EQ(result.layout(), PixelLayout::Rgb16);
  const auto out = result.u16();
  bool fine_steps = false;
  for (std::size_t i = 3; i < 100 * 3; i += 3) {
    EXPECT_GT(out[i], out[i - 3]);
    fine_steps = fine_steps || (out[i] - out[i - 3]) < 257;
  }
  EXPECT_TRUE(fine_steps);
  // Away from the edges a linear ramp is reproduced exactly: output x samples input (x + 0.5) * 3 - 0.5.
  EXPECT_NEAR(out[(10 * 100 + 50) * 3], 20000 + 151 * 3 + 26, 1);
}

TEST(ResizeLanczos, ThinImagesAndLargeShrinkFactors) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  for (const auto& [sw, sh, dw, dh] :
       std::array<Case, 6>{{{1, 100, 1, 10}, {100, 1, 10, 1}, {1, 1, 5, 5}, {1, 7, 4, 30}, {1000, 1000, 3, 3}, {1000, 1, 3, 1}}}) {
    // A horizontal ramp in 16 bits: every row of the result equals the first, and x increases.
    std::vector<std::uint16_t> samples(std::size_t{sw} * sh);
    for (std::uint32_t y = 0; y < sh; ++y) {
      for (std::uint32_t x = 0; x < sw; ++x) {
        samples[std::size_t{y} * sw + x] = static_cast<std::uint16_t>(sw == 1 ? 40000 : x * 65535u / (sw - 1));
      }
    }
    const Image result = resize_exact(make(sw, sh, PixelLayout::L16, samples), dw, dh, Filter::Lanczos3);
    ASSERT_EQ(result.width(), dw);
    ASSERT_EQ(result.height(), dh);
    const auto out = result.u16();
    for (std::uint32_t y = 0; y < dh; ++y) {
      for (std::uint32_t x = 0; x < dw; ++x) {
        ASSERT_EQ(out[std::size_t{y} * dw + x], out[x]) << sw << "x" << sh << " -> " << dw << "x" << dh;
        if (sw == 1) { ASSERT_EQ(out[x], 40000); }
        if (sw > 1 && x > 0) { ASSERT_GT(out[x], out[x - 1]); }
      }
    }
    // The centre output of an odd count sits on the centre of the ramp, with a symmetric window.
    if (sw == 1000) { EXPECT_NEAR(out[1], 32767.5, 1.0); }
  }
}

TEST(ResizeLanczos, RingingIsClampedForIntegersButNotFloats) {
  // A hard edge enlarged: Lanczos overshoots on both sides of it.
  const Image step = convert(make(8, 1, PixelLayout::L8, std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}),
                       PixelLayout::Rgb32F);
  const Image wide = resize_exact(step, 64, 1, Filter::Lanczos3);
  const auto [low, high] = std::minmax_element(wide.f32().begin(), wide.f32().end());
  EXPECT_LT(*low, -0.01f);
  EXPECT_GT(*high, 1.01f);
  const Image bytes = resize_exact(convert(step, PixelLayout::Rgb8), 64, 1, Filter::Lanczos3);
  const auto out = bytes.u8();
  for (std::size_t x = 0; x < 64; ++x) {
    // The dark half stays dark and the bright half bright: no negative value wrapped round.
    if (x < 28) { ASSERT_LT(out[x * 3], 40) << x; }
    if (x >= 36) { ASSERT_GT(out[x * 3], 215) << x; }
  }
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[63 * 3], 255);
}

TEST(Resize, ZeroSizesDoNotCrash) {
  const Image source = noise_rgb8(5, 4, 3);
  for (const auto filter : {Filter::Nearest, Filter::Lanczos3}) {
    const Image none = resize_exact(source, 0, 3, filter);
    EXPECT_EQ(none.width(), 0u);
    EXPECT_EQ(none.layout(), PixelLayout::Rgb8);
    EXPECT_TRUE(none.u8().empty());
    EXPECT_TRUE(resize_exact(source, 3, 0, filter).u8().empty());
    const Image from_empty = resize_exact(make(0, 0, PixelLayout::L16, std::vector<std::uint16_t>{}), 2, 2, filter);
    EXPECT_EQ(v16(from_empty), (std::vector<std::uint16_t>(4, 0)));
  }
}

// ---- against an independent implementation ----

std::string write_ppm(const Image& image, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width() << " " << image.height() << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.u8().data()), static_cast<std::streamsize>(image.u8().size()));
  return path.string();
}

std::vector<std::uint8_t> read_ppm_pixels(const std::filesystem::path& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  std::vector<std::uint8_t> pixels(count);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(count));
  EXPECT_EQ(static_cast<std::size_t>(in.gcount()), count);
  return pixels;
}

// ImageMagick's Lanczos is the same windowed sinc with the same widening, centre alignment and edge
// renormalisation, so its 8-bit results may differ from ours only by rounding. It clamps between its two
// passes, so the noise stays in the middle of the range where ringing cannot reach 0 or 255.
TEST(ResizeLanczos, MatchesImageMagick) {
  Image source = noise_rgb8(61, 47, 4);
  for (auto& v : source.u8()) v = static_cast<std::uint8_t>(64 + v / 2);
  const auto input = write_ppm(source, test::temp_path("in.ppm"));
  for (const auto& [w, h] : std::array<std::pair<std::uint32_t, std::uint32_t>, 4>{{{15, 11}, {130, 90}, {61, 20}, {7, 47}}}) {
    const auto output = test::temp_path("out.ppm");
    const std::string command = "convert " + input + " -filter Lanczos -resize " + std::to_string(w) + "x" +
                                std::to_string(h) + "! " + output.string();
    ASSERT_TRUE(test::command_output(command)) << command;
    const auto expected = read_ppm_pixels(output, std::size_t{w} * h * 3);
    const Image ours = resize_exact(source, w, h, Filter::Lanczos3);
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(ours.u8()[i] - expected[i]));
    EXPECT_LE(worst, 1) << w << "x" << h;
  }
}

}  // namespace
}  // namespace raster
