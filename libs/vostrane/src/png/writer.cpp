/*
 * Builds a PNG or APNG in memory, in a fixed order: set_animation if animated, then write_header,
 * then for each frame the optional delay, size and position setters followed by write_image_data
 * with raw rows or write_image_stream with a compressed stream, and finally finish. The first
 * frame goes into IDAT chunks and must cover the canvas; later frames go into fdAT chunks, and in
 * an animation each frame is preceded by an fcTL. One sequence counter numbers fcTL and fdAT
 * chunks together. The number of frames written is checked against the announced count both per
 * frame and in finish.
 */
#include "png/writer.hpp"

#include <zlib.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "pngcontainer/container.hpp"
#include "tavu_shared/byte_order.hpp"

namespace vostrane::png {
namespace {

using pngcontainer::append_chunk;
using pngcontainer::tag;
using tavu_shared::append_be32;
using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::Error;
using tavu_shared::Result;
using tavu_shared::Status;

constexpr std::uint32_t kMaxChunkData = pngcontainer::kMaxChunkLength;
constexpr std::uint8_t kFilterPaeth = 4;

// Ends the zlib stream on every return path once deflateInit has succeeded and open is set.
struct DeflateStream {
  z_stream stream{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&stream);
  }
};

// The rows with a Paeth filter byte before each, compressed as one zlib stream at the given level.
Result<Bytes> filter_and_compress(ByteView rows, std::size_t row_bytes, std::size_t height, unsigned filter_bpp,
                                  int level) {
  // Written through a pointer: a push_back a byte costs more than the filter itself on large images.
  Bytes filtered((row_bytes + 1) * height);
  std::uint8_t* out = filtered.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + y * row_bytes;
    // The first row has no row above, so Paeth predicts from zero bytes there.
    const std::uint8_t* above = y == 0 ? nullptr : row - row_bytes;
    *out++ = kFilterPaeth;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      // a is the byte one pixel to the left and c the byte above it, both zero at the row's start;
      // sub-byte depths compare whole bytes at a distance of one.
      const std::uint8_t a = i >= filter_bpp ? row[i - filter_bpp] : 0;
      const std::uint8_t b = above != nullptr ? above[i] : 0;
      const std::uint8_t c = above != nullptr && i >= filter_bpp ? above[i - filter_bpp] : 0;
      *out++ = static_cast<std::uint8_t>(row[i] - pngcontainer::paeth(a, b, c));
    }
  }

  DeflateStream deflater;
  if (deflateInit(&deflater.stream, level) != Z_OK) return Error("Can not start the zlib compressor");
  deflater.open = true;
  // The buffer starts at deflateBound's estimate and grows in the loop if that proves short.
  Bytes compressed(deflateBound(&deflater.stream, static_cast<uLong>(filtered.size())));
  // deflateBound is exact enough for one call; the loop covers inputs beyond zlib's 32-bit counters.
  std::size_t in_offset = 0;
  std::size_t out_offset = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // With under 64 KiB of room left the buffer grows by half plus 64 KiB; e.g. 100000 bytes
    // become 215536.
    if (compressed.size() - out_offset < 65536) compressed.resize(compressed.size() + (compressed.size() / 2) + 65536);
    // Each call is capped at 1 GiB of input and output, so the counts fit zlib's uInt avail
    // fields.
    const std::size_t in_chunk = std::min<std::size_t>(filtered.size() - in_offset, 1u << 30);
    const std::size_t out_chunk = std::min<std::size_t>(compressed.size() - out_offset, 1u << 30);
    deflater.stream.next_in = filtered.data() + in_offset;
    deflater.stream.avail_in = static_cast<uInt>(in_chunk);
    deflater.stream.next_out = compressed.data() + out_offset;
    deflater.stream.avail_out = static_cast<uInt>(out_chunk);
    const bool last_input = in_offset + in_chunk == filtered.size();
    // Z_FINISH is passed only once the last input piece is in, and again on each call until the
    // stream ends.
    status = deflate(&deflater.stream, last_input ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible in this call; the loop grows the buffer and
    // tries again.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return Error(fmt::format("zlib compression failed ({})", status));
    }
    // Offsets advance by what zlib consumed and produced, so input left unconsumed is offered
    // again.
    in_offset += in_chunk - deflater.stream.avail_in;
    out_offset += out_chunk - deflater.stream.avail_out;
  }
  compressed.resize(out_offset);
  return compressed;
}

}  // namespace

