// The PNG container, shared by the APNG reader, the PNG writer and the optimiser: the signature, chunks
// (read with their CRC checked on request, written with their CRC), the image header, the animation frame
// header and the Paeth predictor. Nothing here looks at pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace pngcontainer {

using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::Result;
using tavu_shared::Status;

inline constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
inline constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;  // 2^31 - 1
inline constexpr std::size_t kChunkOverhead = 12;              // length, type and CRC

// A chunk type as the 32-bit number its four letters make, so types compare as integers.
[[nodiscard]] constexpr std::uint32_t tag(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// The four letters of a type for messages, with anything unprintable shown as '?'.
[[nodiscard]] std::string type_name(std::uint32_t type);

// Type letters are ASCII letters; anything else marks a damaged file.
[[nodiscard]] bool valid_type_letters(std::uint32_t type);

// Critical chunks (upper-case first letter) must be understood by every reader.
[[nodiscard]] constexpr bool is_critical(std::uint32_t type) { return (type >> 29 & 1U) == 0; }

[[nodiscard]] bool has_signature(ByteView bytes);

struct Chunk {
  std::uint32_t type = 0;
  ByteView data;  // the payload
  ByteView raw;   // length, type, payload and CRC as they stand in the file
};

// The CRC stored in the chunk matches its type and payload; otherwise "CRC error in the PNG X chunk".
[[nodiscard]] Status check_crc(const Chunk& chunk);

// Walks the chunks of a PNG after its signature, never reading past the input. Lengths are checked;
// CRCs are left to the caller (check_crc), since readers differ in which damaged chunks they forgive.
class ChunkReader {
 public:
  explicit ChunkReader(ByteView bytes) : bytes_(bytes) {}

  // Checks the signature and moves past it.
  Status read_signature();
  // The next chunk; running out of data before it is an error.
  Result<Chunk> next();
  // The next chunk without moving past it.
  Result<Chunk> peek() const;
  // The type of the next chunk, which needs only its first 8 bytes; 0 at the end of the data.
  [[nodiscard]] std::uint32_t peek_type() const;

 private:
  ByteView bytes_;
  std::size_t offset_ = 0;
};

void append_chunk(Bytes& out, std::uint32_t type, ByteView data);

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

// Samples a pixel has in a colour type; 0 for an unknown type.
[[nodiscard]] unsigned channel_count(std::uint8_t colour_type);
[[nodiscard]] bool valid_bit_depth(std::uint8_t colour_type, std::uint8_t bit_depth);

struct Ihdr {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = kRgb;
  std::uint8_t interlace = 0;

  friend bool operator==(const Ihdr&, const Ihdr&) = default;
};

// The IHDR payload, checked: size, colour type with bit depth, and the three methods.
[[nodiscard]] Result<Ihdr> parse_ihdr(ByteView data);
[[nodiscard]] Bytes ihdr_data(const Ihdr& header);

// An fcTL payload: the frame's place on the canvas, its delay in seconds as a fraction (a denominator of 0
// stands for 100), and how it is disposed of and blended.
struct FrameControl {
  std::uint32_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint16_t delay_numerator = 0;
  std::uint16_t delay_denominator = 0;
  std::uint8_t dispose = 0;
  std::uint8_t blend = 0;

  friend bool operator==(const FrameControl&, const FrameControl&) = default;
};

// The fields of an fcTL payload; nothing when it does not have the fcTL length. The values are left to the
// caller, since readers differ in what they accept.
[[nodiscard]] std::optional<FrameControl> parse_fctl(ByteView data);
[[nodiscard]] Bytes fctl_data(const FrameControl& frame);
// The frame has at least one pixel and lies wholly on the canvas.
[[nodiscard]] bool frame_on_canvas(const FrameControl& frame, std::uint32_t canvas_width, std::uint32_t canvas_height);

// The Paeth predictor: whichever of left (a), above (b) and upper-left (c) is nearest to a + b - c.
[[nodiscard]] inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

}  // namespace pngcontainer
