/*
 * Builds ImageMagick command lines and runs them through command_output, so a failing or
 * nonzero-exit command becomes nothing or false. input, options and arguments are spliced in
 * unquoted, so callers quote any file names in them. The identify path, the identify format and
 * the convert output are quoted here.
 */
#include "tavu_test/magick.hpp"

#include "tavu_test/commands.hpp"

namespace tavu_test {

std::optional<std::string> magick_rgba_bytes(const std::string& input, const std::string& options, int depth) {
  // rgba:- writes raw samples to standard output, and -endian MSB fixes the byte order of 16-bit
  // samples.
  return command_output("convert " + input + " " + options + " -depth " + std::to_string(depth) +
                        " -endian MSB rgba:-");
}

std::optional<std::vector<std::uint16_t>> magick_rgba_samples(const std::string& input, const std::string& options,
                                                              int depth) {
  const auto raw = magick_rgba_bytes(input, options, depth);
  if (!raw) return std::nullopt;
  std::vector<std::uint16_t> samples;
  // Any depth other than 8 is read as 16-bit samples.
  if (depth == 8) {
    for (const char c : *raw) samples.push_back(static_cast<unsigned char>(c));
  } else {
    // Bytes are paired high then low; a trailing odd byte is dropped.
    for (std::size_t i = 0; i + 1 < raw->size(); i += 2) {
      samples.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>((*raw)[i]) << 8 |
                                                   static_cast<unsigned char>((*raw)[i + 1])));
    }
  }
  return samples;
}

std::optional<std::string> magick_identify(const std::filesystem::path& path, const std::string& format) {
  return command_output("identify -format " + shell_quoted(format) + " " + shell_quoted(path));
}

bool magick_make(const std::string& arguments, const std::filesystem::path& output) {
  return command_output("convert " + arguments + " " + shell_quoted(output)).has_value();
}

}  // namespace tavu_test
