// Byte buffers as every module passes them: owned as Bytes, borrowed as ByteView.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavu_shared {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace tavu_shared
