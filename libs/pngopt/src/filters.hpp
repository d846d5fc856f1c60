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

// The filtered stream for known per-row choices.
[[nodiscard]] Bytes apply_filters(const RawImage& image, const std::vector<std::uint8_t>& choices);

}  // namespace pngopt::detail
