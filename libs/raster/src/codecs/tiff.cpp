// TIFF through libtiff over in-memory buffers. libtiff's messages go to a per-handle handler that keeps
// the last error for our error value, so nothing is printed and no process-wide state is touched.
#include "raster/codecs/tiff.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "tavu_shared/checked.hpp"

namespace raster::tiff {
namespace {

using tavu_shared::Status;

// ---- libtiff plumbing ---------------------------------------------------------------------------

struct Messages {
  std::string last_error;
};

// The name libtiff gives our in-memory handle. It passes that name as the module of some messages, where it
// would read as a file name: those keep only their text.
constexpr std::string_view kHandleName = "in-memory TIFF";

// Formats libtiff's message into a fixed 512-byte buffer, so longer messages are truncated, and
// keeps only the most recent error. An earlier message is overwritten by any later one before the
// caller turns it into an Error.
int on_error(TIFF* /*tif*/, void* user_data, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<Messages*>(user_data);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);  // NOLINT(clang-diagnostic-format-nonliteral)
  // The comparison is by content, because string_view equality applies to the C string. A module
  // equal to kHandleName, or an empty one, gives just the text; any other module is kept as a
  // prefix.
  const bool named = module != nullptr && *module != '\0' && module != kHandleName;
  messages->last_error = named ? fmt::format("{}: {}", module, text) : text;
  return 1;  // handled: libtiff's default handler stays quiet
}

// Warnings are swallowed entirely. Returning 1 tells libtiff they were handled, so its default
// handler prints nothing.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
  // Lets open() hand the options to a unique_ptr, so they are freed on every return path,
  // including the early error returns.
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffDeleter {
  // TIFFClose also finishes a file opened for writing, which is why write() resets the handle
  // before it takes the output.
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffDeleter>;

// A byte source or sink behind libtiff's client procedures. Reading views the caller's bytes; writing
// grows `output`.
struct Stream {
  // Viewed, not owned: the caller's bytes must stay alive for as long as the handle is open.
  tavu_shared::ByteView input;
  tavu_shared::Bytes output;
  bool writing = false;
  // One cursor shared by stream_read, stream_write and stream_seek, just as a file offset would
  // be.
  std::uint64_t position = 0;

  // The reported size follows the mode, so a SEEK_END while writing lands after the bytes written
  // so far.
  [[nodiscard]] std::uint64_t size() const { return writing ? output.size() : input.size(); }
};

tmsize_t stream_read(thandle_t handle, void* buffer, tmsize_t count) {
  auto* s = static_cast<Stream*>(handle);
  // Reading at or past the end returns 0, and so does a read on a writing stream. libtiff treats 0
  // as a short read, never as an error value.
  if (count < 0 || s->writing || s->position >= s->input.size()) return 0;
  // Clamps to what is left of the input. With 10 bytes left and 4096 asked for, 10 are copied and
  // 10 returned.
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), s->input.size() - s->position);
  std::memcpy(buffer, s->input.data() + s->position, n);
  s->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t stream_write(thandle_t handle, void* buffer, tmsize_t count) {
  auto* s = static_cast<Stream*>(handle);
  // A negative count, or a write on a reading stream, reports failure with -1.
  if (count < 0 || !s->writing) return -1;
  const auto n = static_cast<std::uint64_t>(count);
  // Rejects writes whose end would not fit in size_t, so the addition below cannot wrap.
  if (s->position > std::numeric_limits<std::size_t>::max() - n) return -1;
  const std::uint64_t end = s->position + n;
  // Called from libtiff's C code, which no exception may cross: running out of memory is a failed write.
  try {
    // Resizing zero-fills any gap. From position 100 with 50 bytes written so far, a 10-byte write
    // grows the output to 110, and bytes 50 to 99 are zero.
    if (end > s->output.size()) s->output.resize(end);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(s->output.data() + s->position, buffer, n);
  s->position = end;
  // A successful write always reports the full count.
  return count;
}

toff_t stream_seek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Stream*>(handle);
  std::uint64_t base = 0;
  // SEEK_SET keeps base 0; any whence other than SEEK_CUR or SEEK_END is handled the same way.
  if (whence == SEEK_CUR) base = s->position;
  else if (whence == SEEK_END) base = s->size();
  // Offsets are unsigned here; relative moves backwards arrive as wrapped values.
  const std::uint64_t target = base + offset;
  // When reading, seeking to exactly the end is allowed, but seeking beyond it fails. A stale
  // position past the input therefore never reaches stream_read.
  if (!s->writing && target > s->input.size()) return static_cast<toff_t>(-1);
  // Writing may seek past the end, because the following stream_write zero-fills the gap. The cap
  // of 2^40 keeps a wild offset from making that write resize the output to an absurd size.
  if (s->writing && target > (1ull << 40)) return static_cast<toff_t>(-1);
  s->position = target;
  return target;
}

// Nothing to release: the Stream belongs to the caller, which keeps it on its own stack frame.
int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t handle) { return static_cast<Stream*>(handle)->size(); }
// Returning 0 means no mapping, so libtiff reads everything through stream_read.
int stream_map(thandle_t, void**, toff_t*) { return 0; }
void stream_unmap(thandle_t, void*, toff_t) {}

