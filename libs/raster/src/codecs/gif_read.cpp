// GIF reader: giflib parses the records and decompresses each frame's rows; the composition onto the
// logical screen (disposal, transparency, clipping) is done here, on one canvas kept between frames.
#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "raster/codecs/gif.hpp"
#include "tavu_shared/checked.hpp"

namespace raster::gif {

namespace {

using tavu_shared::ByteView;

// Bytes per pixel of the RGBA8 canvas.
constexpr std::size_t kRgba = 4;

// The read position into the GIF data. It lives inside `State`, whose address stays fixed, because
// giflib keeps a pointer to it as `UserData`.
struct Input {
  ByteView bytes;
  std::size_t position = 0;
};

// giflib asks for exact counts; a short answer is its signal that the data ended.
int read_input(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<Input*>(gif->UserData);
  if (length <= 0 || input == nullptr) return 0;
  // `position` never exceeds the size, so this subtraction cannot wrap.
  const std::size_t count = std::min(static_cast<std::size_t>(length), input->bytes.size() - input->position);
  if (count == 0) return 0;  // an empty view may have no data pointer at all
  std::memcpy(out, input->bytes.data() + input->position, count);
  input->position += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Gives its own wording for the decoder codes listed. Any other code falls back to giflib's text,
// or to a fixed text when giflib has none.
std::string_view error_text(int code) {
  switch (code) {
    case D_GIF_ERR_OPEN_FAILED: return "cannot open the data";
    case D_GIF_ERR_READ_FAILED: return "unexpected end of data";
    case D_GIF_ERR_NOT_GIF_FILE: return "data is not in GIF format";
    case D_GIF_ERR_NO_SCRN_DSCR: return "no screen descriptor";
    case D_GIF_ERR_NO_IMAG_DSCR: return "no image descriptor";
    case D_GIF_ERR_NO_COLOR_MAP: return "neither a global nor a local colour map";
    case D_GIF_ERR_WRONG_RECORD: return "unknown record type";
    case D_GIF_ERR_DATA_TOO_BIG: return "more pixels than the frame's width times height";
    case D_GIF_ERR_NOT_ENOUGH_MEM: return "out of memory";
    case D_GIF_ERR_CLOSE_FAILED: return "cannot close the data";
    case D_GIF_ERR_NOT_READABLE: return "data not open for reading";
    case D_GIF_ERR_IMAGE_DEFECT: return "image data is defective";
    case D_GIF_ERR_EOF_TOO_SOON: return "image data ends before the frame is complete";
    default: break;
  }
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "unknown error";
}

Error gif_error(int code) { return Error(fmt::format("GIF decoding failed: {}", error_text(code))); }

// A frame's rectangle cut to the screen.
struct Rect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Keeps `left` and `top` and trims the size to the screen. For example, on a 100x80 screen a 20x20
// frame at 90,70 becomes 10x10. A frame starting at left 120 gets width 0 and returns an empty
// `Rect`, which draws and saves nothing.
Rect clip(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
          std::uint32_t screen_width, std::uint32_t screen_height) {
  Rect rect{left, top, 0, 0};
  if (left < screen_width) rect.width = std::min(width, screen_width - left);
  if (top < screen_height) rect.height = std::min(height, screen_height - top);
  if (rect.width == 0 || rect.height == 0) return Rect{};
  return rect;
}

// What a graphic control extension says about the image that follows it.
struct Control {
  std::uint16_t delay = 0;  // hundredths of a second
  // Filled by a graphic control extension and reset after each image, so it applies only to the
  // image that follows it.
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
};

// Rows of an interlaced frame arrive as every 8th row from 0, every 8th from 4, every 4th from 2, then
// every 2nd from 1.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kInterlacePasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};

// Either application identifier marks the extension that carries the loop count.
constexpr std::array<std::uint8_t, 11> kNetscape{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
constexpr std::array<std::uint8_t, 11> kAnimExts{'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'};

}  // namespace

// Keeps everything that must survive between frames. The composed canvas is the main piece, along
// with the pending disposal and what giflib has accumulated.
struct AnimationReader::State {
  Input input;
  GifPtr gif;
  Limits limits;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Repeat> loop_count;

  // RGBA8 for the whole screen. It starts as all zeros in `open` and is composed frame over frame.
  std::vector<std::uint8_t> canvas;
  // One decoded row of palette indices, one byte per frame column.
  std::vector<std::uint8_t> line;
  // The last frame's disposal, carried out before the next frame is drawn.
  int disposal = DISPOSAL_UNSPECIFIED;
  Rect disposal_rect;
  std::vector<std::uint8_t> saved;  // the rectangle under the last frame, for "restore to previous"

  Control control;
  std::uint64_t bookkeeping = 0;  // what giflib keeps per frame (its image list and colour map copies)
  bool image_pending = false;     // open() stopped at an image descriptor
  // Once set, `next` returns nothing. `fail` sets it on every error, so a failed reader stops.
  bool finished = false;

  // Counts the canvas twice: once for itself and once for the copy handed out per frame. For
  // example, a 100x100 screen gives 80000 bytes before the row, saved rectangle and bookkeeping
  // are added. A product or sum that overflows becomes `UINT64_MAX`, which `check_alloc` rejects.
  tavu_shared::Status check_memory(std::uint64_t line_bytes, std::uint64_t saved_bytes) const {
    // The canvas, the copy handed out per frame, the row buffer and the saved rectangle.
    const auto canvas_bytes = tavu_shared::checked_product(width, height, kRgba, 2);
    const auto total = canvas_bytes ? tavu_shared::checked_add(*canvas_bytes, line_bytes + saved_bytes + bookkeeping)
                                    : std::nullopt;
    TAVU_TRY(check_alloc(limits, total.value_or(UINT64_MAX)));
    return tavu_shared::kOk;
  }

  Error fail(Error error) {
    finished = true;
    return error;
  }
  Error fail_gif() { return fail(gif_error(gif->Error)); }

  // Reads records up to the next image descriptor; false at the end of the data.
  Result<bool> seek_image() {
    // `open` has already consumed the first image's record type, so the first call must not read
    // another record.
    if (image_pending) {
      image_pending = false;
      return true;
    }
    // Every round consumes at least one byte, so this ends with the data.
    while (true) {
      // A file that stops cleanly after a frame, without the trailer, is complete enough.
      if (input.position >= input.bytes.size()) return false;
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail_gif();
      switch (type) {
        case IMAGE_DESC_RECORD_TYPE: return true;
        // Extensions are consumed whole. A graphic control extension's fields go into `control`
        // for the next image.
        case EXTENSION_RECORD_TYPE: TAVU_TRY(read_extension()); break;
        case TERMINATE_RECORD_TYPE: return false;
        // Any other record type ends the reading with an error.
        default: return fail(gif_error(D_GIF_ERR_WRONG_RECORD));
      }
    }
  }

  // `block[0]` is the sub-block length. In a graphic control block, bits 2 to 4 of the packed byte
  // are the disposal, bit 0 flags transparency, bytes 2 and 3 hold the delay low byte first, and
  // byte 4 is the transparent index. For example, packed 0x09 gives disposal 2 and sets the flag.
  tavu_shared::Status read_extension() {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return fail_gif();
    bool netscape = false;
    if (block != nullptr) {
      const std::size_t length = block[0];
      if (code == GRAPHICS_EXT_FUNC_CODE && length >= 4) {
        control.disposal = (block[1] >> 2) & 0x07;
        control.delay = static_cast<std::uint16_t>(block[2] | block[3] << 8);
        control.transparent = (block[1] & 0x01) != 0 ? int{block[4]} : NO_TRANSPARENT_COLOR;
      } else if (code == APPLICATION_EXT_FUNC_CODE && length == kNetscape.size()) {
        // The identifier follows the length byte, so the comparison starts at `block + 1`.
        netscape = std::equal(kNetscape.begin(), kNetscape.end(), block + 1) ||
                   std::equal(kAnimExts.begin(), kAnimExts.end(), block + 1);
      }
    }
    // The remaining sub-blocks must be read until giflib returns null, or the next record would
    // start in the wrong place.
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return fail_gif();
      // The loop sub-block starts with 1, followed by the count low byte first. For example, 1,
      // 0x2C, 0x01 gives 300. A later loop sub-block overwrites an earlier one.
      if (netscape && block != nullptr && block[0] >= 3 && block[1] == 1) {
        loop_count = static_cast<std::uint16_t>(block[2] | block[3] << 8);
      }
    }
    return tavu_shared::kOk;
  }

  // Applies the previous frame's disposal. "Background" clears its rectangle to transparent zeros,
  // "previous" puts back the saved pixels, and any other mode leaves the canvas as drawn. The
  // reset stops it from being applied twice.
  void dispose() {
    const Rect& r = disposal_rect;
    if (disposal == DISPOSE_BACKGROUND) {
      for (std::uint32_t y = r.top; y < r.top + r.height; ++y) {
        auto* row = canvas.data() + (std::size_t{y} * width + r.left) * kRgba;
        std::fill_n(row, std::size_t{r.width} * kRgba, std::uint8_t{0});
      }
    } else if (disposal == DISPOSE_PREVIOUS) {
      copy_rect(r, saved, /*to_canvas=*/true);
    }
    disposal = DISPOSAL_UNSPECIFIED;
  }

  // `store` holds the rectangle's rows packed at `width * 4` bytes each. It must already be sized
  // for the whole rectangle, as `read_image` does before saving.
  void copy_rect(const Rect& r, std::vector<std::uint8_t>& store, bool to_canvas) {
    const std::size_t row_bytes = std::size_t{r.width} * kRgba;
    for (std::uint32_t y = 0; y < r.height; ++y) {
      auto* row = canvas.data() + (std::size_t{r.top + y} * width + r.left) * kRgba;
      auto* stored = store.data() + y * row_bytes;
      if (to_canvas) {
        std::memcpy(row, stored, row_bytes);
      } else {
        std::memcpy(stored, row, row_bytes);
      }
    }
  }

  // A frame with no pixels still has LZW data, and it must be read through so the next record is
  // parsed from the right byte.
  tavu_shared::Status skip_image_data() {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) return fail_gif();
    while (block != nullptr) {
      if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return fail_gif();
    }
    return tavu_shared::kOk;
  }