unsigned PngWriter::bits_per_pixel() const {
  // Indexed images have one channel, so their bits per pixel equal the bit depth; RGBA at depth 8
  // gives 32.
  const unsigned channels = settings_.color_type == kColorTypeRgba ? 4 : settings_.color_type == kColorTypeRgb ? 3 : 1;
  return channels * settings_.bit_depth;
}

// acTL is written by write_header, so the count must be known before it; the play count goes into
// acTL as given, where 0 means repeat without end.
Status PngWriter::set_animation(std::uint32_t frame_count, std::uint32_t play_count) {
  if (header_written_) return Error("The animation must be set before the PNG header is written");
  if (frame_count == 0) return Error("An animated PNG needs at least one frame");
  animation_frames_ = frame_count;
  play_count_ = play_count;
  return tavu_shared::kOk;
}

Status PngWriter::write_header() {
  const WriterSettings& s = settings_;
  if (header_written_) return Error("The PNG header was already written");
  // Each dimension is kept within the chunk length limit.
  if (s.width == 0 || s.height == 0 || s.width > kMaxChunkData || s.height > kMaxChunkData) {
    return Error(fmt::format("Invalid PNG image size {}x{}", s.width, s.height));
  }
  const bool indexed = s.color_type == kColorTypeIndexed;
  // Indexed images take depths 1, 2, 4 or 8; RGB and RGBA take 8 or 16; any other colour type is
  // rejected.
  const bool valid_depth = indexed ? (s.bit_depth == 1 || s.bit_depth == 2 || s.bit_depth == 4 || s.bit_depth == 8)
                                   : (s.color_type == kColorTypeRgb || s.color_type == kColorTypeRgba) &&
                                         (s.bit_depth == 8 || s.bit_depth == 16);
  if (!valid_depth) {
    return Error(fmt::format("Invalid PNG colour type {} with bit depth {}", s.color_type, s.bit_depth));
  }
  // 768 bytes are 256 entries of three bytes.
  if (indexed && (!s.palette || s.palette->empty() || s.palette->size() % 3 != 0 || s.palette->size() > 768)) {
    return Error("An indexed PNG needs a palette of 1 to 256 entries");
  }
  if (s.transparency && s.palette && s.transparency->size() > s.palette->size() / 3) {
    return Error("The transparency chunk has more entries than the palette");
  }
  if (s.exif && s.exif->size() > kMaxChunkData) return Error("The EXIF block is too large for a PNG chunk");

  out_.insert(out_.end(), pngcontainer::kSignature.begin(), pngcontainer::kSignature.end());
  append_chunk(out_, tag("IHDR"), pngcontainer::ihdr_data(pngcontainer::Ihdr{s.width, s.height, s.bit_depth, s.color_type, 0}));
  if (s.exif) append_chunk(out_, tag("eXIf"), *s.exif);
  if (animation_frames_) {
    Bytes actl;
    append_be32(actl, *animation_frames_);
    append_be32(actl, play_count_);
    append_chunk(out_, tag("acTL"), actl);
  }
  if (s.palette) append_chunk(out_, tag("PLTE"), *s.palette);
  if (s.transparency) append_chunk(out_, tag("tRNS"), *s.transparency);
  // The frame size starts as the whole canvas, which check_next_frame requires of the first frame.
  frame_width_ = s.width;
  frame_height_ = s.height;
  header_written_ = true;
  return tavu_shared::kOk;
}

Status PngWriter::set_frame_delay(std::uint16_t numerator, std::uint16_t denominator) {
  if (!animation_frames_) return Error("Frame delays need an animated PNG");
  delay_numerator_ = numerator;
  delay_denominator_ = denominator;
  return tavu_shared::kOk;
}

void PngWriter::reset_frame_position() {
  // The encoder resets the position before setting a new size, since set_frame_size checks against
  // the current position: after a frame at x 90 on a 100-wide canvas, a 50-wide size would fail.
  frame_x_ = 0;
  frame_y_ = 0;
}

Status PngWriter::set_frame_size(std::uint32_t width, std::uint32_t height) {
  if (!animation_frames_) return Error("Frame sizes need an animated PNG");
  if (width == 0 || height == 0) return Error(fmt::format("Invalid frame size {}x{}", width, height));
  TAVU_TRY(check_on_canvas(width, height, frame_x_, frame_y_));
  frame_width_ = width;
  frame_height_ = height;
  return tavu_shared::kOk;
}