// Opens `stream` in `mode`; the messages object must outlive the handle.
Result<TiffPtr> open(Stream& stream, const char* mode, Messages& messages, std::optional<std::uint64_t> max_alloc) {
  // The options only configure the open. They are freed when open() returns, while the handle
  // keeps the handlers and their user data.
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return Error("TIFF error: out of memory");
  // The handlers are attached per handle through the options. Two decodes running at once each
  // fill their own Messages.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, nullptr);
  if (max_alloc) {
    // libtiff takes the cap as tmsize_t, so a larger 64-bit limit is lowered to that type's
    // maximum rather than being cast into a negative value.
    const auto cap = std::min<std::uint64_t>(*max_alloc, static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(cap));
  }
  TiffPtr tiff(TIFFClientOpenExt(kHandleName.data(), mode, &stream, stream_read, stream_write, stream_seek,
                                 stream_close, stream_size, stream_map, stream_unmap, options.get()));
  if (!tiff) {
    // A failed open that produced no libtiff message falls back to a generic text.
    return Error(messages.last_error.empty() ? std::string("TIFF error: not a readable TIFF file")
                                             : "TIFF error: " + messages.last_error);
  }
  return tiff;
}

Error tiff_error(const Messages& messages, std::string_view what) {
  // Builds "TIFF error: <what>", adding ": <libtiff's last message>" when one was recorded.
  if (messages.last_error.empty()) return Error(fmt::format("TIFF error: {}", what));
  return Error(fmt::format("TIFF error: {}: {}", what, messages.last_error));
}

// ---- reading ------------------------------------------------------------------------------------

struct Header {
  // Width and height stay 0 when the tag is missing; read_page and read_info both reject that.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t extra_count = 0;
  // Only the type of the first extra sample is kept, because native_plan looks at no more than one
  // extra sample.
  std::uint16_t first_extra = EXTRASAMPLE_UNSPECIFIED;
};

Header read_header(TIFF* tif) {
  Header h;
  // TIFFGetField, unlike the Defaulted form, leaves the field untouched when the tag is absent.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &h.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &h.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &h.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &h.planar);
  // A missing photometric tag is guessed from the sample count: 3 or more samples means RGB, fewer
  // means grey with black at 0.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &h.photometric)) {
    h.photometric = h.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t* extra_types = nullptr;
  // Each of the three conditions must hold before extra_types can be indexed. Otherwise the count
  // is forced to 0, so no alpha is inferred.
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &h.extra_count, &extra_types) && h.extra_count > 0 &&
      extra_types != nullptr) {
    h.first_extra = extra_types[0];
  } else {
    h.extra_count = 0;
  }
  return h;
}

// How the samples of the first page map onto our layout, when we read them ourselves.
struct Plan {
  unsigned colour = 1;        // colour samples in the file: 1 (grey or palette index) or 3
  bool alpha = false;         // the sample after the colour ones is alpha
  bool associated = false;    // ... premultiplied
  bool palette = false;
  bool inverted = false;      // min-is-white
  // For palettes this is L16 holding raw indices, which expand_palette replaces with RGB after
  // reading.
  PixelLayout layout = PixelLayout::L8;  // what the sample loop writes (palette: indices kept aside)
};

