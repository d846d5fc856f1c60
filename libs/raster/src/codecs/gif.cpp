// GIF writing through giflib into memory. Each frame is quantised on its own by NeuQuant into a local
// colour table; fully transparent pixels share one reserved palette entry.
#include "raster/codecs/gif.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "neuquant.hpp"
#include "writer_input.hpp"

namespace raster::gif {
namespace {

// Screen and frame sizes are 16-bit fields in GIF. This bound also keeps the later casts to `int`
// in range.
constexpr std::uint32_t kMaxDimension = 65535;
// When a frame has transparency, the palette is learned with only 255 colours, so this entry is
// kept for alpha-0 pixels.
constexpr int kTransparentIndex = 255;

struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

// giflib's output callback. `UserData` is the `Bytes` that `begin` passes to `EGifOpen`, and
// returning anything other than `length` tells giflib the write failed.
int write_to_memory(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<tavu_shared::Bytes*>(gif->UserData);
  if (length < 0) return 0;
  // Called from giflib's C code, which no exception may cross: running out of memory is a failed write.
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

Error gif_error(int code) { return Error(fmt::format("GIF error: {}", GifErrorString(code))); }

}  // namespace

// Owns the giflib handle and the output buffer. It is reached only through a `unique_ptr`, so
// moving a `Writer` never moves `bytes`, which giflib's `UserData` points at. Copying is deleted
// because each copy's destructor would close the same handle.
struct Writer::State {
  tavu_shared::Bytes bytes;
  GifFileType* gif = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int speed = 1;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Closes a writer that was never finished. `finish` sets `gif` to null beforehand, so the handle
  // is never closed twice.
  ~State() {
    if (gif != nullptr) {
      int ignored = 0;
      EGifCloseFile(gif, &ignored);
    }
  }
};

Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

// The screen descriptor has to be written before the optional looping extension, and both come
// before any frame.
Result<Writer> Writer::begin(std::uint32_t width, std::uint32_t height, std::optional<Repeat> repeat, int speed) {
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
    return Error("The Image's dimensions are either too small or too large");
  }
  auto state = std::make_unique<State>();
  state->width = width;
  state->height = height;
  state->speed = speed;
  int code = 0;
  state->gif = EGifOpen(&state->bytes, write_to_memory, &code);
  if (state->gif == nullptr) return gif_error(code);
  // Selects GIF89, which the graphic control and application extensions written later belong to.
  EGifSetGifVersion(state->gif, true);
  // 8 bits of colour resolution, background index 0 and no global colour map. Every frame carries
  // its own local table instead.
  if (EGifPutScreenDesc(state->gif, static_cast<int>(width), static_cast<int>(height), 8, 0, nullptr) == GIF_ERROR) {
    return gif_error(state->gif->Error);
  }
  if (repeat) {
    const GifByteType name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The loop sub-block is the byte 1 followed by the count, low byte first. For example, repeat
    // 300 (0x012C) gives {1, 0x2C, 0x01}.
    const GifByteType loop[] = {1, static_cast<GifByteType>(*repeat & 0xFF), static_cast<GifByteType>(*repeat >> 8)};
    if (EGifPutExtensionLeader(state->gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(state->gif, sizeof name, name) == GIF_ERROR ||
        EGifPutExtensionBlock(state->gif, sizeof loop, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(state->gif) == GIF_ERROR) {
      return gif_error(state->gif->Error);
    }
  }
  return Writer(std::move(state));
}

Result<QuantisedFrame> quantise_frame(const Image& frame, int speed) {
  if (frame.width() == 0 || frame.height() == 0 || frame.width() > kMaxDimension || frame.height() > kMaxDimension) {
    return Error("The Image's dimensions are either too small or too large");
  }
  Image storage;
  // `storage` is declared before `rgba` and outlives it. `rgba` is bound by reference to what
  // `in_layout` returns.
  TAVU_TRY_ASSIGN(const Image& rgba, detail::in_layout(frame, PixelLayout::Rgba8, storage));
  const auto pixels = rgba.u8();

  // Only opaque pixels train the palette; alpha 0 takes the reserved entry and any other alpha counts
  // as opaque.
  std::vector<std::uint8_t> opaque;
  opaque.reserve(rgba.pixel_count() * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i + 3] != 0) opaque.insert(opaque.end(), {pixels[i], pixels[i + 1], pixels[i + 2]});
  }
  // True when any pixel has alpha 0. For example, 10 pixels with 8 opaque give 24 / 3 = 8, which
  // differs from 10.
  const bool transparent = opaque.size() / 3 != rgba.pixel_count();
  const auto palette = neuquant::Palette::learn(opaque, transparent ? 255u : 256u, speed);

