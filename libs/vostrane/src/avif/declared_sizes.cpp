#include "avif/declared_sizes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bit_reader.hpp"
#include "isobmff/items.hpp"

namespace vostrane::avif {

namespace {

using isobmff::after_version;
using isobmff::Box;
using isobmff::boxes;
using isobmff::child;
using isobmff::Cursor;
using isobmff::fourcc;
using tavu_shared::ByteView;
using tavu_shared::Error;

// ---- AV1 -------------------------------------------------------------------------------------------

constexpr unsigned kObuSequenceHeader = 1;
constexpr unsigned kObuFrameHeader = 3;
constexpr unsigned kObuFrame = 6;

// The maximum frame size a sequence header announces; the fields before it are skipped by their sizes.
std::optional<FrameSize> sequence_header_size(ByteView payload) {
  BitReader r(payload);
  r.bits(3);  // profile
  r.bits(1);  // still picture
  if (r.bits(1) != 0) {  // reduced still picture header: one level, nothing else
    r.bits(5);
  } else {
    bool decoder_model_info = false;
    unsigned buffer_delay_bits = 0;
    if (r.bits(1) != 0) {  // timing info
      r.bits(32);
      r.bits(32);
      if (r.bits(1) != 0) r.exp_golomb();  // equal picture interval
      decoder_model_info = r.bits(1) != 0;
      if (decoder_model_info) {
        buffer_delay_bits = r.bits(5) + 1;
        r.bits(32);
        r.bits(10);
      }
    }
    const bool initial_display_delay = r.bits(1) != 0;
    const unsigned operating_points = r.bits(5) + 1;
    for (unsigned i = 0; i < operating_points && r.ok(); ++i) {
      r.bits(12);
      if (r.bits(5) > 7) r.bits(1);  // tier above level 3.3
      if (decoder_model_info && r.bits(1) != 0) r.bits(2 * buffer_delay_bits + 1);
      if (initial_display_delay && r.bits(1) != 0) r.bits(4);
    }
  }
  const unsigned width_bits = r.bits(4) + 1;
  const unsigned height_bits = r.bits(4) + 1;
  const std::uint32_t width = r.bits(width_bits) + 1;
  const std::uint32_t height = r.bits(height_bits) + 1;
  if (!r.ok()) return std::nullopt;
  return FrameSize{width, height};
}

std::uint64_t leb128(Cursor& in) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint32_t byte = in.u8();
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

// ---- items -----------------------------------------------------------------------------------------

// Enough of an item's data to hold its sequence header.
constexpr std::size_t kHeaderWindow = 4096;

// Only a declared size beyond the AV1 frame costs memory: libavif scales the frame up to it. A smaller one
// (an encoder that gives its sequence header a larger maximum than the frames it codes) is left alone.
bool exceeds(FrameSize declared, FrameSize frame) {
  return declared.width > frame.width || declared.height > frame.height;
}

Error size_mismatch(std::string_view what, FrameSize declared, FrameSize frame) {
  return Error(fmt::format("The AVIF declares {}x{} pixels for {}, but its AV1 data is {}x{}", declared.width,
                           declared.height, what, frame.width, frame.height));
}

tavu_shared::Status check_items(ByteView file, ByteView meta) {
  const auto items = isobmff::read_items(meta);
  if (!items) return tavu_shared::kOk;
  for (const auto& [id, type] : items->types) {
    if (type != fourcc("av01") || !items->locations.contains(id)) continue;
    const auto declared = items->declared_size(id);
    if (!declared) continue;
    const auto frame = av1_frame_size(items->data(file, id, kHeaderWindow));
    const FrameSize size{declared->width, declared->height};
    if (frame && exceeds(size, *frame)) {
      return size_mismatch(id == items->primary ? std::string("its image") : fmt::format("image item {}", id), size,
                           *frame);
    }
  }
  return tavu_shared::kOk;
}

// ---- tracks ----------------------------------------------------------------------------------------

// The width and height of a track header, 16.16 fixed point after the times, the matrix and the rest.
std::optional<FrameSize> track_size(ByteView tkhd) {
  Cursor in(tkhd);
  const std::uint32_t version = in.u8();
  in.skip((version == 1 ? 35 : 23) + 52);
  const std::uint32_t width = in.u32();
  const std::uint32_t height = in.u32();
  if (!in.ok()) return std::nullopt;
  return FrameSize{width >> 16, height >> 16};
}

// The first sample of an AV1 track: at the first chunk's offset, of the first sample size.
std::optional<ByteView> first_av1_sample(ByteView file, ByteView stbl) {
  const auto stsd = child(stbl, fourcc("stsd"));
  const auto stsz = child(stbl, fourcc("stsz"));
  if (!stsd || !stsz || stsd->size() < 8) return std::nullopt;
  const auto entries = boxes(stsd->subspan(8));
  if (entries.empty() || entries[0].type != fourcc("av01")) return std::nullopt;

  std::uint64_t offset = 0;
  if (const auto stco = child(stbl, fourcc("stco"))) {
    Cursor in(after_version(*stco));
    offset = in.u32() > 0 ? in.u32() : UINT64_MAX;
    if (!in.ok()) return std::nullopt;
  } else if (const auto co64 = child(stbl, fourcc("co64"))) {
    Cursor in(after_version(*co64));
    offset = in.u32() > 0 ? in.uint(8) : UINT64_MAX;
    if (!in.ok()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  Cursor sizes(after_version(*stsz));
  std::uint64_t size = sizes.u32();
  if (size == 0) size = sizes.u32() > 0 ? sizes.u32() : 0;
  if (!sizes.ok() || offset >= file.size()) return std::nullopt;
  size = std::min<std::uint64_t>({size, file.size() - offset, kHeaderWindow});
  return file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

tavu_shared::Status check_tracks(ByteView file, ByteView moov) {
  unsigned number = 0;
  for (const Box& trak : boxes(moov)) {
    if (trak.type != fourcc("trak")) continue;
    ++number;
    const auto tkhd = child(trak.body, fourcc("tkhd"));
    const auto mdia = child(trak.body, fourcc("mdia"));
    const auto minf = mdia ? child(*mdia, fourcc("minf")) : std::nullopt;
    const auto stbl = minf ? child(*minf, fourcc("stbl")) : std::nullopt;
    if (!tkhd || !stbl) continue;
    const auto declared = track_size(*tkhd);
    const auto sample = first_av1_sample(file, *stbl);
    const auto frame = sample ? av1_frame_size(*sample) : std::nullopt;
    if (declared && frame && exceeds(*declared, *frame)) {
      return size_mismatch(fmt::format("its track {}", number), *declared, *frame);
    }
  }
  return tavu_shared::kOk;
}

}  // namespace

std::optional<FrameSize> av1_frame_size(ByteView obus) {
  Cursor in(obus);
  while (in.remaining() > 0) {
    const std::uint32_t header = in.u8();
    const unsigned type = header >> 3 & 0xF;
    if ((header & 0x04) != 0) in.skip(1);  // extension: temporal and spatial layer
    if ((header & 0x02) == 0) return std::nullopt;  // no size field: not how AVIF stores OBUs
    const ByteView payload = in.take(leb128(in));
    if (!in.ok()) return std::nullopt;
    if (type == kObuSequenceHeader) return sequence_header_size(payload);
    if (type == kObuFrameHeader || type == kObuFrame) return std::nullopt;
  }
  return std::nullopt;
}

tavu_shared::Status check_declared_sizes(ByteView file) {
  for (const Box& box : boxes(file)) {
    if (box.type == fourcc("meta")) TAVU_TRY(check_items(file, box.body));
    if (box.type == fourcc("moov")) TAVU_TRY(check_tracks(file, box.body));
  }
  return tavu_shared::kOk;
}

}  // namespace vostrane::avif