// Returns nullopt for any photometric, depth or sample format it cannot unpack. read_page then
// falls back to libtiff's RGBA reader.
std::optional<Plan> native_plan(const Header& h) {
  Plan p;
  switch (h.photometric) {
    case PHOTOMETRIC_MINISBLACK: break;
    case PHOTOMETRIC_MINISWHITE: p.inverted = true; break;
    case PHOTOMETRIC_PALETTE: p.palette = true; break;
    case PHOTOMETRIC_RGB: p.colour = 3; break;
    default: return std::nullopt;
  }
  // A file that claims RGB but stores fewer than 3 samples is not read natively.
  if (h.samples < p.colour) return std::nullopt;
  // A sample beyond the colour ones is alpha unless the file says it is something else; files that leave
  // its meaning unspecified nearly always mean straight alpha.
  if (!p.palette && h.samples > p.colour && h.extra_count > 0) p.alpha = true;
  // Only EXTRASAMPLE_ASSOCALPHA counts as premultiplied. Unspecified and unassociated alpha are
  // both kept straight.
  p.associated = p.alpha && h.first_extra == EXTRASAMPLE_ASSOCALPHA;

  // SAMPLEFORMAT_VOID is read as unsigned integers.
  const bool is_int = h.format == SAMPLEFORMAT_UINT || h.format == SAMPLEFORMAT_VOID;
  if (h.format == SAMPLEFORMAT_IEEEFP) {
    // Float samples are read only as 32-bit and never as a palette. Both grey and RGB float become
    // an RGB float layout, with targets_for spreading the grey.
    if (h.bits != 32 || p.palette) return std::nullopt;
    p.layout = p.alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
    return p;
  }
  if (!is_int) return std::nullopt;
  // Any other integer depth, 12 or 32 bits for example, is left to the RGBA fallback.
  if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16) return std::nullopt;
  if (p.palette) {
    p.layout = PixelLayout::L16;  // indices; expanded afterwards
    return p;
  }
  const bool wide = h.bits == 16;
  if (p.colour == 1) {
    // Depths below 16 go into 8-bit layouts; the sample loop widens them.
    p.layout = wide ? (p.alpha ? PixelLayout::La16 : PixelLayout::L16) : (p.alpha ? PixelLayout::La8 : PixelLayout::L8);
  } else {
    p.layout = wide ? (p.alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                    : (p.alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  }
  return p;
}

// Where file sample `s` of a pixel goes in the destination: channel indices, or none for samples we skip.
struct Targets {
  unsigned first = 0;
  unsigned count = 0;  // 0: skip
};

Targets targets_for(const Plan& plan, unsigned sample) {
  const unsigned used = plan.colour + (plan.alpha ? 1u : 0u);
  // Samples beyond colour and alpha, such as a second extra sample, are skipped.
  if (sample >= used) return {};
  // Float grey fills R, G and B (there is no float grey layout).
  if (plan.colour == 1 && sample_type(plan.layout) == SampleType::F32) {
    // With float grey, sample 0 fills channels 0 to 2 and sample 1, the alpha, goes to channel 3.
    return sample == 0 ? Targets{0, 3} : Targets{3, 1};
  }
  return {sample, 1};
}

// Reads one decoded chunk (a strip or a tile) of `rows` x `cols` pixels at (x0, y0) holding the samples
// [s_begin, s_end) of every pixel, into `dest` samples (of `dest_channels` per pixel).
template <typename T>
Status unpack_chunk(const std::uint8_t* chunk, std::uint64_t chunk_size, std::uint32_t cols, std::uint32_t rows,
                    std::uint32_t x0, std::uint32_t y0, unsigned s_begin, unsigned s_end, const Header& h,
                    const Plan& plan, std::span<T> dest, std::uint32_t image_width, std::uint32_t image_height,
                    unsigned dest_channels) {
  // In separate planar files this is 1, since each chunk holds a single sample.
  const unsigned per_pixel = s_end - s_begin;
  const std::uint64_t row_bits = std::uint64_t{cols} * per_pixel * h.bits;
  // Rows are padded to whole bytes. 10 pixels of 3 samples at 4 bits is 120 bits, 15 bytes; at 1
  // bit it is 30 bits, 4 bytes.
  const std::uint64_t row_bytes = (row_bits + 7) / 8;
  // Divides instead of multiplying, so huge row counts cannot overflow. For example, 300-byte rows
  // in a 3000-byte decoded chunk allow at most 10 rows.
  if (row_bytes != 0 && rows > chunk_size / row_bytes) return Error("TIFF error: a strip or tile is too short");
  const std::uint32_t mask = h.bits >= 16 ? 0xFFFFu : (1u << h.bits) - 1;
  // The common case, samples stored exactly as the destination holds them, is a copy per row.
  bool direct = s_begin == 0 && per_pixel == dest_channels && h.bits == sizeof(T) * 8 &&
                (std::is_same_v<T, float> || !plan.palette);
  for (unsigned k = 0; direct && k < per_pixel; ++k) {
    const Targets t = targets_for(plan, k);
    direct = t.first == k && t.count == 1;
  }
  // Only taken when every sample lands in its own channel at the same index, with nothing to widen
  // or skip.
  if (direct) {
    if (x0 >= image_width) return tavu_shared::kOk;
    // Tiles can reach past the right edge of the image; only the columns inside it are copied.
    const std::size_t copy = std::size_t{std::min(cols, image_width - x0)} * dest_channels * sizeof(T);
    // Likewise, rows below the bottom edge are dropped. Strips are sized to fit, but the last row
    // of tiles may overhang.
    for (std::uint32_t r = 0; r < rows && y0 + r < image_height; ++r) {
      const std::size_t pixel = (std::size_t{y0 + r} * image_width + x0) * dest_channels;
      std::memcpy(dest.data() + pixel, chunk + r * row_bytes, copy);
    }
    return tavu_shared::kOk;
  }
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t y = y0 + r;
    if (y >= image_height) break;
    const std::uint8_t* row = chunk + r * row_bytes;
    for (std::uint32_t c = 0; c < cols; ++c) {
      const std::uint32_t x = x0 + c;
      if (x >= image_width) break;
      const std::size_t pixel = (std::size_t{y} * image_width + x) * dest_channels;
      for (unsigned k = 0; k < per_pixel; ++k) {
        const Targets t = targets_for(plan, s_begin + k);
        if (t.count == 0) continue;
        // The index of sample k of pixel c within this row, counting only the samples this chunk
        // holds.
        const std::uint64_t index = std::uint64_t{c} * per_pixel + k;
        T value{};
        if constexpr (std::is_same_v<T, float>) {
          std::memcpy(&value, row + index * 4, 4);
        } else if (h.bits == 16) {
          std::uint16_t v = 0;
          std::memcpy(&v, row + index * 2, 2);
          value = static_cast<T>(v);
        } else if (h.bits == 8) {
          value = static_cast<T>(row[index]);
        } else {
          // Packed depths are most significant bit first. At 4 bits, index 3 is bit 12, so byte 1
          // with shift 8-4-4=0, the low nibble.
          const std::uint64_t bit = index * h.bits;
          const unsigned shift = 8u - h.bits - static_cast<unsigned>(bit & 7u);
          std::uint32_t v = (row[bit >> 3] >> shift) & mask;
          // A 4-bit 15 becomes 255 and a 7 becomes 119. Palette indices are kept unscaled because
          // they select map entries.
          if (!plan.palette) v = v * 255u / mask;  // widen small grey depths to 8 bits
          value = static_cast<T>(v);
        }
        for (unsigned j = 0; j < t.count; ++j) dest[pixel + t.first + j] = value;
      }
    }
  }
  return tavu_shared::kOk;
}

