// The optimiser's entry point: read, reduce, evaluate, rebuild the file around the new image data, and
// check that the result decodes to the same pixels before handing it back.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "deflate.hpp"
#include "evaluate.hpp"
#include "png_format.hpp"
#include "pngopt/pngopt.hpp"
#include "reductions.hpp"
#include "worker_pool.hpp"
#include "tavu_shared/byte_order.hpp"

namespace pngopt {
namespace detail {
namespace {

// Split points for the image data; readers accept any split, and one chunk is the smallest.
constexpr std::size_t kMaxIdat = kMaxChunkLength;
constexpr std::size_t kMaxFdat = kMaxChunkLength - 4;
// Image data up to this size (unfiltered, with a filter byte a row) is optimised on the caller's thread alone.
constexpr std::size_t kSingleThreadImage = 16 * 1024;

// A still image, decoded: its rows and the same as 16-bit RGBA, which the reductions analyse.
struct Decoded {
  PngFile file;
  std::vector<RawImage> images;                    // the IDAT image
  std::vector<std::vector<std::uint16_t>> pixels;  // the same, as 16-bit RGBA
};

Result<Decoded> decode_file(PngFile file, std::optional<std::uint64_t> max_bytes) {
  Decoded d;
  d.file = std::move(file);
  const Decompressor decompressor = make_decompressor();
  if (!decompressor) return Error("out of memory for the decompressor");
  TAVU_TRY_ASSIGN(const std::vector<Stream> streams, collect_streams(d.file));
  const Header& h = d.file.header;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const Header shape{streams[i].width, streams[i].height, h.bit_depth, h.colour_type, h.interlace};
    auto image = decode_stream(streams[i].zlib_data, shape, max_bytes, decompressor.get());
    if (!image) return std::move(image).error().context(i == 0 ? "IDAT" : "frame " + std::to_string(i));
    TAVU_TRY_ASSIGN(auto pixels, to_rgba16(*image, d.file.colours));
    d.images.push_back(std::move(*image));
    d.pixels.push_back(std::move(pixels));
  }
  return d;
}

// Whether `zlib` inflates to `image`'s rows, filtered as a non-interlaced stream. The rows are unfiltered in
// place, in the inflated buffer, rather than into another copy of the frame.
bool decodes_to(ByteView zlib, const RawImage& image) {
  const Decompressor decompressor = make_decompressor();
  if (!decompressor) return false;
  const std::size_t stride = image.stride;
  Bytes filtered((stride + 1) * image.height);
  std::size_t produced = 0;
  if (libdeflate_zlib_decompress(decompressor.get(), zlib.data(), zlib.size(), filtered.data(), filtered.size(),
                                 &produced) != LIBDEFLATE_SUCCESS ||
      produced != filtered.size()) {
    return false;
  }
  const Bytes zero(stride, 0);
  const std::uint8_t* previous = zero.data();
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = filtered.data() + y * (stride + 1);
    if (row[0] > 4) return false;
    unfilter_row(row[0], row + 1, previous, stride, image.filter_step());
    if (std::memcmp(row + 1, image.rows.data() + y * stride, stride) != 0) return false;
    previous = row + 1;
  }
  return true;
}

// The smallest stream for one frame, checked to decode to the frame's rows.
Result<Bytes> compress_frame(const RawImage& image, const Options& options) {
  WorkerPool this_thread(1);
  TAVU_TRY_ASSIGN(Best best, evaluate({Entry{&image, 0}}, options.filters, options.deflate_level, this_thread, Widths{}));
  if (!decodes_to(best.zlib, image)) return Error("an optimised frame does not decode to its pixels");
  return std::move(best.zlib);
}

void append_split(Bytes& out, std::uint32_t type, ByteView data, std::size_t max) {
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(max, data.size() - pos);
    append_chunk(out, type, data.subspan(pos, n));
    pos += n;
  } while (pos < data.size());
}

