// A libpng read context over bytes in memory: one owner for the png_struct/png_info pair, input that never
// reads past the buffer nor lets a chunk state more than the buffer holds, and `guarded`, the boundary where
// libpng's fatal errors (a longjmp) become error values. The still-image reader is built on it; readers that
// work chunk by chunk (animation frames fed as small PNG streams of their own) can drive libpng through the
// same context.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::png {

// Where libpng's error handler leaves the message before it jumps; the error pointer of every png_struct we
// create points at one.
struct ErrorText {
  char message[256] = {};
};

// libpng handlers: errors are copied into the ErrorText and end in png_longjmp; warnings are dropped.
[[noreturn]] void on_error(png_structp png, png_const_charp message);
void on_warning(png_structp png, png_const_charp message);

// The layout the expanding reader gives for an IHDR colour type and bit depth, with or without a tRNS chunk.
[[nodiscard]] Result<PixelLayout> expanded_layout(int color_type, int bit_depth, bool has_trns);

class ReadContext {
 public:
  // Creates the libpng structures over `bytes`, which must outlive the context. Width and height are limited
  // only by the PNG format itself; callers check their own limits before they allocate.
  [[nodiscard]] static Result<ReadContext> open(tavu_shared::ByteView bytes);

  ReadContext(ReadContext&&) noexcept = default;
  ReadContext& operator=(ReadContext&&) noexcept = default;
  ~ReadContext() = default;

  [[nodiscard]] png_structp png() const { return state_->png; }
  [[nodiscard]] png_infop info() const { return state_->info; }
  // Bytes of the input consumed so far.
  [[nodiscard]] std::size_t offset() const { return state_->offset; }

  // Runs `step`, which calls libpng; a libpng error ends it and becomes the returned error. `step` must not
  // keep objects with destructors alive across libpng calls: the error path leaves its frame by longjmp.
  template <typename Step>
  tavu_shared::Status guarded(Step&& step) {
    State& state = *state_;
    state.error.message[0] = '\0';
    if (setjmp(png_jmpbuf(state.png)) != 0) return error();
    step();
    return tavu_shared::kOk;
  }

  // Reads the signature and every chunk before the first IDAT.
  tavu_shared::Status read_header();

  // After read_header: the image size and the layout that read_image gives.
  [[nodiscard]] std::uint32_t width() const;
  [[nodiscard]] std::uint32_t height() const;
  [[nodiscard]] Result<PixelLayout> layout() const;

  // After read_header: expands the pixels (palette, low-bit grey, tRNS; 16-bit samples into native byte
  // order), reads every row of every interlace pass into `image`, which must have this context's size and
  // layout, then the chunks after the image data.
  tavu_shared::Status read_image(Image& image);

 private:
  struct State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // Copies the next `length` bytes of the input to `out` for libpng, which is reading `io_state`; false,
    // with the reason in `refusal`, when the input ends first or the chunk whose header this is states more
    // bytes than the input has left.
    bool take(png_bytep out, std::size_t length, png_uint_32 io_state);

    png_structp png = nullptr;
    png_infop info = nullptr;
    tavu_shared::ByteView input;
    std::size_t offset = 0;
    ErrorText error;
    ErrorText refusal;
  };

  explicit ReadContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
  static void read_data(png_structp png, png_bytep out, std::size_t length);
  [[nodiscard]] Error error() const;

  std::unique_ptr<State> state_;
};

}  // namespace raster::png
