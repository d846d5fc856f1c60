// What every user of mozjpeg's libjpeg interface needs: an error manager whose fatal path jumps back to the
// caller instead of exiting, the boundary that catches that jump, a compressor owner and a destination that
// collects the output in a byte vector. Only for targets that link tavu::mozjpeg (its headers come from there).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

// clang-format off: jpeglib.h needs <cstdio> first
#include <mozjpeg/jpeglib.h>
// clang-format on

#include "tavu_shared/bytes.hpp"

#ifndef TAVU_MOZJPEG
#error "mozjpeg/jpeglib.h must be the prefixed mozjpeg build"
#endif

namespace raster::mozjpeg {

// libjpeg sees the base; the jump target and the last fatal message travel with it.
struct ErrorManager : jpeg_error_mgr {
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

using EmitMessage = void (*)(j_common_ptr cinfo, int level);

// jpeg_std_error with error_exit replaced by a jump back into `guarded` (after formatting the library's
// message into `message`) and emit_message by `emit`.
void init_error_manager(ErrorManager& err, EmitMessage emit);

// An emit_message that drops every warning and trace message.
void ignore_message(j_common_ptr cinfo, int level);

// The library's own error_exit as installed by init_error_manager: keeps the message, then jumps.
[[noreturn]] void error_exit(j_common_ptr cinfo);

// Ends the library call in progress with our own message, the same way a library error does.
[[noreturn]] void fail_with(j_common_ptr cinfo, const char* message);

// The boundary between libjpeg's longjmp and our code: runs `step` and answers false when the library (or
// fail_with) jumped out of it. `step`, and whatever it calls, must not hold objects with destructors across
// library calls: a failure leaves its frame without unwinding it.
template <typename Step>
bool guarded(ErrorManager& err, Step&& step) {
  if (setjmp(err.jump) != 0) return false;
  step();
  return true;
}

// A zero-filled compression structure with its error manager, destroyed with the owner once created.
class Compressor {
 public:
  explicit Compressor(EmitMessage emit);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // jpeg_CreateCompress for the interface version of the headers; false when the library refused.
  [[nodiscard]] bool create();
  jpeg_compress_struct& info() { return info_; }
  ErrorManager& err() { return err_; }

 private:
  ErrorManager err_;
  jpeg_compress_struct info_;
  bool created_ = false;
};

// Collects the compressed bytes in `out` through one working buffer of `buffer_size` bytes; the size decides
// only how often bytes are moved. A failed append ends the compression through fail_with.
class Destination : jpeg_destination_mgr {
 public:
  Destination(tavu_shared::Bytes& out, std::size_t buffer_size);
  jpeg_destination_mgr* manager() { return this; }
  [[nodiscard]] std::size_t buffer_size() const { return buffer_.size(); }

 private:
  static Destination& self(j_compress_ptr cinfo);
  bool append(std::size_t count) noexcept;
  void reset();
  static void on_init(j_compress_ptr cinfo);
  static boolean on_empty(j_compress_ptr cinfo);
  static void on_term(j_compress_ptr cinfo);

  tavu_shared::Bytes& out_;
  std::vector<JOCTET> buffer_;
};

}  // namespace raster::mozjpeg
