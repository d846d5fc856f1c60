// Private helpers shared by the small format readers and writers: a bounds-checked byte cursor whose
// every read either succeeds or yields "unexpected end of file", and little/big-endian appenders for writers.
// Keeping the bounds checks here means no reader indexes the input directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "raster/image.hpp"
#include "tavu_shared/byte_order.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::detail {

// "<Format>: <message>" so every reader's errors say which reader failed.
[[nodiscard]] inline Error format_error(std::string_view format, std::string_view message) {
  std::string text(format);
  text += ": ";
  text += message;
  return Error(std::move(text));
}

class ByteCursor {
 public:
  ByteCursor(tavu_shared::ByteView bytes, std::string_view format) : bytes_(bytes), format_(format) {}

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - pos_; }
  [[nodiscard]] bool at_end() const { return pos_ >= bytes_.size(); }
  [[nodiscard]] tavu_shared::ByteView all() const { return bytes_; }

  [[nodiscard]] Error eof() const { return format_error(format_, "unexpected end of file"); }
  [[nodiscard]] Error error(std::string_view message) const { return format_error(format_, message); }

  Result<tavu_shared::Unit> seek(std::size_t position) {
    if (position > bytes_.size()) return eof();
    pos_ = position;
    return tavu_shared::kOk;
  }
  Result<tavu_shared::Unit> skip(std::size_t count) {
    if (count > remaining()) return eof();
    pos_ += count;
    return tavu_shared::kOk;
  }
  // The next `count` bytes, consumed.
  Result<tavu_shared::ByteView> take(std::size_t count) {
    if (count > remaining()) return eof();
    const auto view = bytes_.subspan(pos_, count);
    pos_ += count;
    return view;
  }
  Result<std::uint8_t> u8() {
    if (at_end()) return eof();
    return bytes_[pos_++];
  }
  // Peeks without consuming; -1 at the end.
  [[nodiscard]] int peek() const { return at_end() ? -1 : bytes_[pos_]; }

  Result<std::uint16_t> u16le() { return read_uint<std::uint16_t, tavu_shared::ByteOrder::Little>(); }
  Result<std::uint32_t> u32le() { return read_uint<std::uint32_t, tavu_shared::ByteOrder::Little>(); }
  Result<std::uint16_t> u16be() { return read_uint<std::uint16_t, tavu_shared::ByteOrder::Big>(); }
  Result<std::uint32_t> u32be() { return read_uint<std::uint32_t, tavu_shared::ByteOrder::Big>(); }
  Result<std::int32_t> i32le() {
    TAVU_TRY_ASSIGN(const std::uint32_t v, u32le());
    return static_cast<std::int32_t>(v);
  }

 private:
  template <typename T, tavu_shared::ByteOrder Order>
  Result<T> read_uint() {
    if (remaining() < sizeof(T)) return eof();
    const T value = tavu_shared::load<T, Order>(bytes_.data() + pos_);
    pos_ += sizeof(T);
    return value;
  }

  tavu_shared::ByteView bytes_;
  std::string_view format_;
  std::size_t pos_ = 0;
};

inline void put_u8(tavu_shared::Bytes& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v & 0xFFu)); }
// The low 16 bits of `v`.
inline void put_u16le(tavu_shared::Bytes& out, unsigned v) { tavu_shared::append_le16(out, static_cast<std::uint16_t>(v)); }
inline void put_u32le(tavu_shared::Bytes& out, std::uint32_t v) { tavu_shared::append_le32(out, v); }
inline void put_u16be(tavu_shared::Bytes& out, unsigned v) { tavu_shared::append_be16(out, static_cast<std::uint16_t>(v)); }
inline void put_text(tavu_shared::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Scales a sample of `max` levels (1..65535) to 8 bits, rounding.
[[nodiscard]] constexpr std::uint8_t scale_to_8(std::uint64_t value, std::uint64_t max) {
  if (max == 0) return 0;
  if (value >= max) return 255;
  return static_cast<std::uint8_t>((value * 255u + max / 2) / max);
}
[[nodiscard]] constexpr std::uint16_t scale_to_16(std::uint64_t value, std::uint64_t max) {
  if (max == 0) return 0;
  if (value >= max) return 65535;
  return static_cast<std::uint16_t>((value * 65535u + max / 2) / max);
}

}  // namespace raster::detail
