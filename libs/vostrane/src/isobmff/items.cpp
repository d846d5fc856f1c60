#include "isobmff/items.hpp"

#include <algorithm>

#include "tavu_shared/checked.hpp"

namespace vostrane::isobmff {

std::uint64_t Cursor::uint(std::size_t size) {
  if (!ok_ || size > remaining()) {
    ok_ = false;
    return 0;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes_[at_ + i];
  at_ += size;
  return value;
}

void Cursor::skip(std::uint64_t count) {
  if (!ok_ || count > remaining()) ok_ = false;
  else at_ += static_cast<std::size_t>(count);
}

ByteView Cursor::take(std::uint64_t count) {
  if (!ok_ || count > remaining()) {
    ok_ = false;
    return {};
  }
  const ByteView taken = bytes_.subspan(at_, static_cast<std::size_t>(count));
  at_ += static_cast<std::size_t>(count);
  return taken;
}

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

ByteView after_version(ByteView body) { return body.size() < 4 ? ByteView{} : body.subspan(4); }

namespace {

std::map<std::uint32_t, Location> item_locations(ByteView iloc) {
  std::map<std::uint32_t, Location> locations;
  Cursor in(iloc);
  const std::uint32_t version = in.u8();
  in.skip(3);
  const std::uint32_t sizes = in.u8();
  const std::uint32_t more_sizes = in.u8();
  // Fields are 4 or 8 bytes wide, or absent. libheif reads a field of any other stated width as absent (and
  // libavif refuses such a file before anything here runs), so it is read as absent here too: the items
  // must be found where libheif finds them.
  const auto field_size = [](std::uint32_t stated) -> std::size_t { return stated == 4 || stated == 8 ? stated : 0; };
  const std::size_t offset_size = field_size(sizes >> 4);
  const std::size_t length_size = field_size(sizes & 0xF);
  const std::size_t base_offset_size = field_size(more_sizes >> 4);
  const std::size_t index_size = version == 1 || version == 2 ? field_size(more_sizes & 0xF) : 0;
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

// Read as libheif reads them: one reference after the other to the end of the iref box, whatever size each
// reference's own box header gives. A reader that followed those sizes would see other references than the
// library that decodes the file.
std::map<ReferenceKey, std::vector<std::uint32_t>> item_references(ByteView iref) {
  std::map<ReferenceKey, std::vector<std::uint32_t>> found;
  if (iref.empty()) return found;
  const std::size_t id_size = iref[0] == 0 ? 2 : 4;
  Cursor in(after_version(iref));
  while (in.ok() && in.remaining() > 0) {
    if (in.u32() == 1) in.skip(8);  // a 64-bit box size
    const std::uint32_t type = in.u32();
    const auto from = static_cast<std::uint32_t>(in.uint(id_size));
    const std::uint32_t count = in.u16();
    if (!in.ok()) break;
    // libheif keeps a reference that the box ends in the middle of, with the id it read past the end as 0
    // (an item that does not exist, which it then asserts on): so is it kept here.
    std::vector<std::uint32_t> to;
    for (std::uint32_t i = 0; i < count; ++i) {
      to.push_back(static_cast<std::uint32_t>(in.uint(id_size)));  // 0 once the box has ended
      if (!in.ok() || in.remaining() == 0) break;
    }
    found.try_emplace(ReferenceKey{type, from}, std::move(to));
  }
  return found;
}

}  // namespace

std::optional<ByteView> Items::property(std::uint32_t item, std::uint32_t type) const {
  const auto associated = associations.find(item);
  if (associated == associations.end()) return std::nullopt;
  for (const std::uint32_t index : associated->second) {
    if (index >= 1 && index <= properties.size() && properties[index - 1].type == type) {
      return properties[index - 1].body;
    }
  }
  return std::nullopt;
}

std::optional<tavu_shared::types::Size> Items::declared_size(std::uint32_t item) const {
  const auto ispe = property(item, fourcc("ispe"));
  if (!ispe) return std::nullopt;
  Cursor in(after_version(*ispe));
  const tavu_shared::types::Size size{in.u32(), in.u32()};
  if (!in.ok()) return std::nullopt;
  return size;
}

std::vector<std::uint32_t> Items::referenced(std::uint32_t from, std::uint32_t type) const {
  const auto found = references.find(ReferenceKey{type, from});
  return found == references.end() ? std::vector<std::uint32_t>{} : found->second;
}

Bytes Items::data(ByteView file, std::uint32_t item, std::size_t max_bytes) const {
  Bytes start;
  const auto location = locations.find(item);
  if (location == locations.end()) return start;
  const std::uint32_t method = location->second.method;
  ByteView source;
  if (method == 0) {
    source = file;
  } else if (method == 1 && idat.data() != nullptr) {
    // libheif reads an idat extent from where the box's data starts up to the end of the file, not of the box:
    // the bytes after it count as the item's, as libheif finds them.
    const auto idat_at = static_cast<std::size_t>(idat.data() - file.data());
    if (idat.data() >= file.data() && idat_at <= file.size()) source = file.subspan(idat_at);
  }
  for (const Extent& extent : location->second.extents) {
    if (extent.offset >= source.size() || start.size() >= max_bytes) break;
    const std::uint64_t available = source.size() - extent.offset;
    const std::uint64_t length = extent.length == 0 ? available : std::min(extent.length, available);
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, max_bytes - start.size()));
    const auto from = source.begin() + static_cast<std::ptrdiff_t>(extent.offset);
    start.insert(start.end(), from, from + static_cast<std::ptrdiff_t>(taken));
  }
  return start;
}

std::optional<Items> read_items(ByteView meta) {
  const ByteView body = after_version(meta);
  const auto iloc = child(body, fourcc("iloc"));
  const auto iinf = child(body, fourcc("iinf"));
  const auto iprp = child(body, fourcc("iprp"));
  if (!iloc || !iinf || !iprp) return std::nullopt;
  const auto ipco = child(*iprp, fourcc("ipco"));
  if (!ipco) return std::nullopt;

  Items items;
  if (const auto pitm = child(body, fourcc("pitm"))) {
    Cursor in(*pitm);
    const std::uint32_t version = in.u8();
    in.skip(3);
    const std::uint32_t id = version == 0 ? in.u16() : in.u32();
    if (in.ok()) items.primary = id;
  }
  items.types = item_types(*iinf);
  items.locations = item_locations(*iloc);
  items.properties = boxes(*ipco);
  items.associations = item_properties(*iprp);
  items.references = item_references(child(body, fourcc("iref")).value_or(ByteView{}));
  items.idat = child(body, fourcc("idat")).value_or(ByteView{});
  return items;
}

}  // namespace vostrane::isobmff