Status PngWriter::set_frame_position(std::uint32_t x, std::uint32_t y) {
  if (!animation_frames_) return Error("Frame positions need an animated PNG");
  TAVU_TRY(check_on_canvas(frame_width_, frame_height_, x, y));
  frame_x_ = x;
  frame_y_ = y;
  return tavu_shared::kOk;
}

Status PngWriter::check_on_canvas(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y) const {
  // The sums are taken in 64 bits so that a large x or y cannot wrap past the canvas check.
  if (std::uint64_t{x} + width > settings_.width || std::uint64_t{y} + height > settings_.height) {
    return Error(fmt::format("Frame of {}x{} at {}, {} outside the {}x{} canvas", width, height, x, y, settings_.width,
                             settings_.height));
  }
  return tavu_shared::kOk;
}

void PngWriter::write_fctl() {
  // Every frame is disposed of by none and blended as source: the encoder hands over whole frames.
  const pngcontainer::FrameControl frame{sequence_++,       frame_width_,       frame_height_, frame_x_, frame_y_,
                                         delay_numerator_, delay_denominator_, 0,             0};
  append_chunk(out_, tag("fcTL"), pngcontainer::fctl_data(frame));
}

Status PngWriter::check_next_frame() const {
  if (!header_written_) return Error("The PNG header must be written before image data");
  // A still PNG takes exactly one frame.
  const std::uint32_t frame_limit = animation_frames_ ? *animation_frames_ : 1;
  if (frames_written_ >= frame_limit) return Error("More frames written than the PNG announces");
  if (frames_written_ == 0 && (frame_x_ != 0 || frame_y_ != 0 || frame_width_ != settings_.width ||
                               frame_height_ != settings_.height)) {
    return Error("The first frame of a PNG must cover the whole canvas");
  }
  return tavu_shared::kOk;
}

Status PngWriter::write_image_data(ByteView rows) {
  TAVU_TRY(check_next_frame());
  // Rows round up to whole bytes; a 10-pixel row at 2-bit indexed depth is 20 bits, so 3 bytes.
  const std::size_t row_bytes = (std::size_t{frame_width_} * bits_per_pixel() + 7) / 8;
  if (rows.size() / row_bytes != frame_height_ || rows.size() % row_bytes != 0) {
    return Error(fmt::format("Image data of {} bytes for a {}x{} frame of {} bytes a row", rows.size(), frame_width_,
                             frame_height_, row_bytes));
  }
  // The filter distance is a whole pixel in bytes, e.g. 4 for RGBA8 or 6 for 16-bit RGB, and one
  // byte for depths below 8.
  const unsigned filter_bpp = bits_per_pixel() < 8 ? 1 : bits_per_pixel() / 8;
  TAVU_TRY_ASSIGN(const Bytes stream, filter_and_compress(rows, row_bytes, frame_height_, filter_bpp, settings_.compression_level));
  return write_image_stream(stream);
}

Status PngWriter::write_image_stream(ByteView stream) {
  TAVU_TRY(check_next_frame());
  // An animation's fcTL takes the next sequence number before the frame's data.
  if (animation_frames_) write_fctl();
  ByteView rest(stream);
  if (frames_written_ == 0) {
    // The do-while writes at least one IDAT, even for an empty stream, and splits longer streams
    // at the chunk limit.
    do {
      const std::size_t part = std::min<std::size_t>(rest.size(), kMaxChunkData);
      append_chunk(out_, tag("IDAT"), rest.first(part));
      rest = rest.subspan(part);
    } while (!rest.empty());
  } else {
    do {
      // Four bytes of each fdAT carry its sequence number, so at most kMaxChunkData - 4 bytes of
      // stream fit alongside.
      const std::size_t part = std::min<std::size_t>(rest.size(), kMaxChunkData - 4);
      Bytes fdat;
      fdat.reserve(part + 4);
      append_be32(fdat, sequence_++);
      fdat.insert(fdat.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(part));
      append_chunk(out_, tag("fdAT"), fdat);
      rest = rest.subspan(part);
    } while (!rest.empty());
  }
  ++frames_written_;
  return tavu_shared::kOk;
}

Result<Bytes> PngWriter::finish() {
  const std::uint32_t expected = animation_frames_ ? *animation_frames_ : 1;
  // A frame count short of the announced one is an error here rather than a truncated file.
  if (frames_written_ != expected) {
    return Error(fmt::format("The PNG announces {} frames but {} were written", expected, frames_written_));
  }
  append_chunk(out_, tag("IEND"), {});
  return std::move(out_);
}

}  // namespace vostrane::png