Bytes trns_data(const Colours& colours, std::uint8_t colour_type, std::uint8_t depth) {
  Bytes d;
  if (colour_type == kPalette) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < colours.palette.size(); ++i)
      if (colours.palette[i][3] != 255) last = i + 1;
    for (std::size_t i = 0; i < last; ++i) d.push_back(colours.palette[i][3]);
  } else if (colours.key && (colour_type == kGrey || colour_type == kRgb)) {
    const unsigned n = colour_type == kGrey ? 1 : 3;
    const unsigned max = depth == 16 ? 0xffffU : (1U << depth) - 1U;
    for (unsigned c = 0; c < n; ++c) {
      // A key beyond the depth's range matches no pixel, so it is no key at all.
      if ((*colours.key)[c] > max) return {};
      d.push_back(static_cast<std::uint8_t>((*colours.key)[c] >> 8));
      d.push_back(static_cast<std::uint8_t>((*colours.key)[c]));
    }
  }
  return d;
}

bool depends_on_format(std::uint32_t type) {
  return type == tag("bKGD") || type == tag("hIST") || type == tag("sBIT");
}

Bytes rebuild_still(const PngFile& file, const Candidate& best, ByteView zlib) {
  Header header = file.header;
  header.colour_type = best.image.colour_type;
  header.bit_depth = best.image.bit_depth;
  header.interlace = 0;
  const bool same_format = header.colour_type == file.header.colour_type &&
                           header.bit_depth == file.header.bit_depth &&
                           (header.colour_type != kPalette || best.colours.palette == file.colours.palette);
  const auto& chunks = file.chunks;
  std::size_t insert_at = chunks.size();
  for (std::size_t i = 0; i < chunks.size() && insert_at == chunks.size(); ++i)
    if (chunks[i].type == tag("PLTE")) insert_at = i;
  for (std::size_t i = 0; i < chunks.size() && insert_at == chunks.size(); ++i) {
    const std::uint32_t t = chunks[i].type;
    if (t == tag("tRNS") || t == tag("bKGD") || t == tag("hIST") || t == tag("IDAT")) insert_at = i;
  }

  Bytes out(kSignature.begin(), kSignature.end());
  append_chunk(out, tag("IHDR"), pngcontainer::ihdr_data(header));
  bool idat_written = false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    if (i == insert_at) {
      if (header.colour_type == kPalette) {
        Bytes plte;
        for (const auto& e : best.colours.palette) plte.insert(plte.end(), e.begin(), e.begin() + 3);
        append_chunk(out, tag("PLTE"), plte);
      } else if (header.colour_type == kRgb || header.colour_type == kRgba) {
        // A truecolour file's suggested palette still suits truecolour output.
        for (const Chunk& p : chunks)
          if (p.type == tag("PLTE") && file.header.colour_type != kPalette) out.insert(out.end(), p.raw.begin(), p.raw.end());
      }
      const Bytes trns = trns_data(best.colours, header.colour_type, header.bit_depth);
      if (!trns.empty()) append_chunk(out, tag("tRNS"), trns);
    }
    if (c.type == tag("IHDR") || c.type == tag("IEND") || c.type == tag("PLTE") || c.type == tag("tRNS")) continue;
    if (c.type == tag("IDAT")) {
      if (!idat_written) append_split(out, tag("IDAT"), zlib, kMaxIdat);
      idat_written = true;
      continue;
    }
    // Background, histogram and significant bits are written in terms of the colour type, bit depth and
    // palette; rather than translate them into a new format they are dropped (all three are optional).
    if (!same_format && depends_on_format(c.type)) continue;
    out.insert(out.end(), c.raw.begin(), c.raw.end());
  }
  append_chunk(out, tag("IEND"), {});
  return out;
}

