// Fixed-width integers in a byte order of their own: the containers we read and write (PNG, QOI, EXIF, RIFF,
// BMP) store numbers big- or little-endian whatever the machine's order is.
#pragma once

#include <cstdint>

#include "tavu_shared/bytes.hpp"

namespace tavu_shared {

[[nodiscard]] constexpr std::uint16_t load_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(std::uint32_t{p[0]} << 8 | p[1]);
}
[[nodiscard]] constexpr std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
[[nodiscard]] constexpr std::uint16_t load_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(std::uint32_t{p[1]} << 8 | p[0]);
}
[[nodiscard]] constexpr std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

constexpr void store_be16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}
constexpr void store_be32(std::uint8_t* p, std::uint32_t value) {
  store_be16(p, static_cast<std::uint16_t>(value >> 16));
  store_be16(p + 2, static_cast<std::uint16_t>(value));
}
constexpr void store_le16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr void store_le32(std::uint8_t* p, std::uint32_t value) {
  store_le16(p, static_cast<std::uint16_t>(value));
  store_le16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void append_be16(Bytes& out, std::uint16_t value) {
  out.resize(out.size() + 2);
  store_be16(out.data() + out.size() - 2, value);
}
inline void append_be32(Bytes& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  store_be32(out.data() + out.size() - 4, value);
}
inline void append_le16(Bytes& out, std::uint16_t value) {
  out.resize(out.size() + 2);
  store_le16(out.data() + out.size() - 2, value);
}
inline void append_le32(Bytes& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  store_le32(out.data() + out.size() - 4, value);
}

}  // namespace tavu_shared
