// What the HEIF decoder and encoder share: libheif's errors in our error values, owners for its objects, and
// the pairing of heif_init with heif_deinit.
#pragma once

#include <libheif/heif.h>

#include <memory>
#include <string>
#include <string_view>

#include "tavu_shared/result.hpp"

namespace vostrane::heif {

// A libheif error: its code, its sub-code and its message, printed "Code(SubCode) message".
struct HeifError {
  int code = 0;
  int subcode = 0;
  std::string message;
};

[[nodiscard]] std::string_view heif_error_code_name(int code);
[[nodiscard]] std::string_view heif_suberror_code_name(int subcode);
[[nodiscard]] std::string heif_error_text(const HeifError& error);
[[nodiscard]] tavu_shared::Error to_error(const HeifError& error);

// Success passes; any other answer of libheif becomes its error.
[[nodiscard]] tavu_shared::Status check(const heif_error& error);

// libheif counts heif_init calls; every one is matched by a heif_deinit when its owner goes.
class HeifInit {
 public:
  HeifInit() : error_(heif_init(nullptr)) {}
  HeifInit(const HeifInit&) = delete;
  HeifInit& operator=(const HeifInit&) = delete;
  ~HeifInit() { heif_deinit(); }
  [[nodiscard]] tavu_shared::Status status() const { return check(error_); }

 private:
  heif_error error_;
};

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct EncoderRelease {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* profile) const { heif_nclx_color_profile_free(profile); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;
using EncoderPtr = std::unique_ptr<heif_encoder, EncoderRelease>;
using NclxPtr = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// heif_context_alloc, or the error for a context that could not be made.
[[nodiscard]] tavu_shared::Result<ContextPtr> make_context();

}  // namespace vostrane::heif
