#include "avif/declared_sizes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tavu_shared/checked.hpp"

namespace vostrane::avif {

namespace {

using tavu_shared::ByteView;
using tavu_shared::Bytes;
using tavu_shared::Error;

// Big-endian numbers of any width up to 8 bytes; a read past the end fails the cursor and gives 0.
class Cursor {
 public:
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}

  std::uint64_t uint(std::size_t size) {
    if (!ok_ || size > remaining()) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes_[at_ + i];
    at_ += size;
    return value;
  }
  std::uint32_t u8() { return static_cast<std::uint32_t>(uint(1)); }
  std::uint32_t u16() { return static_cast<std::uint32_t>(uint(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
  void skip(std::uint64_t count) {
    if (!ok_ || count > remaining()) ok_ = false;
    else at_ += static_cast<std::size_t>(count);
  }
  ByteView take(std::uint64_t count) {
    if (!ok_ || count > remaining()) {
      ok_ = false;
      return {};
    }
    const ByteView taken = bytes_.subspan(at_, static_cast<std::size_t>(count));
    at_ += static_cast<std::size_t>(count);
    return taken;
  }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - at_; }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  ByteView bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The bits of an AV1 header, most significant first; a read past the end fails the reader.
class BitReader {
 public:
  explicit BitReader(ByteView bytes) : bytes_(bytes) {}

  std::uint32_t bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (bit_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | (static_cast<std::uint32_t>(bytes_[bit_ / 8]) >> (7 - bit_ % 8) & 1u);
      ++bit_;
    }
    return value;
  }
  void uvlc() {
    unsigned leading_zeros = 0;
    while (ok_ && bits(1) == 0) {
      if (++leading_zeros >= 32) ok_ = false;
    }
    bits(leading_zeros);
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  ByteView bytes_;
  std::size_t bit_ = 0;
  bool ok_ = true;
};

constexpr std::uint32_t fourcc(const char (&name)[5]) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(name[i]);
  return value;
}

struct Box {
  std::uint32_t type = 0;
  ByteView body;
};

// The boxes of `range` in order, up to the first whose size does not fit.
std::vector<Box> boxes(ByteView range) {
  std::vector<Box> found;
  while (range.size() >= 8) {
    Cursor header(range);
    std::uint64_t size = header.u32();
    const std::uint32_t type = header.u32();
    std::size_t header_size = 8;
    if (size == 1) {
      size = header.uint(8);
      header_size = 16;
    } else if (size == 0) {
      size = range.size();
    }
    if (!header.ok() || size < header_size || size > range.size()) break;
    found.push_back({type, range.subspan(header_size, static_cast<std::size_t>(size - header_size))});
    range = range.subspan(static_cast<std::size_t>(size));
  }
  return found;
}

std::optional<ByteView> child(ByteView range, std::uint32_t type) {
  for (const Box& box : boxes(range)) {
    if (box.type == type) return box.body;
  }
  return std::nullopt;
}

// The body of a full box after its version and flags.
ByteView after_version(ByteView body) { return body.size() < 4 ? ByteView{} : body.subspan(4); }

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
      if (r.bits(1) != 0) r.uvlc();  // equal picture interval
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

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: up to the end of the source
};

struct Location {
  std::uint32_t method = 0;  // 0 the file, 1 the idat box, 2 other items (not followed)
  std::vector<Extent> extents;
};

std::map<std::uint32_t, Location> item_locations(ByteView iloc) {
  std::map<std::uint32_t, Location> locations;
  Cursor in(iloc);
  const std::uint32_t version = in.u8();
  in.skip(3);
  const std::uint32_t sizes = in.u8();
  const std::uint32_t more_sizes = in.u8();
  const std::size_t offset_size = sizes >> 4;
  const std::size_t length_size = sizes & 0xF;
  const std::size_t base_offset_size = more_sizes >> 4;
  const std::size_t index_size = version == 1 || version == 2 ? more_sizes & 0xF : 0;
  const std::uint32_t count = version < 2 ? in.u16() : in.u32();
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    const std::uint32_t id = version < 2 ? in.u16() : in.u32();
    Location location;
    if (version == 1 || version == 2) location.method = in.u16() & 0xF;
    in.skip(2);  // data reference index
    const std::uint64_t base = in.uint(base_offset_size);
    std::uint32_t extents = in.u16();
    // Extents of no bytes at all are all the same one: reading it once is enough.
    if (offset_size + length_size + index_size == 0) extents = std::min<std::uint32_t>(extents, 1);
    for (std::uint32_t e = 0; e < extents && in.ok(); ++e) {
      in.skip(index_size);
      const std::uint64_t offset = in.uint(offset_size);
      const std::uint64_t length = in.uint(length_size);
      const auto start = tavu_shared::checked_add(base, offset);
      location.extents.push_back({start.value_or(UINT64_MAX), length});
    }
    if (in.ok()) locations.emplace(id, std::move(location));
  }
  return locations;
}

std::map<std::uint32_t, std::uint32_t> item_types(ByteView iinf) {
  std::map<std::uint32_t, std::uint32_t> types;
  if (iinf.size() < 4) return types;
  const std::size_t count_size = iinf[0] == 0 ? 2 : 4;
  for (const Box& box : boxes(after_version(iinf).subspan(std::min(count_size, iinf.size() - 4)))) {
    if (box.type != fourcc("infe")) continue;
    Cursor in(box.body);
    const std::uint32_t version = in.u8();
    if (version < 2) continue;  // no item type before version 2
    in.skip(3);
    const std::uint32_t id = version == 2 ? in.u16() : in.u32();
    in.skip(2);  // protection index
    const std::uint32_t type = in.u32();
    if (in.ok()) types.emplace(id, type);
  }
  return types;
}

// The `ispe` sizes among the item properties, by their 1-based index.
std::map<std::uint32_t, FrameSize> extents_properties(ByteView ipco) {
  std::map<std::uint32_t, FrameSize> found;
  std::uint32_t index = 0;
  for (const Box& box : boxes(ipco)) {
    ++index;
    if (box.type != fourcc("ispe")) continue;
    Cursor in(after_version(box.body));
    const FrameSize size{in.u32(), in.u32()};
    if (in.ok()) found.emplace(index, size);
  }
  return found;
}

// The property indices each item is associated with, from every `ipma` box.
std::map<std::uint32_t, std::vector<std::uint32_t>> item_properties(ByteView iprp) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> found;
  for (const Box& box : boxes(iprp)) {
    if (box.type != fourcc("ipma")) continue;
    Cursor in(box.body);
    const std::uint32_t version = in.u8();
    const bool wide_indices = (in.uint(3) & 1) != 0;
    const std::uint32_t entries = in.u32();
    for (std::uint32_t i = 0; i < entries && in.ok(); ++i) {
      const std::uint32_t id = version < 1 ? in.u16() : in.u32();
      const std::uint32_t count = in.u8();
      auto& indices = found[id];
      for (std::uint32_t a = 0; a < count && in.ok(); ++a) {
        indices.push_back(wide_indices ? in.u16() & 0x7FFFu : in.u8() & 0x7Fu);
      }
    }
  }
  return found;
}