// Animations keep their colour type and bit depth; every frame's data is refiltered and recompressed,
// written non-interlaced, one IDAT or fdAT chunk per frame, and the sequence numbers counted afresh.
Bytes rebuild_animation(const PngFile& file, const std::vector<Bytes>& zlib) {
  Header header = file.header;
  header.interlace = 0;
  Bytes out(kSignature.begin(), kSignature.end());
  append_chunk(out, tag("IHDR"), pngcontainer::ihdr_data(header));
  std::uint32_t sequence = 0;
  std::size_t next_frame = 1;
  bool idat_written = false;
  bool in_frame = false;
  for (const Chunk& c : file.chunks) {
    if (c.type == tag("IHDR") || c.type == tag("IEND")) continue;
    if (c.type == tag("IDAT")) {
      if (!idat_written) append_split(out, tag("IDAT"), zlib[0], kMaxIdat);
      idat_written = true;
    } else if (c.type == tag("fcTL")) {
      Bytes data(c.data.begin(), c.data.end());
      tavu_shared::store_be32(data.data(), sequence++);
      append_chunk(out, tag("fcTL"), data);
      in_frame = false;
    } else if (c.type == tag("fdAT")) {
      if (in_frame) continue;
      in_frame = true;
      const Bytes& stream = zlib[next_frame++];
      std::size_t pos = 0;
      do {
        const std::size_t n = std::min(kMaxFdat, stream.size() - pos);
        Bytes data;
        tavu_shared::append_be32(data, sequence++);
        data.insert(data.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos),
                    stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
        append_chunk(out, tag("fdAT"), data);
        pos += n;
      } while (pos < stream.size());
    } else {
      out.insert(out.end(), c.raw.begin(), c.raw.end());
    }
  }
  append_chunk(out, tag("IEND"), {});
  return out;
}

Result<Bytes> optimise_still(const Decoded& in, const Options& options, WorkerPool& pool, Widths widths) {
  std::vector<Candidate> candidates;
  candidates.push_back(Candidate{in.images[0], in.file.colours});
  // A large image that fits a palette gains nothing from trials of a wider form (three or four bytes a pixel
  // against one), which would cost more than all the palette trials together; such a form is not even
  // encoded, since packing the pixels into it takes about as long as a palette trial.
  const bool large = in.images[0].rows.size() + in.images[0].height > kSmallImage;
  bool palette_fits = in.images[0].colour_type == kPalette;
  if (options.reductions) {
    const Analysis analysis = analyse(in.pixels[0], in.file.header.width, in.file.header.height);
    std::vector<Target> targets{reduce_truecolour(analysis)};
    for (const auto order : {PaletteOrder::Frequency, PaletteOrder::Luma})
      if (auto t = to_palette(analysis, order); t && std::find(targets.begin(), targets.end(), *t) == targets.end())
        targets.push_back(std::move(*t));
    palette_fits = palette_fits || std::any_of(targets.begin(), targets.end(),
                                               [](const Target& t) { return t.colour_type == kPalette; });
    for (const Target& t : targets) {
      if (large && palette_fits && channel_count(t.colour_type) * t.bit_depth > 8) continue;
      Candidate c = encode(in.pixels[0], analysis, t);
      const RawImage& o = candidates[0].image;
      const bool same = c.image.colour_type == o.colour_type && c.image.bit_depth == o.bit_depth &&
                        c.image.rows == o.rows && c.colours.key == candidates[0].colours.key &&
                        c.colours.palette == candidates[0].colours.palette;
      if (!same) candidates.push_back(std::move(c));
    }
  }
  if (large && palette_fits)
    std::erase_if(candidates, [](const Candidate& c) { return c.image.bits_per_pixel() > 8; });
  std::vector<Entry> entries;
  for (const Candidate& c : candidates) {
    const std::size_t palette = c.image.colour_type == kPalette ? 12 + 3 * c.colours.palette.size() : 0;
    const std::size_t trns = trns_data(c.colours, c.image.colour_type, c.image.bit_depth).size();
    entries.push_back(Entry{&c.image, palette + (trns > 0 ? 12 + trns : 0)});
  }
  TAVU_TRY_ASSIGN(const Best best, evaluate(entries, options.filters, options.deflate_level, pool, widths));
  return rebuild_still(in.file, candidates[best.candidate], best.zlib);
}

