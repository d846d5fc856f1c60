#include "raster/codecs/apng.hpp"

#include <zlib.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string_view>

#include <fmt/format.h>

#include "raster/codecs/png.hpp"
#include "raster/convert.hpp"
#include "tavu_shared/checked.hpp"

namespace raster::png {

using tavu_shared::Bytes;
using tavu_shared::ByteView;

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC

constexpr std::uint8_t kDisposeBackground = 1;
constexpr std::uint8_t kDisposePrevious = 2;
constexpr std::uint8_t kBlendSource = 0;
constexpr std::uint8_t kBlendOver = 1;

std::uint32_t read_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
std::uint16_t read_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

struct Chunk {
  std::string_view type;  // four letters, inside the input
  ByteView data;
  ByteView whole;  // length, type, data and CRC as stored
};

std::string printable(std::string_view type) {
  std::string text(type);
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return text;
}

// Walks the chunks of a PNG byte by byte; never reads past the input.
class ChunkWalker {
 public:
  explicit ChunkWalker(ByteView bytes) : bytes_(bytes) {}

  tavu_shared::Status read_signature() {
    if (bytes_.size() < kSignature.size() || std::memcmp(bytes_.data(), kSignature.data(), kSignature.size()) != 0) {
      return Error("Invalid PNG signature");
    }
    offset_ = kSignature.size();
    return tavu_shared::kOk;
  }

  // The next chunk; running out of data before IEND is an error of its own.
  Result<Chunk> next() {
    const std::size_t left = bytes_.size() - offset_;
    if (left < kChunkOverhead) return Error("The PNG data ends early");
    const std::uint8_t* start = bytes_.data() + offset_;
    const std::uint32_t length = read_be32(start);
    if (length > kMaxChunkLength) return Error("PNG chunk length out of range");
    if (length > left - kChunkOverhead) {
      return Error(fmt::format("The PNG data ends early in a {} chunk",
                               printable(std::string_view(reinterpret_cast<const char*>(start + 4), 4))));
    }
    Chunk chunk{std::string_view(reinterpret_cast<const char*>(start + 4), 4), ByteView(start + 8, length),
                ByteView(start, length + kChunkOverhead)};
    offset_ += length + kChunkOverhead;
    return chunk;
  }

  // The type of the next chunk, which needs only its first 8 bytes; empty at the end of the data.
  [[nodiscard]] std::string_view peek_type() const {
    if (bytes_.size() - offset_ < 8) return {};
    return std::string_view(reinterpret_cast<const char*>(bytes_.data() + offset_ + 4), 4);
  }

  // The next chunk without moving past it.
  Result<Chunk> peek() {
    const std::size_t saved = offset_;
    auto chunk = next();
    offset_ = saved;
    return chunk;
  }

 private:
  ByteView bytes_;
  std::size_t offset_ = 0;
};

tavu_shared::Status check_crc(const Chunk& chunk) {
  const auto* typed = chunk.whole.data() + 4;
  const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), typed, 4 + chunk.data.size());
  if (static_cast<std::uint32_t>(crc) != read_be32(chunk.whole.data() + chunk.whole.size() - 4)) {
    return Error(fmt::format("CRC error in the PNG {} chunk", printable(chunk.type)));
  }
  return tavu_shared::kOk;
}

struct Ihdr {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t color_type = 0;
  std::uint8_t interlace = 0;
};

Result<Ihdr> parse_ihdr(const Chunk& chunk) {
  if (chunk.type != "IHDR" || chunk.data.size() != 13) return Error("The PNG file does not start with IHDR");
  const std::uint8_t* d = chunk.data.data();
  Ihdr ihdr{read_be32(d), read_be32(d + 4), d[8], d[9], d[12]};
  if (ihdr.width == 0 || ihdr.height == 0 || ihdr.width > kMaxChunkLength || ihdr.height > kMaxChunkLength) {
    return Error(fmt::format("Invalid PNG image size {}x{}", ihdr.width, ihdr.height));
  }
  const unsigned depth = ihdr.bit_depth;
  bool valid = false;
  switch (ihdr.color_type) {
    case 0: valid = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: valid = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2:
    case 4:
    case 6: valid = depth == 8 || depth == 16; break;
    default: break;
  }
  if (!valid) return Error(fmt::format("Invalid PNG colour type {} with bit depth {}", ihdr.color_type, depth));
  if (d[10] != 0 || d[11] != 0 || ihdr.interlace > 1) return Error("Invalid PNG compression, filter or interlace method");
  return ihdr;
}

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
};

