#include "codecs/png_read_context.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pngcontainer/container.hpp"
#include "tavu_shared/byte_order.hpp"

namespace raster::png {

namespace {

constexpr std::size_t kChunkHeaderBytes = 8;  // length and type, which libpng reads in one call
constexpr std::size_t kCrcBytes = 4;

void set_text(ErrorText& text, std::string_view message) {
  const std::size_t count = std::min(message.size(), sizeof text.message - 1);
  std::memcpy(text.message, message.data(), count);
  text.message[count] = '\0';
}

}  // namespace

void on_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<ErrorText*>(png_get_error_ptr(png));
  if (text != nullptr) std::snprintf(text->message, sizeof text->message, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

Result<PixelLayout> expanded_layout(int color_type, int bit_depth, bool has_trns) {
  const bool wide = bit_depth == 16;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      if (wide) return has_trns ? PixelLayout::La16 : PixelLayout::L16;
      return has_trns ? PixelLayout::La8 : PixelLayout::L8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? PixelLayout::La16 : PixelLayout::La8;
    case PNG_COLOR_TYPE_PALETTE: return has_trns ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    case PNG_COLOR_TYPE_RGB:
      if (wide) return has_trns ? PixelLayout::Rgba16 : PixelLayout::Rgb16;
      return has_trns ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    case PNG_COLOR_TYPE_RGB_ALPHA: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
    default: break;
  }
  return Error(fmt::format("Unsupported PNG colour type {} with bit depth {}", color_type, bit_depth));
}

ReadContext::State::~State() {
  if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
}

bool ReadContext::State::take(png_bytep out, std::size_t length, png_uint_32 io_state) {
  if (length > input.size() - offset) {
    set_text(refusal, "Read error: the PNG data ends early");
    return false;
  }
  std::memcpy(out, input.data() + offset, length);
  offset += length;
  // libpng allocates (and clears) a text, palette or calibration chunk's stated length before it reads the
  // data; past its own chunk limit it only warns. So a chunk stating more than the file still holds is
  // refused here, at its header, before libpng sizes anything by it.
  if (io_state == (PNG_IO_READING | PNG_IO_CHUNK_HDR) && length == kChunkHeaderBytes) {
    const std::uint32_t stated = tavu_shared::load_be32(out);
    const std::size_t after = input.size() - offset;
    const std::size_t left_for_data = after > kCrcBytes ? after - kCrcBytes : 0;
    if (stated > left_for_data) {
      set_text(refusal, fmt::format("The PNG {} chunk states {} bytes but the file has only {} left for it",
                                    pngcontainer::type_name(tavu_shared::load_be32(out + 4)), stated, left_for_data));
      return false;
    }
  }
  return true;
}

void ReadContext::read_data(png_structp png, png_bytep out, std::size_t length) {
  auto* state = static_cast<State*>(png_get_io_ptr(png));
  if (!state->take(out, length, png_get_io_state(png))) png_error(png, state->refusal.message);
}

Result<ReadContext> ReadContext::open(tavu_shared::ByteView bytes) {
  auto state = std::make_unique<State>();
  state->input = bytes;
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->error, on_error, on_warning);
  if (state->png == nullptr) return Error("Cannot create the PNG reader");
  state->info = png_create_info_struct(state->png);
  if (state->info == nullptr) return Error("Cannot create the PNG reader");
  ReadContext context(std::move(state));
  TAVU_TRY(context.guarded([&] {
    png_set_read_fn(context.png(), context.state_.get(), read_data);
    // PNG allows 2^31 - 1 in either direction; libpng's default caps are lower.
    png_set_user_limits(context.png(), PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Only the pixels are read here: IHDR, PLTE, tRNS, IDAT and IEND, which libpng handles whatever this says.
    // Every other chunk libpng knows (text, which it inflates and keeps, ICC profiles, suggested palettes,
    // EXIF) and every unknown one is skipped unread, so none costs memory or time: a small file of many
    // compressed text chunks would otherwise have libpng inflate and hold up to 8 MB for each of a thousand.
    png_set_keep_unknown_chunks(context.png(), PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  }));
  return context;
}

Error ReadContext::error() const {
  const char* message = state_->error.message;
  return Error(message[0] != '\0' ? std::string(message) : std::string("PNG library error"));
}

tavu_shared::Status ReadContext::read_header() {
  return guarded([&] { png_read_info(png(), info()); });
}

std::uint32_t ReadContext::width() const { return png_get_image_width(png(), info()); }
std::uint32_t ReadContext::height() const { return png_get_image_height(png(), info()); }

Result<PixelLayout> ReadContext::layout() const {
  return expanded_layout(png_get_color_type(png(), info()), png_get_bit_depth(png(), info()),
                         png_get_valid(png(), info(), PNG_INFO_tRNS) != 0);
}

tavu_shared::Status ReadContext::read_image(Image& image) {
  TAVU_TRY_ASSIGN(const PixelLayout layout, this->layout());
  if (image.width() != width() || image.height() != height() || image.layout() != layout) {
    return Error("The image buffer does not match the PNG header");
  }
  const std::size_t row_bytes = std::size_t{image.width()} * bytes_per_pixel(layout);
  auto* base = sample_type(layout) == SampleType::U8 ? image.u8().data()
                                                      : reinterpret_cast<std::uint8_t*>(image.u16().data());
  std::vector<png_bytep> rows(image.height());
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * row_bytes;
  const bool wide = sample_type(layout) == SampleType::U16;
  const auto channels = channel_count(layout);

  return guarded([&] {
    png_structp p = png();
    png_set_expand(p);
    if (wide && std::endian::native == std::endian::little) png_set_swap(p);
    png_set_interlace_handling(p);
    png_read_update_info(p, info());
    if (png_get_channels(p, info()) != channels || png_get_bit_depth(p, info()) != (wide ? 16 : 8) ||
        png_get_rowbytes(p, info()) != row_bytes) {
      png_error(p, "libpng's expanded rows do not match the expected layout");
    }
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
  });
}

}  // namespace raster::png
