// Test helpers: the PNG builder, scratch files, and ImageMagick / apngdis as the independent decoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "png_format.hpp"
#include "pngcontainer/png_builder.hpp"
#include "tavu_test/commands.hpp"
#include "tavu_test/files.hpp"
#include "tavu_test/magick.hpp"

namespace pngopt::test {

using detail::Bytes;
using png_builder::assemble;
using png_builder::chunks_of;
using png_builder::ihdr;
using png_builder::with_filter_bytes;
using png_builder::zlib;
using Chunk = png_builder::Chunk;

using tavu_test::read_file;
using tavu_test::write_file;
using ScratchDir = tavu_test::TempDir;

// Runs a shell command for what it leaves on disk; the test checks what it reads afterwards.
inline void run(const std::string& command) { (void)tavu_test::command_output(command); }

// ImageMagick's reading of the file as 16-bit RGBA; empty when it cannot read it.
inline Bytes magick_rgba16(const std::filesystem::path& path) {
  const auto rgba = tavu_test::magick_rgba_bytes(tavu_test::shell_quoted(path), "", 16);
  return rgba ? Bytes(rgba->begin(), rgba->end()) : Bytes();
}

}  // namespace pngopt::test