  // `frame_row` counts from the frame's top. Rows cut off by clipping are skipped. Because `clip`
  // keeps the frame's left edge, `line[x]` lands on canvas column `visible.left + x`, and columns
  // past `visible.width` are dropped.
  void draw_row(std::uint32_t frame_row, const Rect& visible, std::uint32_t frame_top,
                const ColorMapObject& colours) {
    const std::uint32_t y = frame_top + frame_row;
    if (y < visible.top || y >= visible.top + visible.height) return;
    auto* out = canvas.data() + (std::size_t{y} * width + visible.left) * kRgba;
    const auto colour_count = static_cast<std::size_t>(std::max(colours.ColorCount, 1));
    for (std::uint32_t x = 0; x < visible.width; ++x, out += kRgba) {
      const GifPixelType index = line[x];
      // A transparent index leaves the canvas pixel as it is, so the earlier frames show through.
      if (int{index} == control.transparent) continue;
      // An index past the colour map takes its first colour.
      const GifColorType& colour = colours.Colors[index < colour_count ? index : 0];
      out[0] = colour.Red;
      out[1] = colour.Green;
      out[2] = colour.Blue;
      out[3] = 0xff;
    }
  }

  Result<AnimationFrame> read_image() {
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail_gif();
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* local = desc.ColorMap;
    // Grows with every frame and never shrinks, so a long animation can eventually exceed the
    // limit in `check_memory`.
    bookkeeping += sizeof(SavedImage);
    if (local != nullptr) {
      bookkeeping += sizeof(ColorMapObject) + static_cast<std::uint64_t>(std::max(local->ColorCount, 0)) * 3;
    }
    // A frame's local colour map takes precedence over the global one.
    const ColorMapObject* colours = local != nullptr ? local : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || colours->ColorCount <= 0) {
      return fail(gif_error(D_GIF_ERR_NO_COLOR_MAP));
    }
    // giflib reads these as 16-bit numbers.
    const auto left = static_cast<std::uint32_t>(desc.Left);
    const auto top = static_cast<std::uint32_t>(desc.Top);
    const auto frame_width = static_cast<std::uint32_t>(desc.Width);
    const auto frame_height = static_cast<std::uint32_t>(desc.Height);
    const Rect visible = clip(left, top, frame_width, frame_height, width, height);

