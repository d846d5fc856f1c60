// Shared by the WebP codec tests: fixture loading, temporary files and running the command-line tools of
// the webp package and ImageMagick as independent decoders.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "raster/convert.hpp"
#include "tavu_shared/bytes.hpp"

namespace webp_test {

inline tavu_shared::Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(TAVU_TEST_DATA_DIR) + "/webp/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const tavu_shared::Bytes& bytes, const std::string& name = "out.webp") {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavu-webp-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    path_ = dir_ / name;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::filesystem::remove_all(dir_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

struct Run {
  int status = -1;
  std::string output;
};

inline Run run(const std::string& command) {
  Run result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  result.status = pclose(pipe);
  return result;
}

// The layout conversions arrive with the raster core; until then, tests of converted layouts are skipped.
inline bool conversions_available() {
  auto grey = raster::Image::create(1, 1, raster::PixelLayout::L8);
  return grey.ok() && raster::to_rgb8(*grey).layout() == raster::PixelLayout::Rgb8;
}

}  // namespace webp_test
