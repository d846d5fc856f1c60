// The pieces of mozjpeg's libjpeg interface that the JPEG reader, the JPEG writer and the image library's
// JPEG encoder share.
#include "raster/codecs/mozjpeg_support.hpp"

#include <cstring>
#include <new>

namespace raster::mozjpeg {
namespace {

// The cast holds only when cinfo->err points at an ErrorManager, as init_error_manager's callers
// arrange.
ErrorManager& error_manager(j_common_ptr cinfo) { return *static_cast<ErrorManager*>(cinfo->err); }

}  // namespace

void init_error_manager(ErrorManager& err, EmitMessage emit) {
  // Zeroing leaves message empty, so an empty message means no text was recorded.
  std::memset(static_cast<void*>(&err), 0, sizeof err);
  jpeg_std_error(&err);
  // libjpeg's default error_exit ends the process; ours jumps back into guarded instead.
  err.error_exit = error_exit;
  err.emit_message = emit;
}

void ignore_message(j_common_ptr /*cinfo*/, int /*level*/) {}

void error_exit(j_common_ptr cinfo) {
  ErrorManager& err = error_manager(cinfo);
  (*cinfo->err->format_message)(cinfo, err.message);
  // The jump target must have been set by guarded before the library call that fails.
  std::longjmp(err.jump, 1);
}

void fail_with(j_common_ptr cinfo, const char* message) {
  ErrorManager& err = error_manager(cinfo);
  // snprintf truncates long messages to fit the buffer.
  std::snprintf(err.message, sizeof err.message, "%s", message);
  std::longjmp(err.jump, 1);
}

Compressor::Compressor(EmitMessage emit) {
  std::memset(static_cast<void*>(&info_), 0, sizeof info_);
  init_error_manager(err_, emit);
  info_.err = &err_;
}

Compressor::~Compressor() {
  if (created_) jpeg_destroy_compress(&info_);
}

// Returns false if creation fails; created_ then stays false, so the destructor skips
// jpeg_destroy_compress.
bool Compressor::create() {
  return guarded(err_, [&] {
    jpeg_CreateCompress(&info_, JPEG_LIB_VERSION, sizeof info_);
    created_ = true;
  });
}

Destination::Destination(tavu_shared::Bytes& out, std::size_t buffer_size)
    : jpeg_destination_mgr{}, out_(out), buffer_(buffer_size) {
  init_destination = on_init;
  empty_output_buffer = on_empty;
  term_destination = on_term;
}

Destination& Destination::self(j_compress_ptr cinfo) { return *static_cast<Destination*>(cinfo->dest); }

// No exception may unwind through libjpeg's C frames, so bad_alloc becomes false and the caller
// longjmps with a message instead.
bool Destination::append(std::size_t count) noexcept {
  try {
    out_.insert(out_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void Destination::reset() {
  next_output_byte = buffer_.data();
  free_in_buffer = buffer_.size();
}

void Destination::on_init(j_compress_ptr cinfo) { self(cinfo).reset(); }

boolean Destination::on_empty(j_compress_ptr cinfo) {
  Destination& dest = self(cinfo);
  if (!dest.append(dest.buffer_.size())) {
    fail_with(reinterpret_cast<j_common_ptr>(cinfo), "Out of memory while writing the JPEG file");
  }
  dest.reset();
  // TRUE tells libjpeg the buffer was emptied rather than suspended.
  return TRUE;
}

void Destination::on_term(j_compress_ptr cinfo) {
  Destination& dest = self(cinfo);
  // Only the used part is flushed: a 64 KiB buffer with 1000 bytes free appends 64536 bytes.
  if (!dest.append(dest.buffer_.size() - dest.free_in_buffer)) {
    fail_with(reinterpret_cast<j_common_ptr>(cinfo), "Out of memory while writing the JPEG file");
  }
}

}  // namespace raster::mozjpeg