template <typename T>
Status read_samples(TIFF* tif, const Header& h, const Plan& plan, std::span<T> dest, unsigned dest_channels,
                    const Limits& limits, std::uint64_t already, Messages& messages) {
  // One plane per sample only when the file is separate planar and has more than one sample.
  // Otherwise one chunk holds whole pixels.
  const bool separate = h.planar == PLANARCONFIG_SEPARATE && h.samples > 1;
  const unsigned planes = separate ? h.samples : 1;
  const bool tiled = TIFFIsTiled(tif) != 0;
  // A single buffer is reused for every strip or tile. It is sized for the largest, and the byte
  // count actually decoded is passed on to unpack_chunk.
  const std::uint64_t chunk_bytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (chunk_bytes == 0) return tiff_error(messages, "invalid strip or tile size");
  // `already` is the image's own size, so the limit covers the image and this buffer together.
  TAVU_TRY(check_alloc(limits, already + chunk_bytes));
  std::vector<std::uint8_t> chunk(chunk_bytes);

  const auto read_chunk = [&](std::uint32_t index) -> Result<std::uint64_t> {
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, index, chunk.data(), static_cast<tmsize_t>(chunk.size()))
                               : TIFFReadEncodedStrip(tif, index, chunk.data(), static_cast<tmsize_t>(chunk.size()));
    if (got < 0) return tiff_error(messages, "could not decode the image data");
    return static_cast<std::uint64_t>(got);
  };

  for (unsigned plane = 0; plane < planes; ++plane) {
    const unsigned s_begin = separate ? plane : 0;
    const unsigned s_end = separate ? plane + 1 : h.samples;
    // Planes whose sample is skipped, such as extra samples after alpha, are not decoded at all.
    if (separate && targets_for(plan, plane).count == 0) continue;
    if (tiled) {
      std::uint32_t tile_w = 0;
      std::uint32_t tile_h = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
      if (tile_w == 0 || tile_h == 0) return Error("TIFF error: invalid tile size");
      // If y + tile_h would wrap around, y jumps to the height and the loop ends, instead of
      // restarting at a small y.
      for (std::uint32_t y = 0; y < h.height; y = y + tile_h < y ? h.height : y + tile_h) {
        for (std::uint32_t x = 0; x < h.width; x = x + tile_w < x ? h.width : x + tile_w) {
          TAVU_TRY_ASSIGN(const std::uint64_t got,
                          read_chunk(TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane))));
          TAVU_TRY(unpack_chunk<T>(chunk.data(), got, tile_w, tile_h, x, y, s_begin, s_end, h, plan, dest, h.width,
                                   h.height, dest_channels));
        }
      }
    } else {
      std::uint32_t rows_per_strip = h.height;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
      // A missing or oversized rows-per-strip becomes the whole height, and 0 becomes 1. With 100
      // rows and 32 per strip, strips start at 0, 32, 64 and 96, and the last holds 4 rows.
      rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, h.height);
      for (std::uint32_t y = 0; y < h.height; y += std::min(rows_per_strip, h.height - y)) {
        TAVU_TRY_ASSIGN(const std::uint64_t got,
                        read_chunk(TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane))));
        const std::uint32_t rows = std::min(rows_per_strip, h.height - y);
        TAVU_TRY(unpack_chunk<T>(chunk.data(), got, h.width, rows, 0, y, s_begin, s_end, h, plan, dest, h.width,
                                 h.height, dest_channels));
      }
    }
  }
  return tavu_shared::kOk;
}

