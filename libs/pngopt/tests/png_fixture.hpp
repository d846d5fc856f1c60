// Test helpers: the PNG builder, scratch files, and ImageMagick / apngdis as the independent decoders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "png_format.hpp"
#include "pngcontainer/png_builder.hpp"

namespace pngopt::test {

using detail::Bytes;
using png_builder::assemble;
using png_builder::chunks_of;
using png_builder::ihdr;
using png_builder::with_filter_bytes;
using png_builder::zlib;
using Chunk = png_builder::Chunk;

// A scratch folder for one test, removed with everything in it when the test ends.
class ScratchDir {
 public:
  ScratchDir() : path_(std::filesystem::temp_directory_path() / ("pngopt_tests_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard output of a shell command; empty when it fails.
inline Bytes run(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  Bytes out;
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.insert(out.end(), buffer, buffer + n);
  return out;
}

// ImageMagick's reading of the file as 16-bit RGBA.
inline Bytes magick_rgba16(const std::filesystem::path& path) {
  return run("convert '" + path.string() + "' -depth 16 rgba:-");
}

}  // namespace pngopt::test
