// EXIF blocks: recognising the three framings decoders meet, and patching the size and orientation tags
// in place. Offsets and counts come from the file, so every position is computed in 64 bits and checked
// against the block before it is touched.
#include "vostrane/exif.hpp"

#include <cstddef>

#include "tavu_shared/byte_order.hpp"

namespace vostrane {
namespace {

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

constexpr std::uint16_t kTagImageWidth = 256;
constexpr std::uint16_t kTagImageLength = 257;
constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagExifIfdPointer = 34665;
constexpr std::uint16_t kTagPixelXDimension = 40962;
constexpr std::uint16_t kTagPixelYDimension = 40963;

constexpr std::size_t kEntrySize = 12;

// "MM" 00 2A or "II" 2A 00 at data[at..at + 4); the caller has checked the length.
bool is_tiff_header(tavu_shared::ByteView data, std::size_t at) {
  const auto b0 = data[at];
  const auto b1 = data[at + 1];
  const auto b2 = data[at + 2];
  const auto b3 = data[at + 3];
  if (b0 != b1) return false;
  if (b0 == 'M') return b2 == 0x00 && b3 == 0x2a;
  if (b0 == 'I') return b2 == 0x2a && b3 == 0x00;
  return false;
}

tavu_shared::Bytes copy_from(tavu_shared::ByteView data, std::size_t start) {
  const auto tail = data.subspan(start);
  return tavu_shared::Bytes(tail.begin(), tail.end());
}

class Endian {
 public:
  explicit Endian(bool big) : big_(big) {}

  [[nodiscard]] std::uint16_t u16(const std::uint8_t* p) const {
    return big_ ? tavu_shared::load_be16(p) : tavu_shared::load_le16(p);
  }
  [[nodiscard]] std::uint32_t u32(const std::uint8_t* p) const {
    return big_ ? tavu_shared::load_be32(p) : tavu_shared::load_le32(p);
  }
  void put16(std::uint8_t* p, std::uint16_t value) const {
    big_ ? tavu_shared::store_be16(p, value) : tavu_shared::store_le16(p, value);
  }
  void put32(std::uint8_t* p, std::uint32_t value) const {
    big_ ? tavu_shared::store_be32(p, value) : tavu_shared::store_le32(p, value);
  }

 private:
  bool big_;
};

// A pixel-size entry takes the new value only where it fits the entry's own type; the type is never changed.
void write_size(std::uint8_t* value_field, std::uint16_t type, std::uint32_t count, std::uint32_t value,
                const Endian& endian) {
  if (count != 1) return;
  if (type == kTypeLong) {
    endian.put32(value_field, value);
  } else if (type == kTypeShort && value <= 0xffff) {
    endian.put16(value_field, static_cast<std::uint16_t>(value));
  }
}

// Calls `visit` with each entry of the IFD at `offset` that lies wholly inside the block, in file order.
template <typename Byte, typename Visit>
void for_each_entry(std::span<Byte> block, std::uint64_t offset, const Endian& endian, Visit&& visit) {
  const std::uint64_t n = block.size();
  if (offset + 2 > n) return;
  const std::uint16_t count = endian.u16(block.data() + offset);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry_start = offset + 2 + kEntrySize * i;
    if (entry_start + kEntrySize > n) break;
    visit(block.data() + entry_start);
  }
}

}  // namespace

std::optional<tavu_shared::Bytes> normalize_exif(tavu_shared::ByteView data) {
  const auto n = data.size();
  if (n < 6) return std::nullopt;
  if (data[0] == 'E' && data[1] == 'x' && data[2] == 'i' && data[3] == 'f' && data[4] == 0 && data[5] == 0) {
    return copy_from(data, 6);
  }
  if (n < 8) return std::nullopt;
  if (is_tiff_header(data, 0)) return copy_from(data, 0);
  if (n < 12) return std::nullopt;
  if (is_tiff_header(data, 4)) return copy_from(data, 4);
  return std::nullopt;
}

std::optional<tavu_shared::Bytes> rewrite_exif(tavu_shared::ByteView data, std::uint32_t width,
                                               std::uint32_t height) {
  auto block = normalize_exif(data);
  if (!block) return std::nullopt;
  // Only the "Exif\0\0" framing can leave a block without a TIFF header; it is passed on untouched.
  if (block->size() < 8 || !is_tiff_header(*block, 0)) return block;
  const bool big_endian = (*block)[0] == 'M';
  const auto ifd0 = Endian(big_endian).u32(block->data() + 4);
  const auto patch = patch_exif_ifd(*block, ifd0, big_endian, width, height, false);
  if (patch.found) (void)patch_exif_ifd(*block, patch.exif_ifd_offset, big_endian, width, height, true);
  return block;
}

raster::Orientation exif_orientation(tavu_shared::ByteView block) {
  constexpr auto kShown = raster::Orientation::Identity;
  if (block.size() < 8 || !is_tiff_header(block, 0)) return kShown;
  const Endian endian(block[0] == 'M');
  std::uint32_t number = 0;
  // Only the standard form, one SHORT: it is the only one browsers follow, and the comparison view shows the
  // original as the browser engine does.
  for_each_entry(block, endian.u32(block.data() + 4), endian, [&](const std::uint8_t* entry) {
    if (endian.u16(entry) == kTagOrientation && endian.u16(entry + 2) == kTypeShort && endian.u32(entry + 4) == 1) {
      number = endian.u16(entry + 8);
    }
  });
  return raster::orientation_from_number(number).value_or(kShown);
}

raster::Orientation exif_orientation(const std::optional<tavu_shared::Bytes>& block) {
  return block ? exif_orientation(tavu_shared::ByteView(*block)) : raster::Orientation::Identity;
}

ExifIfdPatch patch_exif_ifd(std::span<std::uint8_t> block, std::uint32_t offset, bool big_endian,
                            std::uint32_t width, std::uint32_t height, bool exif_ifd_pass) {
  ExifIfdPatch result;
  const Endian endian(big_endian);
  for_each_entry(block, offset, endian, [&](std::uint8_t* entry) {
    const auto tag = endian.u16(entry);
    const auto type = endian.u16(entry + 2);
    const auto value_count = endian.u32(entry + 4);
    std::uint8_t* value = entry + 8;
    if (exif_ifd_pass) {
      if (tag == kTagPixelXDimension) write_size(value, type, value_count, width, endian);
      if (tag == kTagPixelYDimension) write_size(value, type, value_count, height, endian);
      return;
    }
    switch (tag) {
      case kTagImageWidth: write_size(value, type, value_count, width, endian); break;
      case kTagImageLength: write_size(value, type, value_count, height, endian); break;
      case kTagOrientation:
        if (value_count == 1 && type == kTypeShort) endian.put16(value, 1);
        if (value_count == 1 && type == kTypeLong) endian.put32(value, 1);
        break;
      case kTagExifIfdPointer:
        if (value_count == 1 && type == kTypeLong) {
          result.found = true;
          result.exif_ifd_offset = endian.u32(value);
        }
        break;
      default: break;
    }
  });
  return result;
}

}  // namespace vostrane