// Each frame is decoded only when a thread takes it up and its copy of the compressed data is dropped then,
// so the optimiser holds a frame a thread beside the input and the new streams.
Result<Bytes> optimise_animation(const PngFile& file, const Options& options, std::vector<Bytes>& zlib) {
  TAVU_TRY_ASSIGN(std::vector<Stream> streams, collect_streams(file));
  const Header& h = file.header;
  const auto decode = [&](std::size_t i) -> Result<FrameRows> {
    const Decompressor decompressor = make_decompressor();
    if (!decompressor) return Error("out of memory for the decompressor");
    const Header shape{streams[i].width, streams[i].height, h.bit_depth, h.colour_type, h.interlace};
    auto image = decode_stream(streams[i].zlib_data, shape, options.max_decompressed_bytes, decompressor.get());
    Bytes().swap(streams[i].zlib_data);
    if (!image) return std::move(image).error().context(i == 0 ? "IDAT" : "frame " + std::to_string(i));
    return FrameRows{image->width, image->height, std::move(image->rows)};
  };
  TAVU_TRY_ASSIGN(zlib, compress_frames(streams.size(), h.colour_type, h.bit_depth, decode, options));
  return rebuild_animation(file, zlib);
}

// An animation keeps its header, and each of its frames was checked as it was compressed: what is left to
// check is that the rebuilt file carries exactly those streams.
bool same_streams(const PngFile& in, ByteView out, const std::vector<Bytes>& zlib) {
  const auto file = parse_png(out);
  if (!file || !(file->header == Header{in.header.width, in.header.height, in.header.bit_depth,
                                        in.header.colour_type, 0})) {
    return false;
  }
  const auto streams = collect_streams(*file);
  if (!streams || streams->size() != zlib.size()) return false;
  for (std::size_t i = 0; i < zlib.size(); ++i)
    if ((*streams)[i].zlib_data != zlib[i]) return false;
  return true;
}