Result<FrameControl> parse_fctl(const Chunk& chunk, const Ihdr& ihdr) {
  if (chunk.data.size() != 26) return Error("Invalid APNG fcTL chunk length");
  const std::uint8_t* d = chunk.data.data();
  FrameControl fc{read_be32(d),      read_be32(d + 4),  read_be32(d + 8), read_be32(d + 12), read_be32(d + 16),
                  read_be16(d + 20), read_be16(d + 22), d[24],            d[25]};
  if (fc.width == 0 || fc.height == 0 || std::uint64_t{fc.x} + fc.width > ihdr.width ||
      std::uint64_t{fc.y} + fc.height > ihdr.height) {
    return Error(fmt::format("APNG frame of {}x{} at {}, {} lies outside the {}x{} canvas", fc.width, fc.height, fc.x,
                             fc.y, ihdr.width, ihdr.height));
  }
  if (fc.dispose > kDisposePrevious || fc.blend > kBlendOver) return Error("Invalid APNG dispose or blend operation");
  return fc;
}

void append_chunk(Bytes& out, std::string_view type, ByteView data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_offset = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), out.data() + type_offset, 4 + data.size());
  put32(out, static_cast<std::uint32_t>(crc));
}

Delay frame_delay(const FrameControl& fc) {
  // Seconds as numerator / denominator, 0 standing for 100; as milliseconds in lowest terms.
  const std::uint32_t denominator = fc.delay_denominator == 0 ? 100 : fc.delay_denominator;
  const std::uint32_t numerator = std::uint32_t{fc.delay_numerator} * 1000;
  if (numerator == 0) return Delay{0, 1};
  const std::uint32_t g = std::gcd(numerator, denominator);
  return Delay{numerator / g, denominator / g};
}

// Alpha compositing of one 8-bit RGBA pixel over another (non-premultiplied).
void blend_over(std::uint8_t* dst, const std::uint8_t* src) {
  const std::uint32_t sa = src[3];
  if (sa == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  if (sa == 0) return;
  const std::uint32_t da = dst[3];
  const std::uint32_t u = sa * 255;
  const std::uint32_t v = (255 - sa) * da;
  const std::uint32_t out_alpha = u + v;  // 255 x the resulting alpha
  for (int c = 0; c < 3; ++c) {
    dst[c] = static_cast<std::uint8_t>((src[c] * u + dst[c] * v + out_alpha / 2) / out_alpha);
  }
  dst[3] = static_cast<std::uint8_t>((out_alpha + 127) / 255);
}

}  // namespace

Result<HeaderChunks> read_header_chunks(ByteView bytes, std::optional<std::uint64_t> max_chunk_bytes) {
  ChunkWalker walker(bytes);
  TAVU_TRY(walker.read_signature());
  TAVU_TRY_ASSIGN(const Chunk first, walker.next());
  TAVU_TRY_ASSIGN(const Ihdr ihdr, parse_ihdr(first));
  HeaderChunks header{ihdr.width, ihdr.height, false, std::nullopt};
  std::uint64_t held = first.data.size();
  while (true) {
    TAVU_TRY_ASSIGN(const Chunk chunk, walker.next());
    if (chunk.type == "IDAT") return header;
    if (chunk.type == "IEND") return Error("The PNG file has no image data");
    held += chunk.data.size();
    if (max_chunk_bytes && held > *max_chunk_bytes) {
      return Error(fmt::format("The PNG chunks before the image data exceed the memory limit of {} bytes",
                               *max_chunk_bytes));
    }
    if (chunk.type == "acTL") header.animated = true;
    // Only the first eXIf counts; a damaged one is dropped as libpng drops damaged ancillary chunks.
    if (chunk.type == "eXIf" && !header.exif && check_crc(chunk).ok()) header.exif = chunk.data;
  }
}

struct ApngState {
  ApngState(ByteView bytes, const Limits& reader_limits) : walker(bytes), limits(reader_limits) {}

  ChunkWalker walker;
  Limits limits;
  Ihdr ihdr;
  Bytes palette_chunks;  // PLTE and tRNS as stored, for each frame's stand-alone PNG
  std::uint32_t frame_count = 0;
  std::uint32_t play_count = 0;
  std::optional<FrameControl> default_image_control;  // an fcTL before the image data
  std::uint32_t next_sequence = 0;
  std::uint32_t frames_read = 0;
  bool at_default_image = true;  // the walker stands at the first IDAT
  bool failed = false;
  Image canvas;

