// Row filtering: the five PNG filter types and the strategies that choose one per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png_format.hpp"
#include "pngopt/pngopt.hpp"

struct libdeflate_compressor;

namespace pngopt::detail {

void filter_row(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* previous, std::size_t length,
                std::size_t step, std::uint8_t* out);

struct Filtered {
  std::vector<std::uint8_t> choices;  // filter type of each row
  Bytes data;                         // each row led by its filter type byte
};

// `fast` is a low-level compressor, used only by BruteForce (may be null otherwise).
[[nodiscard]] Filtered filter_image(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast);
// The same into `out`, whose buffers are reused: trials that follow one another on a thread then write
// into memory already mapped instead of clearing a new image-sized buffer each.
void filter_image(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast, Filtered& out);

// Brute force split into horizontal bands that can run on threads of their own: how many bands (at most
// `most`) an image is worth, and band number `band` of `bands` written into `whole`, whose data and choices
// the caller sizes for the whole image. Different bands write different rows.
[[nodiscard]] std::size_t brute_force_bands(const RawImage& image, std::size_t most);
void brute_force_band(const RawImage& image, libdeflate_compressor* fast, std::size_t band, std::size_t bands,
                      Filtered& whole);
// The most memory one of `bands` bands holds while it runs, besides its compressor.
[[nodiscard]] std::size_t brute_force_band_bytes(const RawImage& image, std::size_t bands);

// Rows [begin, end) filtered as a pass over the whole image would filter them, into `data` (row `begin`
// first, each row led by its filter type byte) and `choices` (one a row).
void filter_block(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast, std::size_t begin,
                  std::size_t end, std::uint8_t* data, std::uint8_t* choices);

// The filtered stream for known per-row choices.
[[nodiscard]] Bytes apply_filters(const RawImage& image, const std::vector<std::uint8_t>& choices);
void apply_filters(const RawImage& image, const std::vector<std::uint8_t>& choices, Bytes& out);

}  // namespace pngopt::detail
