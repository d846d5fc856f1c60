// GIF writing through giflib into memory. Each frame is quantised on its own by NeuQuant into a local
// colour table; fully transparent pixels share one reserved palette entry.
#include "raster/codecs/gif.hpp"

#include <gif_lib.h>

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "neuquant.hpp"
#include "writer_input.hpp"

namespace raster::gif {
namespace {

constexpr std::uint32_t kMaxDimension = 65535;
constexpr int kTransparentIndex = 255;

struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

int write_to_memory(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<tavu_shared::Bytes*>(gif->UserData);
  if (length < 0) return 0;
  out->insert(out->end(), data, data + length);
  return length;
}

Error gif_error(int code) { return Error(fmt::format("GIF error: {}", GifErrorString(code))); }

}  // namespace

struct Writer::State {
  tavu_shared::Bytes bytes;
  GifFileType* gif = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int speed = 1;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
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
  EGifSetGifVersion(state->gif, true);
  if (EGifPutScreenDesc(state->gif, static_cast<int>(width), static_cast<int>(height), 8, 0, nullptr) == GIF_ERROR) {
    return gif_error(state->gif->Error);
  }
  if (repeat) {
    const GifByteType name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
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

tavu_shared::Status Writer::add_frame(const Image& frame, std::uint16_t left, std::uint16_t top, std::uint16_t delay,
                                      Disposal disposal) {
  if (!state_ || state_->gif == nullptr) return Error("GIF error: the writer is already finished");
  State& s = *state_;
  if (frame.width() == 0 || frame.height() == 0 || frame.width() > kMaxDimension || frame.height() > kMaxDimension) {
    return Error("The Image's dimensions are either too small or too large");
  }
  if (std::uint32_t{left} + frame.width() > s.width || std::uint32_t{top} + frame.height() > s.height) {
    return Error(fmt::format("GIF error: a frame of {}x{} at {},{} does not fit the {}x{} screen", frame.width(),
                             frame.height(), left, top, s.width, s.height));
  }
  Image storage;
  TAVU_TRY_ASSIGN(const Image& rgba, detail::in_layout(frame, PixelLayout::Rgba8, storage));
  const auto pixels = rgba.u8();

  // Only opaque pixels train the palette; alpha 0 takes the reserved entry and any other alpha counts
  // as opaque.
  std::vector<std::uint8_t> opaque;
  opaque.reserve(rgba.pixel_count() * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i + 3] != 0) opaque.insert(opaque.end(), {pixels[i], pixels[i + 1], pixels[i + 2]});
  }
  const bool transparent = opaque.size() / 3 != rgba.pixel_count();
  const auto palette = neuquant::Palette::learn(opaque, transparent ? 255u : 256u, s.speed);

  GifColorType colours[256] = {};
  for (std::size_t i = 0; i < palette.colours().size(); ++i) {
    const auto& c = palette.colours()[i];
    colours[i] = GifColorType{c.r, c.g, c.b};
  }
  const std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(256, colours));
  if (!map) return Error("GIF error: out of memory");

  GraphicsControlBlock control{};
  control.DisposalMode = static_cast<int>(disposal);
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = transparent ? kTransparentIndex : NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t extension_size = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension) == GIF_ERROR ||
      EGifPutImageDesc(s.gif, left, top, static_cast<int>(rgba.width()), static_cast<int>(rgba.height()), false,
                       map.get()) == GIF_ERROR) {
    return gif_error(s.gif->Error);
  }
  std::vector<GifPixelType> line(rgba.width());
  for (std::uint32_t y = 0; y < rgba.height(); ++y) {
    const std::uint8_t* row = pixels.data() + std::size_t{y} * rgba.width() * 4;
    for (std::uint32_t x = 0; x < rgba.width(); ++x) {
      const std::uint8_t* p = row + std::size_t{x} * 4;
      line[x] = p[3] == 0 ? static_cast<GifPixelType>(kTransparentIndex) : palette.nearest(p[0], p[1], p[2]);
    }
    if (EGifPutLine(s.gif, line.data(), static_cast<int>(line.size())) == GIF_ERROR) return gif_error(s.gif->Error);
  }
  return tavu_shared::kOk;
}

Result<tavu_shared::Bytes> Writer::finish() {
  if (!state_ || state_->gif == nullptr) return Error("GIF error: the writer is already finished");
  int code = 0;
  GifFileType* gif = std::exchange(state_->gif, nullptr);
  if (EGifCloseFile(gif, &code) == GIF_ERROR) return gif_error(code);
  return std::move(state_->bytes);
}

Result<tavu_shared::Bytes> write(const Image& image) {
  TAVU_TRY_ASSIGN(Writer writer, Writer::begin(image.width(), image.height()));
  TAVU_TRY(writer.add_frame(image, 0, 0, 0, Disposal::Unspecified));
  return writer.finish();
}

}  // namespace raster::gif