template <typename T>
void invert(std::span<T> samples, unsigned channels, unsigned colour, T max) {
  // Assumes the span holds whole pixels; only the first `colour` samples of each pixel are
  // flipped, and alpha is left alone.
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    for (unsigned c = 0; c < colour; ++c) samples[i + c] = static_cast<T>(max - samples[i + c]);
  }
}

template <typename T>
void unpremultiply(std::span<T> samples, unsigned channels, T max) {
  const unsigned a = channels - 1;
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    const T alpha = samples[i + a];
    // Transparent and fully opaque pixels need no division.
    if (alpha == 0 || alpha == max) continue;
    for (unsigned c = 0; c < a; ++c) {
      if constexpr (std::is_same_v<T, float>) {
        samples[i + c] = samples[i + c] / alpha;
      } else {
        // Rounds to nearest and clamps to max. For 8 bits, sample 64 with alpha 128 gives
        // (64*255+64)/128 = 128.
        const std::uint32_t v = (std::uint32_t{samples[i + c]} * max + alpha / 2u) / alpha;
        samples[i + c] = static_cast<T>(std::min<std::uint32_t>(v, max));
      }
    }
  }
}

Result<Image> expand_palette(TIFF* tif, const Header& h, const Image& indices, const Limits& limits,
                             std::uint64_t already, Messages& messages) {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr) {
    return tiff_error(messages, "palette image without a colour map");
  }
  // The map always has 2^bits entries, up to 65536 at 16 bits.
  const std::size_t entries = std::size_t{1} << h.bits;
  // Old writers stored 8-bit values in the 16-bit map; otherwise keep 16 bits unless every entry is an
  // exact 8-bit value scaled by 257.
  bool all_small = true;
  // All three maps are checked together, so one channel cannot pick a different scale from the
  // others.
  bool all_257 = true;
  for (std::size_t i = 0; i < entries; ++i) {
    for (const std::uint16_t v : {red[i], green[i], blue[i]}) {
      all_small = all_small && v < 256;
      all_257 = all_257 && v % 257 == 0;
    }
  }
  // When both tests pass, as with an all-zero map, all_small wins in `entry`, and the values are
  // used without dividing.
  const bool eight = all_small || all_257;
  const PixelLayout layout = eight ? PixelLayout::Rgb8 : PixelLayout::Rgb16;
  TAVU_TRY_ASSIGN(const std::uint64_t bytes, check_limits(limits, h.width, h.height, layout));
  TAVU_TRY(check_alloc(limits, already + bytes));
  TAVU_TRY_ASSIGN(Image image, Image::create(h.width, h.height, layout, limits));
  const auto source = indices.u16();
  const auto entry = [&](const std::uint16_t* map, std::size_t i) -> std::uint16_t {
    // Values under 256 are used as they are; multiples of 257 are divided, so 0xFFFF gives 255 and
    // 0x8080 gives 128. Anything else stays 16-bit.
    return all_small ? map[i] : eight ? static_cast<std::uint16_t>(map[i] / 257) : map[i];
  };
  for (std::size_t p = 0; p < source.size(); ++p) {
    // An index past the map is clamped to its last entry, so bad data never reads beyond it.
    const std::size_t i = std::min<std::size_t>(source[p], entries - 1);
    if (eight) {
      auto out = image.u8();
      out[p * 3] = static_cast<std::uint8_t>(entry(red, i));
      out[p * 3 + 1] = static_cast<std::uint8_t>(entry(green, i));
      out[p * 3 + 2] = static_cast<std::uint8_t>(entry(blue, i));
    } else {
      auto out = image.u16();
      out[p * 3] = entry(red, i);
      out[p * 3 + 1] = entry(green, i);
      out[p * 3 + 2] = entry(blue, i);
    }
  }
  return image;
}

