/*
 * Identifies an image format from its first bytes by testing a fixed table of signatures in order
 * and returning the first that matches, or nullopt when none does.
 */
#include "raster/format.hpp"

#include <array>
#include <string_view>

namespace raster {
namespace {

struct Signature {
  std::string_view bytes;
  // A mask byte of 0 lets any input byte through, so the signature holds 0 there; a signature bit
  // outside its mask could never match.
  std::string_view mask;  // shorter than `bytes`: the remaining bytes compare whole
  Format format;
};

using namespace std::string_view_literals;

// The order decides: the first match wins.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, ""sv, Format::Png},
    Signature{"\xff\xd8\xff"sv, ""sv, Format::Jpeg},
    Signature{"GIF89a"sv, ""sv, Format::Gif},
    Signature{"GIF87a"sv, ""sv, Format::Gif},
    Signature{"RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0"sv, Format::WebP},
    Signature{"MM\x00\x2a"sv, ""sv, Format::Tiff},
    Signature{"II\x2a\x00"sv, ""sv, Format::Tiff},
    Signature{"DDS "sv, ""sv, Format::Dds},
    Signature{"BM"sv, ""sv, Format::Bmp},
    Signature{"\0\0\x01\0"sv, ""sv, Format::Ico},
    Signature{"#?RADIANCE"sv, ""sv, Format::Hdr},
    Signature{"\0\0\0\0ftypavif"sv, "\xff\xff\0\0"sv, Format::Avif},
    Signature{"\x76\x2f\x31\x01"sv, ""sv, Format::OpenExr},
    Signature{"qoif"sv, ""sv, Format::Qoi},
    Signature{"P1"sv, ""sv, Format::Pnm},
    Signature{"P2"sv, ""sv, Format::Pnm},
    Signature{"P3"sv, ""sv, Format::Pnm},
    Signature{"P4"sv, ""sv, Format::Pnm},
    Signature{"P5"sv, ""sv, Format::Pnm},
    Signature{"P6"sv, ""sv, Format::Pnm},
    Signature{"P7"sv, ""sv, Format::Pnm},
    Signature{"farbfeld"sv, ""sv, Format::Farbfeld},
};
// Pins the table size, so adding or removing a signature means updating this count.
static_assert(kSignatures.size() == 22);

bool matches(const Signature& signature, tavu_shared::ByteView bytes) {
  // Input shorter than a signature never matches it, so empty input gives nullopt.
  if (bytes.size() < signature.bytes.size()) return false;
  for (std::size_t i = 0; i < signature.bytes.size(); ++i) {
    const auto mask = i < signature.mask.size() ? static_cast<std::uint8_t>(signature.mask[i]) : std::uint8_t{0xff};
    if ((bytes[i] & mask) != static_cast<std::uint8_t>(signature.bytes[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<Format> guess_format(tavu_shared::ByteView bytes) {
  // ICO is tested before AVIF, so input starting 00 00 01 00 is taken as Ico even if ftypavif
  // follows.
  for (const auto& signature : kSignatures) {
    if (matches(signature, bytes)) return signature.format;
  }
  return std::nullopt;
}

}  // namespace raster
