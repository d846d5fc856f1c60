// Test helpers: a tiny PNG writer with full control over colour type, bit depth, chunks and animation
// (no filtering, zlib through libdeflate), and ImageMagick / apngdis as the independent decoders.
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

#include <libdeflate.h>

#include "png_format.hpp"

namespace pngopt::test {

using detail::Bytes;
using detail::tag;

struct RawChunk {
  std::uint32_t type;
  Bytes data;
};

inline Bytes zlib(const Bytes& data) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(6),
                                                                                  libdeflate_free_compressor);
  Bytes out(libdeflate_zlib_compress_bound(c.get(), data.size()));
  out.resize(libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

// Rows packed at the bit depth, each prefixed with filter type 0.
inline Bytes with_filter_bytes(const Bytes& rows, std::size_t stride) {
  Bytes out;
  for (std::size_t pos = 0; pos < rows.size(); pos += stride) {
    out.push_back(0);
    out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(pos),
               rows.begin() + static_cast<std::ptrdiff_t>(pos + stride));
  }
  return out;
}

inline Bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour_type) {
  detail::Header header;
  header.width = w;
  header.height = h;
  header.bit_depth = depth;
  header.colour_type = colour_type;
  return detail::header_data(header);
}

// Signature, then the chunks as given, then IEND.
inline Bytes assemble(const std::vector<RawChunk>& chunks) {
  Bytes out(detail::kSignature.begin(), detail::kSignature.end());
  for (const auto& c : chunks) detail::append_chunk(out, c.type, c.data);
  detail::append_chunk(out, tag("IEND"), {});
  return out;
}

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

// Chunk types and payloads of a PNG, in order (no checks: for inspecting our own output).
inline std::vector<RawChunk> list_chunks(const Bytes& png) {
  std::vector<RawChunk> chunks;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = detail::read_u32(png.data() + pos);
    const std::uint32_t type = detail::read_u32(png.data() + pos + 4);
    if (png.size() - pos - 12 < length) break;
    chunks.push_back({type, Bytes(png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                                  png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length))});
    pos += 12 + std::size_t{length};
  }
  return chunks;
}

}  // namespace pngopt::test