  Result<FrameControl> expect_fctl(const Chunk& chunk) {
    TAVU_TRY(check_crc(chunk));
    TAVU_TRY_ASSIGN(const FrameControl fc, parse_fctl(chunk, ihdr));
    if (fc.sequence != next_sequence) return Error("APNG chunk sequence numbers out of order");
    ++next_sequence;
    return fc;
  }

  // The image data chunks of the current frame, as IDAT chunks of a stand-alone PNG.
  tavu_shared::Status collect_data(Bytes& png, std::string_view type) {
    bool any = false;
    while (true) {
      auto peeked = walker.peek();
      if (!peeked.ok()) {
        if (any) break;  // the next frame's read reports it
        return std::move(peeked).error();
      }
      const Chunk chunk = *peeked;
      if (chunk.type != type) break;
      (void)walker.next();
      TAVU_TRY(check_crc(chunk));
      if (type == "IDAT") {
        png.insert(png.end(), chunk.whole.begin(), chunk.whole.end());
      } else {
        if (chunk.data.size() < 4) return Error("Invalid APNG fdAT chunk length");
        if (read_be32(chunk.data.data()) != next_sequence) return Error("APNG chunk sequence numbers out of order");
        ++next_sequence;
        append_chunk(png, "IDAT", chunk.data.subspan(4));
      }
      any = true;
    }
    if (!any) return Error("APNG frame without image data");
    return tavu_shared::kOk;
  }

  Result<AnimationFrame> read_frame() {
    std::optional<FrameControl> control;
    std::string_view data_type = "fdAT";
    if (at_default_image) {
      at_default_image = false;
      if (default_image_control) {
        control = default_image_control;
        data_type = "IDAT";
      } else {
        // The default image is not part of the animation.
        while (walker.peek_type() == "IDAT") TAVU_TRY(walker.next());
      }
    }
    while (!control) {
      TAVU_TRY_ASSIGN(const Chunk chunk, walker.next());
      if (chunk.type == "IEND") return Error("The APNG file ends before all its frames");
      if (chunk.type == "fcTL") {
        TAVU_TRY_ASSIGN(control, expect_fctl(chunk));
      } else if (chunk.type == "IDAT" || chunk.type == "fdAT") {
        return Error(fmt::format("APNG {} chunk outside a frame", printable(chunk.type)));
      }
    }
    const FrameControl fc = *control;

    Bytes png(kSignature.begin(), kSignature.end());
    Bytes ihdr_data;
    put32(ihdr_data, fc.width);
    put32(ihdr_data, fc.height);
    ihdr_data.insert(ihdr_data.end(), {ihdr.bit_depth, ihdr.color_type, 0, 0, ihdr.interlace});
    append_chunk(png, "IHDR", ihdr_data);
    png.insert(png.end(), palette_chunks.begin(), palette_chunks.end());
    TAVU_TRY(collect_data(png, data_type));
    append_chunk(png, "IEND", {});
    TAVU_TRY_ASSIGN(const Image decoded, read(png, limits));
    const Image region = decoded.layout() == PixelLayout::Rgba8 ? decoded : to_rgba8(decoded);
    if (region.width() != fc.width || region.height() != fc.height || region.layout() != PixelLayout::Rgba8) {
      return Error("APNG frame decoded to an unexpected size");
    }

    // The first frame starts from a transparent canvas; "previous" then means the same.
    const std::uint8_t dispose = frames_read == 0 && fc.dispose == kDisposePrevious ? kDisposeBackground : fc.dispose;
    const std::size_t canvas_row = std::size_t{ihdr.width} * 4;
    const std::size_t region_row = std::size_t{fc.width} * 4;
    std::uint8_t* base = canvas.u8().data();
    Bytes saved;
    if (dispose == kDisposePrevious) {
      saved.resize(region_row * fc.height);
      for (std::uint32_t y = 0; y < fc.height; ++y) {
        std::memcpy(saved.data() + y * region_row, base + (std::size_t{fc.y} + y) * canvas_row + std::size_t{fc.x} * 4,
                    region_row);
      }
    }
    const std::uint8_t* source = region.u8().data();
    for (std::uint32_t y = 0; y < fc.height; ++y) {
      std::uint8_t* dst = base + (std::size_t{fc.y} + y) * canvas_row + std::size_t{fc.x} * 4;
      const std::uint8_t* src = source + std::size_t{y} * region_row;
      if (fc.blend == kBlendSource) {
        std::memcpy(dst, src, region_row);
      } else {
        for (std::uint32_t x = 0; x < fc.width; ++x) blend_over(dst + std::size_t{x} * 4, src + std::size_t{x} * 4);
      }
    }
    AnimationFrame frame{canvas, 0, 0, frame_delay(fc)};

    for (std::uint32_t y = 0; y < fc.height; ++y) {
      std::uint8_t* dst = base + (std::size_t{fc.y} + y) * canvas_row + std::size_t{fc.x} * 4;
      if (dispose == kDisposeBackground) std::memset(dst, 0, region_row);
      if (dispose == kDisposePrevious) std::memcpy(dst, saved.data() + y * region_row, region_row);
    }
    return frame;
  }
};

