// Helpers for the GIF tests: fixture files, and ImageMagick as the independent reader of GIF files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tavu_shared/bytes.hpp"

namespace gif_test {

inline std::filesystem::path data_path(const std::string& name) {
  return std::filesystem::path(TAVU_TEST_DATA_DIR) / "gif" / name;
}

inline tavu_shared::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const tavu_shared::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << "cannot write " << path;
}

// The standard output of a shell command; the test fails when the command does.
inline std::string run(const std::string& command) {
  struct Closer {
    void operator()(FILE* f) const { pclose(f); }
  };
  std::string output;
  FILE* raw = popen(command.c_str(), "r");
  EXPECT_NE(raw, nullptr) << command;
  if (raw == nullptr) return output;
  std::unique_ptr<FILE, Closer> pipe(raw);
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, count);
  EXPECT_EQ(pclose(pipe.release()), 0) << command;
  return output;
}

// ImageMagick's composed frames, 8-bit RGBA, one after another.
inline std::string magick_coalesced_rgba(const std::filesystem::path& gif) {
  return run("convert '" + gif.string() + "' -coalesce -depth 8 rgba:-");
}

// A scratch file name unique to the running test.
inline std::filesystem::path temp_path(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
  for (auto& c : name) {
    if (c == '/') c = '_';
  }
  return std::filesystem::temp_directory_path() / ("tavu_" + name);
}

}  // namespace gif_test
