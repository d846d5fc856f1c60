// Test helpers for the codec tests: fixture files, ImageMagick as the independent reference decoder, and our
// images expanded to RGBA sample values for comparison with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::testing {

inline std::filesystem::path data_path(const std::string& name) {
  return std::filesystem::path(TAVU_TEST_DATA_DIR) / name;
}

inline tavu_shared::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return tavu_shared::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const tavu_shared::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file name in the temporary folder that no other test process uses.
inline std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("tavu_" + std::to_string(getpid()) + "_" + name);
}

// The first `count` bytes of `bytes`: a truncated file.
inline tavu_shared::Bytes head(const tavu_shared::Bytes& bytes, std::size_t count) {
  return tavu_shared::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// ImageMagick's decode of `path` as RGBA samples of `depth` bits (8 or 16); nothing when it fails.
inline std::optional<std::vector<std::uint16_t>> magick_rgba(const std::filesystem::path& path, int depth) {
  const std::string command =
      "convert '" + path.string() + "' -depth " + std::to_string(depth) + " -endian MSB rgba:- 2>/dev/null";
  struct Closer {
    void operator()(FILE* f) const { pclose(f); }
  };
  std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
  if (!pipe) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  if (pclose(pipe.release()) != 0) return std::nullopt;
  std::vector<std::uint16_t> samples;
  if (depth == 8) {
    samples.assign(bytes.begin(), bytes.end());
  } else {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      samples.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    }
  }
  return samples;
}

// Our image's samples as RGBA values (grey repeated, a missing alpha opaque), for 8- and 16-bit layouts.
inline std::vector<std::uint16_t> rgba_samples(const Image& image) {
  const bool wide = sample_type(image.layout()) == SampleType::U16;
  const unsigned channels = image.channels();
  const std::uint16_t opaque = wide ? 65535 : 255;
  auto sample = [&](std::size_t i) -> std::uint16_t { return wide ? image.u16()[i] : image.u8()[i]; };
  std::vector<std::uint16_t> out;
  out.reserve(image.pixel_count() * 4);
  for (std::size_t p = 0; p < image.pixel_count(); ++p) {
    const std::size_t at = p * channels;
    if (channels <= 2) {
      out.insert(out.end(), 3, sample(at));
      out.push_back(channels == 2 ? sample(at + 1) : opaque);
    } else {
      for (unsigned c = 0; c < 3; ++c) out.push_back(sample(at + c));
      out.push_back(channels == 4 ? sample(at + 3) : opaque);
    }
  }
  return out;
}

inline unsigned max_difference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  unsigned worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const unsigned d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > worst) worst = d;
  }
  return worst;
}

}  // namespace raster::testing