ApngReader::ApngReader(std::unique_ptr<ApngState> state) : state_(std::move(state)) {}
ApngReader::~ApngReader() = default;

std::uint32_t ApngReader::width() const { return state_->ihdr.width; }
std::uint32_t ApngReader::height() const { return state_->ihdr.height; }
std::uint32_t ApngReader::frame_count() const { return state_->frame_count; }
std::optional<std::uint32_t> ApngReader::loop_count() const { return state_->play_count; }

Result<std::unique_ptr<ApngReader>> ApngReader::open(ByteView bytes, const Limits& limits) {
  auto state = std::make_unique<ApngState>(bytes, limits);
  ChunkWalker& walker = state->walker;
  TAVU_TRY(walker.read_signature());
  TAVU_TRY_ASSIGN(const Chunk first, walker.next());
  TAVU_TRY(check_crc(first));
  TAVU_TRY_ASSIGN(state->ihdr, parse_ihdr(first));
  // The canvas, the frame handed out and a saved region for "previous" disposal.
  TAVU_TRY_ASSIGN(const std::uint64_t canvas_bytes,
                  check_limits(limits, state->ihdr.width, state->ihdr.height, PixelLayout::Rgba8));
  TAVU_TRY(check_alloc(limits, tavu_shared::checked_mul<std::uint64_t>(canvas_bytes, 3).value_or(UINT64_MAX)));
  bool has_actl = false;
  // The image data itself is left to the frames, so that damage there comes out of the frame sequence.
  while (walker.peek_type() != "IDAT") {
    TAVU_TRY_ASSIGN(const Chunk chunk, walker.next());
    if (chunk.type == "IEND") return Error("The PNG file has no image data");
    if (chunk.type == "acTL") {
      TAVU_TRY(check_crc(chunk));
      if (chunk.data.size() != 8) return Error("Invalid APNG acTL chunk length");
      state->frame_count = read_be32(chunk.data.data());
      state->play_count = read_be32(chunk.data.data() + 4);
      if (state->frame_count == 0) return Error("The APNG file announces no frames");
      has_actl = true;
    } else if (chunk.type == "PLTE" || chunk.type == "tRNS") {
      TAVU_TRY(check_crc(chunk));
      state->palette_chunks.insert(state->palette_chunks.end(), chunk.whole.begin(), chunk.whole.end());
    } else if (chunk.type == "fcTL") {
      if (state->default_image_control) return Error("APNG chunk sequence numbers out of order");
      TAVU_TRY_ASSIGN(const FrameControl fc, state->expect_fctl(chunk));
      if (fc.x != 0 || fc.y != 0 || fc.width != state->ihdr.width || fc.height != state->ihdr.height) {
        return Error("The first APNG frame must cover the whole canvas");
      }
      state->default_image_control = fc;
    }
  }
  if (!has_actl) return Error("The PNG file is not animated");
  TAVU_TRY_ASSIGN(state->canvas, Image::create(state->ihdr.width, state->ihdr.height, PixelLayout::Rgba8, limits));
  return std::unique_ptr<ApngReader>(new ApngReader(std::move(state)));
}

std::optional<Result<AnimationFrame>> ApngReader::next() {
  ApngState& state = *state_;
  if (state.failed || state.frames_read >= state.frame_count) return std::nullopt;
  auto frame = state.read_frame();
  if (!frame.ok()) {
    state.failed = true;
    return Result<AnimationFrame>(std::move(frame).error());
  }
  ++state.frames_read;
  return frame;
}

}  // namespace raster::png
