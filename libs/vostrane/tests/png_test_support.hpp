// Shared by the PNG codec tests: fixtures, the PNG builder's chunk surgery, and ImageMagick as an
// independent decoder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pngcontainer/png_builder.hpp"
#include "tavu_shared/byte_order.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_test/commands.hpp"
#include "tavu_test/files.hpp"
#include "tavu_test/magick.hpp"

namespace png_test {

using tavu_shared::Bytes;

inline Bytes read_fixture(const std::string& name) {
  return tavu_test::read_file(std::filesystem::path(TAVU_TEST_DATA_DIR) / "png" / name);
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

// ImageMagick's 8-bit RGBA decoding of a PNG (its default image), or empty when it cannot read it.
inline Bytes magick_rgba8(const Bytes& png) {
  const tavu_test::TempFile file("out.png", png);
  const auto rgba = tavu_test::magick_rgba_bytes("png:" + tavu_test::shell_quoted(file.path()), "", 8);
  return rgba ? Bytes(rgba->begin(), rgba->end()) : Bytes();
}

}  // namespace png_test
