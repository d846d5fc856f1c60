// The container AVIF and HEIF share (the ISO base media file format): its boxes, and the image items a `meta`
// box describes (where their data lies, their types, properties and references). The codecs read sizes from
// here before their libraries allocate anything; nothing a file states is trusted, and whatever does not fit
// in its box is left out rather than read past.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/types.hpp"

namespace vostrane::isobmff {

using tavu_shared::ByteView;
using tavu_shared::Bytes;

// Big-endian numbers of any width up to 8 bytes; a read past the end fails the cursor and gives 0.
class Cursor {
 public:
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}

  std::uint64_t uint(std::size_t size);
  std::uint32_t u8() { return static_cast<std::uint32_t>(uint(1)); }
  std::uint32_t u16() { return static_cast<std::uint32_t>(uint(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
  void skip(std::uint64_t count);
  ByteView take(std::uint64_t count);
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - at_; }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  ByteView bytes_;
  std::size_t at_ = 0;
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
[[nodiscard]] std::vector<Box> boxes(ByteView range);

// The body of the first box of `type` in `range`.
[[nodiscard]] std::optional<ByteView> child(ByteView range, std::uint32_t type);

// The body of a full box after its version and flags.
[[nodiscard]] ByteView after_version(ByteView body);

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: up to the end of the source
};

struct Location {
  std::uint32_t method = 0;  // 0 the file, 1 the idat box, 2 other items (not followed)
  std::vector<Extent> extents;
};

// An item's references of one type: the reference type and the item they are from.
struct ReferenceKey {
  std::uint32_t type = 0;
  std::uint32_t from = 0;
  friend auto operator<=>(const ReferenceKey&, const ReferenceKey&) = default;
};

// The items of a `meta` box.
struct Items {
  std::optional<std::uint32_t> primary;
  std::map<std::uint32_t, std::uint32_t> types;
  std::map<std::uint32_t, Location> locations;
  std::vector<Box> properties;                                        // property index i is properties[i - 1]
  std::map<std::uint32_t, std::vector<std::uint32_t>> associations;  // item -> property indices
  // The items each item refers to, in order; only an item's first reference of a type counts, as libheif
  // reads them.
  std::map<ReferenceKey, std::vector<std::uint32_t>> references;
  ByteView idat;

  // The body of the first property of `type` associated with `item`.
  [[nodiscard]] std::optional<ByteView> property(std::uint32_t item, std::uint32_t type) const;
  // The size the item's `ispe` property declares.
  [[nodiscard]] std::optional<tavu_shared::types::Size> declared_size(std::uint32_t item) const;
  // The items `from` refers to by its references of `type`.
  [[nodiscard]] std::vector<std::uint32_t> referenced(std::uint32_t from, std::uint32_t type) const;
  // Up to `max_bytes` of an item's data, from the file (`file`, which holds the meta box these items were read
  // from) or from the idat box's data onwards; what lies past the file's end is left out.
  [[nodiscard]] Bytes data(ByteView file, std::uint32_t item, std::size_t max_bytes) const;
};

// The items of the `meta` box whose body is `meta`; none when it lacks the boxes that locate, type and
// describe them (iloc, iinf, iprp with ipco).
[[nodiscard]] std::optional<Items> read_items(ByteView meta);

}  // namespace vostrane::isobmff