// The output is compared a block of rows at a time rather than as a second 16-bit copy of every image, which
// is the largest buffer of a call (eight bytes a pixel) and would be cleared and faulted in just to be read once.
bool same_pixels(const Decoded& in, ByteView out, const Options& options) {
  constexpr std::size_t kCompareBlock = 64 * 1024;  // samples
  const auto file = parse_png(out);
  if (!file || file->header.width != in.file.header.width || file->header.height != in.file.header.height) return false;
  const auto streams = collect_streams(*file);
  const Decompressor decompressor = make_decompressor();
  if (!streams || streams->size() != in.pixels.size() || !decompressor) return false;
  const Header& h = file->header;
  std::vector<std::uint16_t> block;
  for (std::size_t i = 0; i < streams->size(); ++i) {
    const Stream& s = (*streams)[i];
    const Header shape{s.width, s.height, h.bit_depth, h.colour_type, h.interlace};
    const auto image = decode_stream(s.zlib_data, shape, options.max_decompressed_bytes, decompressor.get());
    const std::size_t row = std::size_t{s.width} * 4;
    if (!image || in.pixels[i].size() != row * s.height) return false;
    const auto rows = static_cast<std::uint32_t>(std::max<std::size_t>(1, kCompareBlock / std::max<std::size_t>(1, row)));
    for (std::uint32_t y = 0, end = 0; y < s.height; y = end) {
      end = y + std::min(rows, s.height - y);
      block.resize((end - y) * row);
      if (!to_rgba16_rows(*image, file->colours, y, end, block.data()).ok()) return false;
      if (!std::equal(block.begin(), block.end(), in.pixels[i].begin() + static_cast<std::ptrdiff_t>(y * row))) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace detail

const char* filter_strategy_name(FilterStrategy strategy) {
  switch (strategy) {
    case FilterStrategy::None: return "none";
    case FilterStrategy::Sub: return "sub";
    case FilterStrategy::Up: return "up";
    case FilterStrategy::Average: return "average";
    case FilterStrategy::Paeth: return "paeth";
    case FilterStrategy::MinSum: return "minsum";
    case FilterStrategy::Entropy: return "entropy";
    case FilterStrategy::Bigrams: return "bigrams";
    case FilterStrategy::BigramEntropy: return "bigram-entropy";
    case FilterStrategy::BruteForce: return "brute";
  }
  return "?";
}

namespace {

tavu_shared::Result<tavu_shared::Bytes> optimize_checked(tavu_shared::ByteView png, const Options& options) {
  using namespace detail;
  TAVU_TRY_ASSIGN(PngFile file, parse_png(png));
  Bytes out;
  if (file.animated) {
    std::vector<Bytes> zlib;
    TAVU_TRY_ASSIGN(out, optimise_animation(file, options, zlib));
    // Never larger, never different: otherwise the input stands.
    if (out.size() >= png.size() || !same_streams(file, out, zlib)) return Bytes(png.begin(), png.end());
    return out;
  }
  TAVU_TRY_ASSIGN(const Decoded in, decode_file(std::move(file), options.max_decompressed_bytes));
  // Threads cost more than they save on tiny images: each would make compressors of its own for every level.
  const bool tiny = in.images[0].rows.size() + in.images[0].height <= kSingleThreadImage;
  const Widths widths{tiny ? 1 : thread_count(options.parallel_trials), tiny ? 0 : options.final_round_memory};
  WorkerPool pool(widths.final_round_memory > 0 ? std::max(widths.trials, thread_count(0)) : widths.trials);
  TAVU_TRY_ASSIGN(out, optimise_still(in, options, pool, widths));
  if (out.size() >= png.size() || !same_pixels(in, out, options)) return Bytes(png.begin(), png.end());
  return out;
}

}  // namespace

tavu_shared::Result<std::vector<tavu_shared::Bytes>> compress_frames(
    std::size_t count, std::uint8_t colour_type, std::uint8_t bit_depth,
    const std::function<tavu_shared::Result<FrameRows>(std::size_t)>& frame, const Options& options) {
  using namespace detail;
  try {
    const unsigned trials = thread_count(options.parallel_trials);
    std::vector<std::optional<Result<Bytes>>> results(count);
    WorkerPool pool(trials);
    pool.run(count, [&](std::size_t i, unsigned) {
      results[i] = [&]() -> Result<Bytes> {
        TAVU_TRY_ASSIGN(FrameRows rows, frame(i));
        RawImage image{rows.width, rows.height, bit_depth, colour_type, 0, std::move(rows.rows)};
        TAVU_TRY_ASSIGN(image.stride, row_bytes(image.width, image.bits_per_pixel()));
        if (image.stride == 0 || image.rows.size() != image.stride * image.height)
          return Error("frame " + std::to_string(i) + " holds " + std::to_string(image.rows.size()) +
                       " bytes, not the rows of a " + std::to_string(image.width) + "x" +
                       std::to_string(image.height) + " frame");
        return compress_frame(image, options);
      }();
    }, trials);
    std::vector<Bytes> streams;
    streams.reserve(count);
    for (auto& result : results) {
      if (!result->ok()) return std::move(*result).error();
      streams.push_back(std::move(result->value()));
    }
    return streams;
  } catch (const std::bad_alloc&) {
    return tavu_shared::Error("out of memory while optimising the PNG");
  }
}

tavu_shared::Result<tavu_shared::Bytes> optimize_png(tavu_shared::ByteView png, const Options& options) {
  // Image size is bounded only by what the data can hold, so a huge image may not fit in memory.
  try {
    return optimize_checked(png, options);
  } catch (const std::bad_alloc&) {
    return tavu_shared::Error("out of memory while optimising the PNG");
  }
}

}  // namespace pngopt