// Enough of an item's data to hold its sequence header.
constexpr std::size_t kHeaderWindow = 4096;

Bytes item_data_start(ByteView file, ByteView idat, const Location& location) {
  const ByteView source = location.method == 0 ? file : location.method == 1 ? idat : ByteView{};
  Bytes start;
  for (const Extent& extent : location.extents) {
    if (extent.offset >= source.size() || start.size() >= kHeaderWindow) break;
    const std::uint64_t available = source.size() - extent.offset;
    const std::uint64_t length = extent.length == 0 ? available : std::min(extent.length, available);
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeaderWindow - start.size()));
    const auto from = source.begin() + static_cast<std::ptrdiff_t>(extent.offset);
    start.insert(start.end(), from, from + static_cast<std::ptrdiff_t>(taken));
  }
  return start;
}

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
  const ByteView body = after_version(meta);
  const auto iloc = child(body, fourcc("iloc"));
  const auto iinf = child(body, fourcc("iinf"));
  const auto iprp = child(body, fourcc("iprp"));
  if (!iloc || !iinf || !iprp) return tavu_shared::kOk;
  const auto ipco = child(*iprp, fourcc("ipco"));
  if (!ipco) return tavu_shared::kOk;
  const ByteView idat = child(body, fourcc("idat")).value_or(ByteView{});
  std::optional<std::uint32_t> primary;
  if (const auto pitm = child(body, fourcc("pitm"))) {
    Cursor in(*pitm);
    const std::uint32_t version = in.u8();
    in.skip(3);
    const std::uint32_t id = version == 0 ? in.u16() : in.u32();
    if (in.ok()) primary = id;
  }

  const auto locations = item_locations(*iloc);
  const auto spatial_extents = extents_properties(*ipco);
  const auto types = item_types(*iinf);
  for (const auto& [id, properties] : item_properties(*iprp)) {
    if (auto type = types.find(id); type == types.end() || type->second != fourcc("av01")) continue;
    const auto declared = std::find_if(properties.begin(), properties.end(),
                                       [&](std::uint32_t index) { return spatial_extents.contains(index); });
    const auto location = locations.find(id);
    if (declared == properties.end() || location == locations.end()) continue;
    const auto frame = av1_frame_size(item_data_start(file, idat, location->second));
    const FrameSize size = spatial_extents.at(*declared);
    if (frame && exceeds(size, *frame)) {
      return size_mismatch(id == primary ? std::string("its image") : fmt::format("image item {}", id), size, *frame);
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