    // Space is reserved only when this frame asks for "restore to previous". For example, a 10x10
    // visible rectangle needs 400 bytes.
    const std::uint64_t saved_bytes =
        control.disposal == DISPOSE_PREVIOUS ? std::uint64_t{visible.width} * visible.height * kRgba : 0;
    // The row buffer costs `frame_width` bytes, one index per column. The check comes before
    // `saved` and `line` are resized.
    if (auto status = check_memory(frame_width, saved_bytes); !status) return fail(std::move(status).error());
    if (control.disposal == DISPOSE_PREVIOUS) {
      saved.resize(saved_bytes);
      // Saved before drawing, so the later restore returns the canvas to how it was before this
      // frame.
      copy_rect(visible, saved, /*to_canvas=*/false);
    }

    if (frame_width == 0 || frame_height == 0) {
      TAVU_TRY(skip_image_data());
    } else {
      line.resize(frame_width);
      const auto row_length = static_cast<int>(frame_width);
      if (desc.Interlace) {
        // Each decoded row is drawn at its true position within the frame, so the interlace order
        // only changes which row arrives when.
        for (const auto& [start, step] : kInterlacePasses) {
          for (std::uint32_t row = start; row < frame_height; row += step) {
            if (DGifGetLine(gif.get(), line.data(), row_length) == GIF_ERROR) return fail_gif();
            draw_row(row, visible, top, *colours);
          }
        }
      } else {
        for (std::uint32_t row = 0; row < frame_height; ++row) {
          if (DGifGetLine(gif.get(), line.data(), row_length) == GIF_ERROR) return fail_gif();
          draw_row(row, visible, top, *colours);
        }
      }
    }

