/*
 * Decodes APNG animations one frame at a time over a persistent RGBA8 canvas. ApngReader::open
 * walks the chunks before the first IDAT, reading acTL counts, keeping PLTE and tRNS, and noting
 * an fcTL that makes the default image the first frame. It also checks the memory limits and
 * allocates the canvas. Each next() call lets read_frame find the frame's fcTL and rebuild a
 * stand-alone PNG from the stored IHDR fields, the frame's size, the palette chunks and the
 * frame's IDAT or fdAT data. The ordinary PNG reader decodes that PNG, and the result is
 * composited onto the canvas, handed out, and disposed of. fcTL and fdAT share one running
 * sequence number. read_header_chunks scans only the header for the animation flag and the first
 * eXIf.
 */
#include "raster/codecs/apng.hpp"

#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "pngcontainer/container.hpp"
#include "raster/codecs/png.hpp"
#include "raster/convert.hpp"
#include "tavu_shared/byte_order.hpp"
#include "tavu_shared/checked.hpp"

namespace raster::png {

using tavu_shared::Bytes;
using tavu_shared::ByteView;

namespace {

using pngcontainer::Chunk;
using pngcontainer::ChunkReader;
using pngcontainer::FrameControl;
using pngcontainer::check_crc;
using pngcontainer::Ihdr;
using pngcontainer::tag;
using tavu_shared::load_be32;

// These are the APNG dispose_op and blend_op numbers. Dispose 0 ("none") has no constant: neither
// disposal branch in read_frame touches the canvas for it, so the frame stays drawn.
constexpr std::uint8_t kDisposeBackground = 1;
constexpr std::uint8_t kDisposePrevious = 2;
constexpr std::uint8_t kBlendSource = 0;
constexpr std::uint8_t kBlendOver = 1;

// The type and the 13-byte length are checked here, so the container parser only ever sees a
// well-formed IHDR body.
Result<Ihdr> parse_ihdr(const Chunk& chunk) {
  if (chunk.type != tag("IHDR") || chunk.data.size() != 13) return Error("The PNG file does not start with IHDR");
  return pngcontainer::parse_ihdr(chunk.data);
}

// This checks placement and the operation codes only. The sequence number is checked by
// ApngState::expect_fctl.
Result<FrameControl> parse_fctl(const Chunk& chunk, const Ihdr& ihdr) {
  const std::optional<FrameControl> parsed = pngcontainer::parse_fctl(chunk.data);
  if (!parsed) return Error("Invalid APNG fcTL chunk length");
  const FrameControl fc = *parsed;
  if (!pngcontainer::frame_on_canvas(fc, ihdr.width, ihdr.height)) {
    return Error(fmt::format("APNG frame of {}x{} at {}, {} lies outside the {}x{} canvas", fc.width, fc.height, fc.x,
                             fc.y, ihdr.width, ihdr.height));
  }
  if (fc.dispose > kDisposePrevious || fc.blend > kBlendOver) return Error("Invalid APNG dispose or blend operation");
  return fc;
}

Delay frame_delay(const FrameControl& fc) {
  // Seconds as numerator / denominator, 0 standing for 100; as milliseconds in lowest terms.
  const std::uint32_t denominator = fc.delay_denominator == 0 ? 100 : fc.delay_denominator;
  // Example: numerator 1 with denominator 0 gives 1000/100, and gcd 100 reduces it to 10/1 ms.
  // Numerator 3 over 30 gives 3000/30, which reduces to 100/1.
  const std::uint32_t numerator = std::uint32_t{fc.delay_numerator} * 1000;
  // A zero delay is returned as 0/1 whatever the denominator, rather than as 0 over a reduced
  // denominator.
  if (numerator == 0) return Delay{0, 1};
  const std::uint32_t g = std::gcd(numerator, denominator);
  return Delay{numerator / g, denominator / g};
}

// Alpha compositing of one 8-bit RGBA pixel over another (non-premultiplied).
void blend_over(std::uint8_t* dst, const std::uint8_t* src) {
  // Worked example: src alpha 128 over an opaque dst gives u = 32640, v = 127 x 255 = 32385, and
  // out_alpha = 65025. The alpha becomes (65025 + 127) / 255 = 255. A red channel of 255 over 0
  // becomes (255 x 32640 + 32512) / 65025 = 128.
  const std::uint32_t sa = src[3];
  if (sa == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  // Returning for a fully transparent source also prevents a division by zero. With sa = 0 and da
  // = 0, out_alpha would be 0; for any sa > 0 it is at least 255.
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

// Stops at the first IDAT without reading any image data. The IHDR CRC is not checked here.
Result<HeaderChunks> read_header_chunks(ByteView bytes, std::optional<std::uint64_t> max_chunk_bytes) {
  ChunkReader walker(bytes);
  TAVU_TRY(walker.read_signature());
  TAVU_TRY_ASSIGN(const Chunk first, walker.next());
  TAVU_TRY_ASSIGN(const Ihdr ihdr, parse_ihdr(first));
  HeaderChunks header{ihdr.width, ihdr.height, false, std::nullopt};
  // Starts with the 13 bytes of IHDR. IDAT is never counted, since the loop returns as soon as it
  // meets one.
  std::uint64_t held = first.data.size();
  while (true) {
    TAVU_TRY_ASSIGN(const Chunk chunk, walker.next());
    if (chunk.type == tag("IDAT")) return header;
    if (chunk.type == tag("IEND")) return Error("The PNG file has no image data");
    held += chunk.data.size();
    if (max_chunk_bytes && held > *max_chunk_bytes) {
      return Error(fmt::format("The PNG chunks before the image data exceed the memory limit of {} bytes",
                               *max_chunk_bytes));
    }
    if (chunk.type == tag("acTL")) header.animated = true;
    // Only the first eXIf counts; a damaged one is dropped as libpng drops damaged ancillary chunks.
    if (chunk.type == tag("eXIf") && !header.exif && check_crc(chunk).ok()) header.exif = chunk.data;
  }
}

// Holds everything the reader needs between next() calls. ApngReader owns it through a unique_ptr,
// and width, height and counts are read straight from it.
struct ApngState {
  ApngState(ByteView bytes, const Limits& reader_limits) : walker(bytes), limits(reader_limits) {}

  ChunkReader walker;
  Limits limits;
  Ihdr ihdr;
  Bytes palette_chunks;  // PLTE and tRNS as stored, for each frame's stand-alone PNG
  std::uint32_t frame_count = 0;
  std::uint32_t play_count = 0;
  std::optional<FrameControl> default_image_control;  // an fcTL before the image data
  // One counter for both fcTL and fdAT chunks, starting at 0, as their numbers form a single run
  // across the file.
  std::uint32_t next_sequence = 0;
  std::uint32_t frames_read = 0;
  bool at_default_image = true;  // the walker stands at the first IDAT
  // Set by ApngReader::next on the first error so that no later frame is attempted.
  bool failed = false;
  // Persists across frames: each frame is drawn onto what the previous frame's disposal left.
  Image canvas;

  // The sequence number advances only after the CRC and the frame checks pass.
  Result<FrameControl> expect_fctl(const Chunk& chunk) {
    TAVU_TRY(check_crc(chunk));
    TAVU_TRY_ASSIGN(const FrameControl fc, parse_fctl(chunk, ihdr));
    if (fc.sequence != next_sequence) return Error("APNG chunk sequence numbers out of order");
    ++next_sequence;
    return fc;
  }

  // The image data chunks of the current frame, as IDAT chunks of a stand-alone PNG.
  tavu_shared::Status collect_data(Bytes& png, std::uint32_t type) {
    // Tracks whether at least one data chunk of the requested type was taken for this frame.
    bool any = false;
    while (true) {
      auto peeked = walker.peek();
      if (!peeked.ok()) {
        if (any) break;  // the next frame's read reports it
        return std::move(peeked).error();
      }
      const Chunk chunk = *peeked;
      // A chunk of another type ends the frame's data and is left for the next read.
      if (chunk.type != type) break;
      (void)walker.next();
      TAVU_TRY(check_crc(chunk));
      if (type == tag("IDAT")) {
        // An IDAT is copied whole (length, type, data and CRC), since it already has the form the
        // stand-alone PNG needs.
        png.insert(png.end(), chunk.raw.begin(), chunk.raw.end());
      } else {
        // An fdAT body is its 4-byte sequence number followed by IDAT-style data. The number is
        // checked and stripped, and the rest is re-wrapped as an IDAT.
        if (chunk.data.size() < 4) return Error("Invalid APNG fdAT chunk length");
        if (load_be32(chunk.data.data()) != next_sequence) return Error("APNG chunk sequence numbers out of order");
        ++next_sequence;
        pngcontainer::append_chunk(png, tag("IDAT"), chunk.data.subspan(4));
      }
      any = true;
    }
    if (!any) return Error("APNG frame without image data");
    return tavu_shared::kOk;
  }

  // Builds the frame's image, draws it onto the canvas, takes the frame, then applies disposal.
  // This order means the returned frame shows the drawn state, while the canvas is left ready for
  // the next frame.
  Result<AnimationFrame> read_frame() {
    std::optional<FrameControl> control;
    std::uint32_t data_type = tag("fdAT");
    // Only the first call can start at the default image. Its data is IDAT if an fcTL preceded it;
    // otherwise those IDATs are skipped and the first frame comes from fdAT.
    if (at_default_image) {
      at_default_image = false;
      if (default_image_control) {
        control = default_image_control;
        data_type = tag("IDAT");
      } else {
        // The default image is not part of the animation.
        while (walker.peek_type() == tag("IDAT")) TAVU_TRY(walker.next());
      }
    }
    // Other chunks between frames are passed over. Data chunks seen before their fcTL are
    // rejected.
    while (!control) {
      TAVU_TRY_ASSIGN(const Chunk chunk, walker.next());
      if (chunk.type == tag("IEND")) return Error("The APNG file ends before all its frames");
      if (chunk.type == tag("fcTL")) {
        TAVU_TRY_ASSIGN(control, expect_fctl(chunk));
      } else if (chunk.type == tag("IDAT") || chunk.type == tag("fdAT")) {
        return Error(fmt::format("APNG {} chunk outside a frame", pngcontainer::type_name(chunk.type)));
      }
    }
    const FrameControl fc = *control;

    Bytes png(pngcontainer::kSignature.begin(), pngcontainer::kSignature.end());
    // The frame gets its own width and height but keeps the file's bit depth, colour type and
    // interlace, so the PNG reader decodes it as the file encodes it.
    pngcontainer::append_chunk(png, tag("IHDR"),
                               pngcontainer::ihdr_data(Ihdr{fc.width, fc.height, ihdr.bit_depth, ihdr.colour_type, ihdr.interlace}));
    png.insert(png.end(), palette_chunks.begin(), palette_chunks.end());
    TAVU_TRY(collect_data(png, data_type));
    pngcontainer::append_chunk(png, tag("IEND"), {});
    // Decoding uses the reader's limits, so each frame is bounded like a plain PNG.
    TAVU_TRY_ASSIGN(const Image decoded, read(png, limits));
    const Image region = decoded.layout() == PixelLayout::Rgba8 ? decoded : to_rgba8(decoded);
    // The region must match the fcTL size exactly, because the copies below index it with fc.width
    // and fc.height.
    if (region.width() != fc.width || region.height() != fc.height || region.layout() != PixelLayout::Rgba8) {
      return Error("APNG frame decoded to an unexpected size");
    }

    // The first frame starts from a transparent canvas; "previous" then means the same.
    const std::uint8_t dispose = frames_read == 0 && fc.dispose == kDisposePrevious ? kDisposeBackground : fc.dispose;
    // Every offset computed below stays inside the canvas, because parse_fctl has already checked
    // that the frame lies on it.
    const std::size_t canvas_row = std::size_t{ihdr.width} * 4;
    const std::size_t region_row = std::size_t{fc.width} * 4;
    std::uint8_t* base = canvas.u8().data();
    Bytes saved;
    // The region is saved before drawing so that "previous" disposal can restore it afterwards.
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
      // Source blending replaces the region, alpha included. Over blending composites pixel by
      // pixel.
      if (fc.blend == kBlendSource) {
        std::memcpy(dst, src, region_row);
      } else {
        for (std::uint32_t x = 0; x < fc.width; ++x) blend_over(dst + std::size_t{x} * 4, src + std::size_t{x} * 4);
      }
    }
    // Taken after drawing and before disposal, so the frame shows this frame's result.
    AnimationFrame frame{canvas, 0, 0, frame_delay(fc)};

    // Background disposal clears the region to transparent black. Previous disposal restores the
    // saved copy.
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
// Always has a value: the acTL play count exactly as stored.
std::optional<std::uint32_t> ApngReader::loop_count() const { return state_->play_count; }

// Reads the signature and IHDR, checks the limits, and reads every chunk up to the first IDAT. The
// IDAT itself is left unread for the first frame.
Result<std::unique_ptr<ApngReader>> ApngReader::open(ByteView bytes, const Limits& limits) {
  auto state = std::make_unique<ApngState>(bytes, limits);
  ChunkReader& walker = state->walker;
  TAVU_TRY(walker.read_signature());
  TAVU_TRY_ASSIGN(const Chunk first, walker.next());
  TAVU_TRY(check_crc(first));
  TAVU_TRY_ASSIGN(state->ihdr, parse_ihdr(first));
  // The canvas, the frame handed out and a saved region for "previous" disposal.
  TAVU_TRY_ASSIGN(const std::uint64_t canvas_bytes,
                  check_limits(limits, state->ihdr.width, state->ihdr.height, PixelLayout::Rgba8));
  // Three canvases' worth of bytes must fit the allocation limit. If the product overflows, it
  // becomes UINT64_MAX, so the check fails rather than wrapping.
  TAVU_TRY(check_alloc(limits, tavu_shared::checked_mul<std::uint64_t>(canvas_bytes, 3).value_or(UINT64_MAX)));
  bool has_actl = false;
  // The image data itself is left to the frames, so that damage there comes out of the frame sequence.
  while (walker.peek_type() != tag("IDAT")) {
    TAVU_TRY_ASSIGN(const Chunk chunk, walker.next());
    if (chunk.type == tag("IEND")) return Error("The PNG file has no image data");
    if (chunk.type == tag("acTL")) {
      TAVU_TRY(check_crc(chunk));
      if (chunk.data.size() != 8) return Error("Invalid APNG acTL chunk length");
      state->frame_count = load_be32(chunk.data.data());
      state->play_count = load_be32(chunk.data.data() + 4);
      // A zero frame count is rejected here. Otherwise next() would end at once with no frames at
      // all.
      if (state->frame_count == 0) return Error("The APNG file announces no frames");
      has_actl = true;
    } else if (chunk.type == tag("PLTE") || chunk.type == tag("tRNS")) {
      TAVU_TRY(check_crc(chunk));
      state->palette_chunks.insert(state->palette_chunks.end(), chunk.raw.begin(), chunk.raw.end());
    } else if (chunk.type == tag("fcTL")) {
      // A second fcTL before the image data is reported as a sequence error.
      if (state->default_image_control) return Error("APNG chunk sequence numbers out of order");
      TAVU_TRY_ASSIGN(const FrameControl fc, state->expect_fctl(chunk));
      // An fcTL before IDAT makes the default image the first frame, which must cover the whole
      // canvas.
      if (fc.x != 0 || fc.y != 0 || fc.width != state->ihdr.width || fc.height != state->ihdr.height) {
        return Error("The first APNG frame must cover the whole canvas");
      }
      state->default_image_control = fc;
    }
  }
  if (!has_actl) return Error("The PNG file is not animated");
  // The canvas is allocated only after the header is accepted.
  TAVU_TRY_ASSIGN(state->canvas, Image::create(state->ihdr.width, state->ihdr.height, PixelLayout::Rgba8, limits));
  return std::unique_ptr<ApngReader>(new ApngReader(std::move(state)));
}

// Returns nothing once frame_count frames have been read, or after an error. That error is
// returned only once, by the call that met it.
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
