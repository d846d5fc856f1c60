// Shared by the PNG codec tests: fixtures, the PNG builder's chunk surgery, and ImageMagick as an
// independent decoder.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pngcontainer/png_builder.hpp"
#include "tavu_shared/byte_order.hpp"
#include "tavu_shared/bytes.hpp"

namespace png_test {

using tavu_shared::Bytes;

inline Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(TAVU_TEST_DATA_DIR) + "/png/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using png_builder::chunk;
using png_builder::chunk_types;
using png_builder::chunks_of;

inline std::uint32_t be32(const Bytes& b, std::size_t at) { return tavu_shared::load_be32(b.data() + at); }

// `extra` inserted before the first chunk of type `before`.
inline Bytes with_chunk_before(const Bytes& png, const std::string& before, const Bytes& extra) {
  Bytes out = png_builder::with_chunk_before(png, before, extra);
  if (out.empty()) {
    ADD_FAILURE() << "no " << before << " chunk";
    return png;
  }
  return out;
}

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes, const std::string& name = "out.png") {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavu-png-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    path_ = dir_ / name;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::filesystem::remove_all(dir_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// ImageMagick's 8-bit RGBA decoding of a PNG (its default image), or empty when it cannot read it.
inline Bytes magick_rgba8(const Bytes& png) {
  TempFile file(png);
  FILE* pipe = popen(("convert 'png:" + file.path().string() + "' -depth 8 rgba:- 2>/dev/null").c_str(), "r");
  Bytes out;
  if (pipe == nullptr) return out;
  std::array<std::uint8_t, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  if (pclose(pipe) != 0) out.clear();
  return out;
}

}  // namespace png_test