    // Recorded now and carried out by `next` just before the following frame is drawn.
    disposal = control.disposal;
    disposal_rect = visible;
    // For example, a delay of 7 becomes {70, 1}.
    const Delay delay{std::uint32_t{control.delay} * 10, 1};
    // Cleared so that a frame without its own graphic control extension gets the defaults, not
    // this frame's settings.
    control = Control{};
    // The caller receives a copy of the canvas, so the canvas itself keeps composing later frames.
    // Every frame covers the full screen at 0,0.
    TAVU_TRY_ASSIGN(auto image, Image::from_samples(width, height, PixelLayout::Rgba8,
                                                    std::vector<std::uint8_t>(canvas)));
    return AnimationFrame{std::move(image), 0, 0, delay};
  }
};

AnimationReader::AnimationReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AnimationReader::~AnimationReader() = default;

std::uint32_t AnimationReader::width() const { return state_->width; }
std::uint32_t AnimationReader::height() const { return state_->height; }
std::optional<std::uint32_t> AnimationReader::loop_count() const { return state_->loop_count; }

// Checks the screen size against the limits before allocating the canvas. It then reads ahead to
// the first image descriptor, so an unreadable start fails here rather than in `next`.
Result<std::unique_ptr<AnimationReader>> AnimationReader::open(ByteView bytes, const Limits& limits) {
  auto state = std::make_unique<State>();
  state->input.bytes = bytes;
  state->limits = limits;
  int error = 0;
  state->gif.reset(DGifOpen(&state->input, read_input, &error));
  // `error` holds the code that `DGifOpen` reported.
  if (!state->gif) return gif_error(error);
  const auto width = static_cast<std::uint32_t>(state->gif->SWidth);
  const auto height = static_cast<std::uint32_t>(state->gif->SHeight);
  if (width == 0 || height == 0) return Error("GIF decoding failed: the logical screen is empty");
  TAVU_TRY(check_limits(limits, width, height, PixelLayout::Rgba8));
  state->width = width;
  state->height = height;
  TAVU_TRY(state->check_memory(0, 0));
  state->canvas.assign(std::size_t{width} * height * kRgba, 0);
  TAVU_TRY_ASSIGN(const bool has_image, state->seek_image());
  state->image_pending = has_image;
  // With no image at all, the first `next` returns nothing.
  state->finished = !has_image;
  return std::unique_ptr<AnimationReader>(new AnimationReader(std::move(state)));
}

// Returns nothing at the end, an error result on failure (after which it returns nothing), and
// otherwise the next composed frame.
std::optional<Result<AnimationFrame>> AnimationReader::next() {
  State& s = *state_;
  if (s.finished) return std::nullopt;
  auto found = s.seek_image();
  if (!found) return Result<AnimationFrame>(std::move(found).error());
  if (!*found) {
    s.finished = true;
    return std::nullopt;
  }
  s.dispose();
  return s.read_image();
}

// Decodes only the first frame and ignores the rest.
Result<Image> read(ByteView bytes, const Limits& limits) {
  TAVU_TRY_ASSIGN(auto reader, AnimationReader::open(bytes, limits));
  auto frame = reader->next();
  if (!frame) return Error("GIF has no image frame");
  if (!frame->ok()) return std::move(*frame).error();
  return std::move(*frame).value().image;
}

// Reads the size straight from the bytes without giflib. Only the three signature bytes are
// checked. Width and height are at bytes 6 to 9, low byte first, so 0x40 0x01 gives 320.
Result<ImageInfo> read_info(ByteView bytes) {
  constexpr std::size_t kHeaderSize = 10;
  if (bytes.size() < kHeaderSize || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'F') {
    return gif_error(D_GIF_ERR_NOT_GIF_FILE);
  }
  return ImageInfo{static_cast<std::uint32_t>(bytes[6] | bytes[7] << 8),
                   static_cast<std::uint32_t>(bytes[8] | bytes[9] << 8)};
}

}  // namespace raster::gif
