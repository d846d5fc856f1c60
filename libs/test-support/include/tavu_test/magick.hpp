// ImageMagick as the independent decoder of what we write and the maker of inputs we do not write ourselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavu_test {

// ImageMagick's decoding of `input` (a shell-quoted file name, with an optional coder prefix such as "png:"
// or frame suffix such as "[0]") as raw RGBA samples of `depth` bits (8 or 16; 16-bit samples big-endian),
// with `options` between input and output; nothing when it fails.
[[nodiscard]] std::optional<std::string> magick_rgba_bytes(const std::string& input, const std::string& options,
                                                           int depth);
// The same, one number per sample.
[[nodiscard]] std::optional<std::vector<std::uint16_t>> magick_rgba_samples(const std::string& input,
                                                                            const std::string& options, int depth);

// What identify prints for the file with `format` ("%wx%h %m"); nothing when it cannot read it.
[[nodiscard]] std::optional<std::string> magick_identify(const std::filesystem::path& path,
                                                         const std::string& format);

// ImageMagick's convert with `arguments` ("-size 4x3 xc:red") writing `output`; false when it fails.
[[nodiscard]] bool magick_make(const std::string& arguments, const std::filesystem::path& output);

}  // namespace tavu_test
