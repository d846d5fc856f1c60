// Shared by the PNG codec tests: fixtures, chunk surgery on PNG files, reading a PNG's chunk list, and
// ImageMagick as an independent decoder.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavu_shared/bytes.hpp"

namespace png_test {

using tavu_shared::Bytes;

inline Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(TAVU_TEST_DATA_DIR) + "/png/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

inline Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(data.size() >> shift));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(data.size() + 4)));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  return out;
}

struct ChunkInfo {
  std::string type;
  Bytes data;
};

// The chunks of a well-formed PNG, in file order.
inline std::vector<ChunkInfo> chunks_of(const Bytes& png) {
  std::vector<ChunkInfo> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    if (at + 12 + length > png.size()) break;
    out.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                   Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
    at += 12 + length;
  }
  return out;
}

inline std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  for (const auto& c : chunks_of(png)) types.push_back(c.type);
  return types;
}

// `extra` inserted before the first chunk of type `before`.
inline Bytes with_chunk_before(const Bytes& png, const std::string& before, const Bytes& extra) {
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at)) {
    if (std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)) == before) {
      Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
      out.insert(out.end(), extra.begin(), extra.end());
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
      return out;
    }
  }
  ADD_FAILURE() << "no " << before << " chunk";
  return png;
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
