// The PNG container as the optimiser sees it: chunks (checked, kept as views into the input), the header,
// image data streams decoded to unfiltered, non-interlaced rows, and the canonical 16-bit RGBA form that
// the final check compares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pngcontainer/container.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

struct libdeflate_decompressor;

namespace pngopt::detail {

using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::Error;
using tavu_shared::Result;

using pngcontainer::append_chunk;
using pngcontainer::channel_count;
using pngcontainer::Chunk;
using pngcontainer::kMaxChunkLength;
using pngcontainer::kSignature;
using pngcontainer::paeth;
using pngcontainer::tag;
using Header = pngcontainer::Ihdr;
using ColourType = pngcontainer::ColourType;
using enum pngcontainer::ColourType;

// Palette entries with their alpha (255 where tRNS gives none) and the grey/RGB transparent key.
struct Colours {
  std::vector<std::array<std::uint8_t, 4>> palette;
  std::optional<std::array<std::uint16_t, 3>> key;  // raw sample values at the image's bit depth
};

struct PngFile {
  Header header;
  std::vector<Chunk> chunks;  // every chunk from IHDR to IEND, in file order
  Colours colours;
  bool animated = false;  // acTL present
};

[[nodiscard]] Result<PngFile> parse_png(ByteView bytes);

// Unfiltered rows, no filter bytes, packed at the bit depth; rows never interlaced.
struct RawImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = kRgb;
  std::size_t stride = 0;
  Bytes rows;

  [[nodiscard]] unsigned bits_per_pixel() const { return channel_count(colour_type) * bit_depth; }
  // The pixel distance the filters use: bytes per complete pixel, at least 1.
  [[nodiscard]] std::size_t filter_step() const { return bits_per_pixel() >= 8 ? bits_per_pixel() / 8 : 1; }
};

[[nodiscard]] Result<std::size_t> row_bytes(std::uint32_t width, unsigned bits_per_pixel);

// One image data stream (IDAT or one frame's fdAT data, concatenated) of the shape `shape` gives (the file's
// header, with a frame's own size for fdAT data): inflated to exactly the size the dimensions give,
// unfiltered and de-interlaced.
[[nodiscard]] Result<RawImage> decode_stream(ByteView zlib_data, const Header& shape,
                                             std::optional<std::uint64_t> max_bytes,
                                             libdeflate_decompressor* decompressor);

// Every image data stream of the file: IDAT first, then each fdAT frame in order, with its fcTL size.
struct Stream {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes zlib_data;
  bool is_idat = true;
};
[[nodiscard]] Result<std::vector<Stream>> collect_streams(const PngFile& file);

// 16-bit RGBA, four samples a pixel; the form two images are compared in.
[[nodiscard]] Result<std::vector<std::uint16_t>> to_rgba16(const RawImage& image, const Colours& colours);
// Rows [begin, end) of the same into `out`, which has room for (end - begin) × width pixels.
[[nodiscard]] tavu_shared::Status to_rgba16_rows(const RawImage& image, const Colours& colours, std::uint32_t begin,
                                                 std::uint32_t end, std::uint16_t* out);

void unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t length,
                  std::size_t step);

}  // namespace pngopt::detail