  QuantisedFrame out;
  out.width = rgba.width();
  out.height = rgba.height();
  out.palette.reserve(palette.colours().size() * 3);
  for (const auto& c : palette.colours()) out.palette.insert(out.palette.end(), {c.r, c.g, c.b});
  if (transparent) out.transparent_index = static_cast<std::uint8_t>(kTransparentIndex);
  out.indices.resize(rgba.pixel_count());
  for (std::size_t i = 0; i < out.indices.size(); ++i) {
    const std::uint8_t* p = pixels.data() + i * 4;
    // Alpha 0 maps to the reserved index. Every other pixel gets the nearest colour the palette
    // learned from the opaque pixels.
    out.indices[i] = p[3] == 0 ? static_cast<std::uint8_t>(kTransparentIndex) : palette.nearest(p[0], p[1], p[2]);
  }
  return out;
}

// Called by both add paths before anything is written, so a rejected frame leaves the stream
// untouched.
tavu_shared::Status Writer::check_frame(std::uint32_t width, std::uint32_t height, std::uint16_t left,
                                        std::uint16_t top) const {
  if (!state_ || state_->gif == nullptr) return Error("GIF error: the writer is already finished");
  const State& s = *state_;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
    return Error("The Image's dimensions are either too small or too large");
  }
  // For example, a 50-wide frame at left 60 on a 100-wide screen ends at 110 and is rejected.
  if (std::uint32_t{left} + width > s.width || std::uint32_t{top} + height > s.height) {
    return Error(fmt::format("GIF error: a frame of {}x{} at {},{} does not fit the {}x{} screen", width, height,
                             left, top, s.width, s.height));
  }
  return tavu_shared::kOk;
}

tavu_shared::Status Writer::add_frame(const Image& frame, std::uint16_t left, std::uint16_t top, std::uint16_t delay,
                                      Disposal disposal) {
  TAVU_TRY(check_frame(frame.width(), frame.height(), left, top));
  TAVU_TRY_ASSIGN(const QuantisedFrame quantised, quantise_frame(frame, state_->speed));
  return add_quantised_frame(quantised, left, top, delay, disposal);
}

// Frames quantised elsewhere arrive here directly, so their shape is checked again below.
tavu_shared::Status Writer::add_quantised_frame(const QuantisedFrame& frame, std::uint16_t left, std::uint16_t top,
                                                std::uint16_t delay, Disposal disposal) {
  TAVU_TRY(check_frame(frame.width, frame.height, left, top));
  State& s = *state_;
  // The palette must hold whole RGB triples and at most 256 of them. There must be exactly one
  // index per pixel.
  if (frame.palette.size() % 3 != 0 || frame.palette.size() > 256 * 3 ||
      frame.indices.size() != std::size_t{frame.width} * frame.height) {
    return Error("GIF error: the quantised frame's palette or pixels are malformed");
  }

  // The colour table always has 256 entries, unused ones black.
  GifColorType colours[256] = {};
  for (std::size_t i = 0; i < frame.palette.size() / 3; ++i) {
    colours[i] = GifColorType{frame.palette[i * 3], frame.palette[i * 3 + 1], frame.palette[i * 3 + 2]};
  }
  // The `MapDeleter` frees the map on every return path below, including the error returns.
  const std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(256, colours));
  if (!map) return Error("GIF error: out of memory");

  GraphicsControlBlock control{};
  // This cast assumes the values of `Disposal` equal giflib's disposal codes.
  control.DisposalMode = static_cast<int>(disposal);
  control.UserInputFlag = false;
  // In GIF the delay is counted in hundredths of a second.
  control.DelayTime = delay;
  control.TransparentColor = frame.transparent_index ? int{*frame.transparent_index} : NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t extension_size = EGifGCBToExtension(&control, extension);
  // The graphic control extension must come immediately before the image descriptor it describes.
  // `false` writes the rows non-interlaced, top to bottom.
  if (EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension) == GIF_ERROR ||
      EGifPutImageDesc(s.gif, left, top, static_cast<int>(frame.width), static_cast<int>(frame.height), false,
                       map.get()) == GIF_ERROR) {
    return gif_error(s.gif->Error);
  }
  // giflib takes a non-const line, so each row goes through a copy.
  std::vector<GifPixelType> line(frame.width);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const auto row = frame.indices.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * frame.width);
    std::copy(row, row + static_cast<std::ptrdiff_t>(frame.width), line.begin());
    if (EGifPutLine(s.gif, line.data(), static_cast<int>(line.size())) == GIF_ERROR) return gif_error(s.gif->Error);
  }
  return tavu_shared::kOk;
}

// `std::exchange` clears `gif` before closing, so neither the destructor nor a second `finish`
// touches the handle again, even when closing fails.
Result<tavu_shared::Bytes> Writer::finish() {
  if (!state_ || state_->gif == nullptr) return Error("GIF error: the writer is already finished");
  int code = 0;
  GifFileType* gif = std::exchange(state_->gif, nullptr);
  if (EGifCloseFile(gif, &code) == GIF_ERROR) return gif_error(code);
  return std::move(state_->bytes);
}

// Writes one frame at 0,0 with no delay, using whatever defaults `begin` declares for repeat and
// speed.
Result<tavu_shared::Bytes> write(const Image& image) {
  TAVU_TRY_ASSIGN(Writer writer, Writer::begin(image.width(), image.height()));
  TAVU_TRY(writer.add_frame(image, 0, 0, 0, Disposal::Unspecified));
  return writer.finish();
}

}  // namespace raster::gif
