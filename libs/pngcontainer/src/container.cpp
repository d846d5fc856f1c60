/*
 * Reads and writes PNG chunk framing and the IHDR and fcTL records. read_signature moves the
 * ChunkReader offset past the signature. From there, peek checks a chunk's length field against
 * both the range limit and the bytes left, and next advances past the chunk's raw bytes. check_crc
 * verifies a chunk apart from reading it. append_chunk, ihdr_data and fctl_data write the same
 * layouts that the parsers read, and the other helpers judge colour types, bit depths and frame
 * placement.
 */
#include "pngcontainer/container.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>
#include <libdeflate.h>

#include "tavu_shared/byte_order.hpp"

namespace pngcontainer {

using tavu_shared::Error;
using tavu_shared::load_be16;
using tavu_shared::load_be32;

namespace {

// Five 32-bit fields, two 16-bit delays and two single bytes: 5 * 4 + 2 * 2 + 2 = 26.
constexpr std::size_t kFctlLength = 26;

}  // namespace

// Bytes are taken most significant first, so the tag reads in file order, e.g. 0x49484452 gives
// "IHDR"; bytes outside printable ASCII stay '?'.
std::string type_name(std::uint32_t type) {
  std::string name(4, '?');
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<char>(type >> (24 - 8 * i) & 0xffU);
    if (c >= 0x20 && c <= 0x7e) name[i] = c;
  }
  return name;
}

bool valid_type_letters(std::uint32_t type) {
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<char>((type >> shift) & 0xffU);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool has_signature(ByteView bytes) {
  return bytes.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

Status check_crc(const Chunk& chunk) {
  // The CRC covers the type field and payload but not the length, so it starts 4 bytes into raw
  // and spans data.size() + 4 bytes; the stored CRC is raw's last 4 bytes.
  const std::uint32_t crc = libdeflate_crc32(0, chunk.raw.data() + 4, chunk.data.size() + 4);
  if (crc != load_be32(chunk.raw.data() + chunk.raw.size() - 4)) {
    return Error(fmt::format("CRC error in the PNG {} chunk", type_name(chunk.type)));
  }
  return tavu_shared::kOk;
}

Status ChunkReader::read_signature() {
  if (!has_signature(bytes_)) return Error("Invalid PNG signature");
  offset_ = kSignature.size();
  return tavu_shared::kOk;
}

Result<Chunk> ChunkReader::peek() const {
  const std::size_t left = bytes_.size() - offset_;
  // kChunkOverhead holds length, type and CRC; past this check, left - kChunkOverhead below cannot
  // wrap.
  if (left < kChunkOverhead) return Error("The PNG data ends early");
  const std::uint8_t* start = bytes_.data() + offset_;
  const std::uint32_t length = load_be32(start);
  const std::uint32_t type = load_be32(start + 4);
  // Checked before the remaining bytes, so a length such as 2^31 + 13 reports out of range rather
  // than data ending early.
  if (length > kMaxChunkLength) return Error("PNG chunk length out of range");
  // Compared against the bytes left rather than adding length + overhead, which avoids any sum
  // overflowing.
  if (length > left - kChunkOverhead) return Error(fmt::format("The PNG data ends early in a {} chunk", type_name(type)));
  return Chunk{type, ByteView(start + 8, length), ByteView(start, length + kChunkOverhead)};
}

Result<Chunk> ChunkReader::next() {
  auto chunk = peek();
  // The offset moves only on success, so a failed read leaves the reader at the same chunk.
  if (chunk.ok()) offset_ += chunk->raw.size();
  return chunk;
}

std::uint32_t ChunkReader::peek_type() const {
  // A result of 0 means fewer than 8 bytes remain. 0 is no valid letter tag, so loops can stop on
  // it.
  if (bytes_.size() - offset_ < 8) return 0;
  return load_be32(bytes_.data() + offset_ + 4);
}

void append_chunk(Bytes& out, std::uint32_t type, ByteView data) {
  tavu_shared::append_be32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC spans the type and data only, so its start is recorded before the type is appended.
  const std::size_t type_at = out.size();
  tavu_shared::append_be32(out, type);
  out.insert(out.end(), data.begin(), data.end());
  tavu_shared::append_be32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

unsigned channel_count(std::uint8_t colour_type) {
  switch (colour_type) {
    case kGrey:
    case kPalette: return 1;
    case kGreyAlpha: return 2;
    case kRgb: return 3;
    case kRgba: return 4;
    default: return 0;
  }
}

bool valid_bit_depth(std::uint8_t colour_type, std::uint8_t depth) {
  switch (colour_type) {
    case kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba: return depth == 8 || depth == 16;
    default: return false;
  }
}

Result<Ihdr> parse_ihdr(ByteView data) {
  if (data.size() != 13) return Error(fmt::format("The PNG IHDR chunk has length {}, expected 13", data.size()));
  // The layout is width, height, then depth at byte 8 and colour type at 9. Compression and filter
  // at 10 and 11 must be zero, and interlace at 12 may be 0 or 1.
  const Ihdr h{load_be32(data.data()), load_be32(data.data() + 4), data[8], data[9], data[12]};
  if (h.width == 0 || h.height == 0 || h.width > kMaxChunkLength || h.height > kMaxChunkLength) {
    return Error(fmt::format("Invalid PNG image size {}x{}", h.width, h.height));
  }
  if (!valid_bit_depth(h.colour_type, h.bit_depth)) {
    return Error(fmt::format("Invalid PNG colour type {} with bit depth {}", h.colour_type, h.bit_depth));
  }
  if (data[10] != 0 || data[11] != 0 || h.interlace > 1) return Error("Invalid PNG compression, filter or interlace method");
  return h;
}

Bytes ihdr_data(const Ihdr& h) {
  Bytes d;
  d.reserve(13);
  tavu_shared::append_be32(d, h.width);
  tavu_shared::append_be32(d, h.height);
  d.insert(d.end(), {h.bit_depth, h.colour_type, 0, 0, h.interlace});
  return d;
}

std::optional<FrameControl> parse_fctl(ByteView data) {
  // Only the length is checked; placement on the canvas is left to frame_on_canvas.
  if (data.size() != kFctlLength) return std::nullopt;
  const std::uint8_t* d = data.data();
  return FrameControl{load_be32(d),      load_be32(d + 4),  load_be32(d + 8), load_be32(d + 12), load_be32(d + 16),
                      load_be16(d + 20), load_be16(d + 22), d[24],            d[25]};
}

Bytes fctl_data(const FrameControl& f) {
  Bytes d;
  d.reserve(kFctlLength);
  for (const std::uint32_t value : {f.sequence, f.width, f.height, f.x, f.y}) tavu_shared::append_be32(d, value);
  tavu_shared::append_be16(d, f.delay_numerator);
  tavu_shared::append_be16(d, f.delay_denominator);
  d.insert(d.end(), {f.dispose, f.blend});
  return d;
}

bool frame_on_canvas(const FrameControl& f, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  // Widening to 64 bits keeps x + width from wrapping: x = 0xFFFFFFFF with width 2 would give 1 in
  // 32 bits and pass.
  return f.width != 0 && f.height != 0 && std::uint64_t{f.x} + f.width <= canvas_width &&
         std::uint64_t{f.y} + f.height <= canvas_height;
}

}  // namespace pngcontainer
