// Fixed-width integers in a byte order of their own: the containers we read and write (PNG, QOI, EXIF, RIFF,
// BMP) store numbers big- or little-endian whatever the machine's order is.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "tavu_shared/bytes.hpp"

namespace tavu_shared {

enum class ByteOrder : std::uint8_t { Big, Little };

// The shift that brings byte `index` of a stored T into place.
template <std::unsigned_integral T, ByteOrder Order>
constexpr unsigned byte_shift(std::size_t index) {
  return static_cast<unsigned>(8 * (Order == ByteOrder::Big ? sizeof(T) - 1 - index : index));
}

template <std::unsigned_integral T, ByteOrder Order>
[[nodiscard]] constexpr T load(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | T{p[i]} << byte_shift<T, Order>(i));
  return value;
}

template <std::unsigned_integral T, ByteOrder Order>
constexpr void store(std::uint8_t* p, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(value >> byte_shift<T, Order>(i));
}

template <std::unsigned_integral T, ByteOrder Order>
void append(Bytes& out, T value) {
  out.resize(out.size() + sizeof(T));
  store<T, Order>(out.data() + out.size() - sizeof(T), value);
}

inline constexpr auto load_be16 = load<std::uint16_t, ByteOrder::Big>;
inline constexpr auto load_be32 = load<std::uint32_t, ByteOrder::Big>;
inline constexpr auto load_le16 = load<std::uint16_t, ByteOrder::Little>;
inline constexpr auto load_le32 = load<std::uint32_t, ByteOrder::Little>;
inline constexpr auto store_be16 = store<std::uint16_t, ByteOrder::Big>;
inline constexpr auto store_be32 = store<std::uint32_t, ByteOrder::Big>;
inline constexpr auto store_le16 = store<std::uint16_t, ByteOrder::Little>;
inline constexpr auto store_le32 = store<std::uint32_t, ByteOrder::Little>;
inline constexpr auto append_be16 = append<std::uint16_t, ByteOrder::Big>;
inline constexpr auto append_be32 = append<std::uint32_t, ByteOrder::Big>;
inline constexpr auto append_le16 = append<std::uint16_t, ByteOrder::Little>;
inline constexpr auto append_le32 = append<std::uint32_t, ByteOrder::Little>;

}  // namespace tavu_shared
