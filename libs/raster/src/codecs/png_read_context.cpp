#include "codecs/png_read_context.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace raster::png {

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

void ReadContext::read_data(png_structp png, png_bytep out, std::size_t length) {
  auto* state = static_cast<State*>(png_get_io_ptr(png));
  if (length > state->input.size() - state->offset) png_error(png, "Read error: the PNG data ends early");
  std::memcpy(out, state->input.data() + state->offset, length);
  state->offset += length;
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