// libtiff's own RGBA conversion covers the photometrics we do not read ourselves. It yields premultiplied
// alpha, which we divide out like an associated-alpha file.
Result<Image> read_via_rgba(TIFF* tif, const Header& h, const Limits& limits, Messages& messages) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) {
    return Error(fmt::format("TIFF error: unsupported image layout: {}", message));
  }
  TAVU_TRY_ASSIGN(const std::uint64_t bytes, check_limits(limits, h.width, h.height, PixelLayout::Rgba8));
  // Covers the packed buffer and the image together, both 4 bytes per pixel. If doubling
  // overflows, the figure saturates at the largest value rather than wrapping.
  TAVU_TRY(check_alloc(limits, tavu_shared::checked_mul<std::uint64_t>(bytes, 2).value_or(UINT64_MAX)));
  std::vector<std::uint32_t> packed(std::size_t{h.width} * h.height);
  // Asks for top-left orientation so that the packed rows match the image's row order, whatever
  // the file's own orientation.
  if (!TIFFReadRGBAImageOriented(tif, h.width, h.height, packed.data(), ORIENTATION_TOPLEFT, 0)) {
    return tiff_error(messages, "could not decode the image data");
  }
  TAVU_TRY_ASSIGN(Image image, Image::create(h.width, h.height, PixelLayout::Rgba8, limits));
  auto out = image.u8();
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const std::uint32_t p = packed[i];
    out[i * 4] = static_cast<std::uint8_t>(TIFFGetR(p));
    out[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    out[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
    out[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  // 255 is the maximum for 8-bit samples.
  unpremultiply<std::uint8_t>(out, 4, 255);
  return image;
}

Result<Image> read_page(TIFF* tif, const Limits& limits, Messages& messages) {
  const Header h = read_header(tif);
  // Checked before the plan, so neither path ever allocates a zero-sized image.
  if (h.width == 0 || h.height == 0) return Error("TIFF error: zero image size");
  const std::optional<Plan> plan = native_plan(h);
  if (!plan) return read_via_rgba(tif, h, limits, messages);

  // `bytes` is the image's size. It is passed on as `already` so later allocations are checked
  // together with the image.
  TAVU_TRY_ASSIGN(const std::uint64_t bytes, check_limits(limits, h.width, h.height, plan->layout));
  TAVU_TRY_ASSIGN(Image image, Image::create(h.width, h.height, plan->layout, limits));
  const unsigned channels = image.channels();
  switch (sample_type(plan->layout)) {
    case SampleType::U8: {
      TAVU_TRY(read_samples<std::uint8_t>(tif, h, *plan, image.u8(), channels, limits, bytes, messages));
      // Grey only: colour is 1 because min-is-white is a grey photometric.
      if (plan->inverted) invert<std::uint8_t>(image.u8(), channels, 1, 255);
      if (plan->associated) unpremultiply<std::uint8_t>(image.u8(), channels, 255);
      break;
    }
    case SampleType::U16: {
      TAVU_TRY(read_samples<std::uint16_t>(tif, h, *plan, image.u16(), channels, limits, bytes, messages));
      // Palettes return here, so the index image is never inverted or unpremultiplied.
      if (plan->palette) return expand_palette(tif, h, image, limits, bytes, messages);
      if (plan->inverted) {
        const auto max = static_cast<std::uint16_t>(h.bits == 16 ? 0xFFFF : 0xFF);
        invert<std::uint16_t>(image.u16(), channels, 1, max);
      }
      if (plan->associated) unpremultiply<std::uint16_t>(image.u16(), channels, 0xFFFF);
      break;
    }
    case SampleType::F32: {
      TAVU_TRY(read_samples<float>(tif, h, *plan, image.f32(), channels, limits, bytes, messages));
      // colour is 3 because float grey was spread over R, G and B.
      if (plan->inverted) invert<float>(image.f32(), channels, 3, 1.0f);
      if (plan->associated) unpremultiply<float>(image.f32(), channels, 1.0f);
      break;
    }
  }
  return image;
}

}  // namespace

Result<ImageInfo> read_info(tavu_shared::ByteView bytes) {
  // "rm" opens for reading; the m turns off libtiff's memory mapping. The map callback declines to
  // map in any case.
  Stream stream{bytes, {}, false, 0};
  Messages messages;
  // Only the header is read, so default limits are used and no caller limits are needed.
  TAVU_TRY_ASSIGN(TiffPtr tif, open(stream, "rm", messages, Limits{}.max_alloc));
  const Header h = read_header(tif.get());
  if (h.width == 0 || h.height == 0) return Error("TIFF error: zero image size");
  return ImageInfo{h.width, h.height};
}

// Only the first page is decoded; the other pages of a multi-page file are ignored.
Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits) {
  Stream stream{bytes, {}, false, 0};
  Messages messages;
  TAVU_TRY_ASSIGN(TiffPtr tif, open(stream, "rm", messages, limits.max_alloc));
  return read_page(tif.get(), limits, messages);
}

