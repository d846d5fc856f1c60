// What the app and its HEIF decoder program (heif-decoder/main.cpp) agree on: how the program is called,
// the memory it may map, how it ends, and the messages it writes to its standard output.
//
// Called as `tavu-heif-decoder MODE PARENT_PID ADDRESS_SPACE CPU_SECONDS MAX_SIDE STATED_WIDTH STATED_HEIGHT`
// with the file on its standard input (a memory file it maps). MODE is `header` or `decode`; ADDRESS_SPACE 0
// leaves the address space uncapped until the header is read; MAX_SIDE 0 leaves libheif's own size limit;
// STATED_* is the largest canvas the container walk found (0 when none).
//
// Messages, integers little-endian:
//   'H' u32 width, u32 height, u32 Exif size, the Exif block as libheif gives it (size 0xFFFFFFFF: none)
//   'P' u32 width, u32 height, then width x height x 4 bytes of RGBA (decode mode only, after 'H')
//   'E' i32 libheif error code, i32 sub-code, u32 size, the message: libheif refused the file
// The program exits 0 after its last message; any other end is a failure of the program.
#pragma once

#include <cstdint>

namespace vostrane::heif::decoder_protocol {

inline constexpr char kProgramName[] = "tavu-heif-decoder";

// What the program maps beside the pixels, measured on Debian 12 (libheif 1.15, libde265 1.0.11) as the
// smallest address-space cap each file decodes under: its code and the libraries' (libheif links every codec
// it has a plugin for), one malloc arena and the threads' stacks. A 64x64 still needs 48 MiB, a 128x100 grid
// of four tiles 96 MiB (libheif decodes tiles at once, each on a thread with a stack of its own), the header
// of a file alone 31 MiB. The cap leaves room above that for larger grids and busier decoders.
inline constexpr std::uint64_t kAllowance = 256ull * 1024 * 1024;

// What the program holds for each byte of the RGBA image it hands out, at most: libde265's decoded picture
// (16-bit samples beyond 8 bits) and its per-block tables, libheif's copy in YCbCr, the canvas of a grid, and
// the RGBA conversion. 12-megapixel photos (8-bit, 10-bit, with alpha) need 159-161 MiB in all: 2.4 bytes
// for each of their 48 MB of RGBA beside the 48 MiB above.
inline constexpr std::uint64_t kHeldPerRgbaByte = 4;

// The address space the program may map for a file of `input_bytes` whose RGBA image takes `rgba_bytes`.
constexpr std::uint64_t address_space_cap(std::uint64_t input_bytes, std::uint64_t rgba_bytes) {
  return kAllowance + input_bytes + kHeldPerRgbaByte * rgba_bytes;
}

inline constexpr char kHeader = 'H';
inline constexpr char kPixels = 'P';
inline constexpr char kError = 'E';
inline constexpr std::uint32_t kNoExif = 0xFFFFFFFF;

// Exit statuses beside 0.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutOfMemory = 3;
inline constexpr int kExitParentGone = 4;
inline constexpr int kExitUnreadableInput = 5;

}  // namespace vostrane::heif::decoder_protocol
