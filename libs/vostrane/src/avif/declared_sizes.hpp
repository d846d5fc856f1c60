// The sizes an AVIF container declares, held against the AV1 data they describe. libavif scales every AV1
// frame to its declared size before anything else looks at it, so a few hundred bytes that declare a huge
// image (or huge grid tiles) over a small frame cost gigabytes and minutes; such a file is refused here,
// before any image is decoded.
#pragma once

#include <cstdint>
#include <optional>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane::avif {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The maximum frame size of the first AV1 sequence header in `obus` (OBUs with size fields, as AVIF stores
// them); nothing when a frame comes first, the data ends or an OBU cannot be read.
[[nodiscard]] std::optional<FrameSize> av1_frame_size(tavu_shared::ByteView obus);

// Every AV1 image item with an `ispe` property and every AV1 track of `file` must declare no more than the
// maximum frame size of its first AV1 sequence header; the first that declares more is the error. What the container reader cannot follow is left to
// libavif, which has parsed the file before this runs.
[[nodiscard]] tavu_shared::Status check_declared_sizes(tavu_shared::ByteView file);

}  // namespace vostrane::avif