Result<tavu_shared::Bytes> write(const Image& image) {
  if (image.width() == 0 || image.height() == 0) return Error("TIFF error: cannot write an empty image");
  Stream stream;
  stream.writing = true;
  Messages messages;
  // No allocation cap applies when writing.
  TAVU_TRY_ASSIGN(TiffPtr tif, open(stream, "w", messages, std::nullopt));

  const PixelLayout layout = image.layout();
  const auto samples = static_cast<std::uint16_t>(image.channels());
  // Every layout is written at its full sample width: 8, 16 or 32 bits.
  const auto bits = static_cast<std::uint16_t>(bytes_per_sample(sample_type(layout)) * 8);
  const bool is_float = sample_type(layout) == SampleType::F32;
  TIFF* t = tif.get();
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width()) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height()) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) &&
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, is_grey(layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (ok && has_alpha(layout)) {
    // Marked unassociated because alpha is written as stored. The reader only divides alpha out
    // when the file says it is associated.
    std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) != 0;
  }
  // The && chain stops at the first failed TIFFSetField. The last libtiff message then says which
  // one.
  if (!ok) return tiff_error(messages, "could not set up the image");

  const std::size_t row_bytes = image.row_samples() * bytes_per_sample(sample_type(layout));
  // Each row is copied into a scratch buffer because TIFFWriteScanline takes a non-const pointer,
  // while the image's samples are const.
  std::vector<std::uint8_t> row(row_bytes);
  const auto* base = std::visit([](const auto& v) { return reinterpret_cast<const std::uint8_t*>(v.data()); },
                                image.samples());
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    std::memcpy(row.data(), base + std::size_t{y} * row_bytes, row_bytes);
    // Scanlines are passed in order from row 0, with an uncompressed contiguous layout.
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return tiff_error(messages, "could not write the image data");
  }
  if (!TIFFFlush(t)) return tiff_error(messages, "could not finish the file");
  // Closing the handle writes what libtiff still holds into stream.output, so the output can only
  // be taken after this.
  tif.reset();
  return std::move(stream.output);
}

}  // namespace raster::tiff
