// PNG chunk reading for what comes before the image data (the header, eXIf, acTL), and animated PNG:
// each frame's image data is decoded as a PNG of the frame's size by the still PNG reader, then composed
// onto the canvas with the frame's dispose and blend operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "raster/animation.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::png {

// What the chunk pass before the image data keeps in memory at most, by default.
inline constexpr std::uint64_t kDefaultChunkMemory = 64ull * 1024 * 1024;

struct HeaderChunks {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool animated = false;                        // an acTL chunk came before the image data
  std::optional<tavu_shared::ByteView> exif;    // the eXIf chunk's data as stored, inside the input
};

// Reads the signature, IHDR and every chunk up to the first IDAT. Fails on a malformed or truncated chunk
// list, and when the chunks' data before the image data add up to more than `max_chunk_bytes`.
[[nodiscard]] Result<HeaderChunks> read_header_chunks(tavu_shared::ByteView bytes,
                                                      std::optional<std::uint64_t> max_chunk_bytes = kDefaultChunkMemory);

struct ApngState;

class ApngReader final : public AnimationFrames {
 public:
  // Reads the chunks up to the image data of `bytes`, which must stay alive and unchanged as long as the
  // reader. Fails for a PNG without acTL, a malformed header, or a canvas beyond the limits; everything
  // after the first image data chunk is read, and its faults reported, frame by frame.
  [[nodiscard]] static Result<std::unique_ptr<ApngReader>> open(tavu_shared::ByteView bytes,
                                                                const Limits& limits = Limits{});

  ~ApngReader() override;
  ApngReader(const ApngReader&) = delete;
  ApngReader& operator=(const ApngReader&) = delete;

  [[nodiscard]] std::uint32_t width() const override;
  [[nodiscard]] std::uint32_t height() const override;
  [[nodiscard]] std::uint32_t frame_count() const;  // as acTL announces it
  [[nodiscard]] std::optional<std::uint32_t> loop_count() const override;  // the acTL play count

  // Full-canvas 8-bit RGBA frames at (0, 0), each with its fcTL delay in milliseconds. A default image
  // without fcTL is not part of the animation and is skipped.
  std::optional<Result<AnimationFrame>> next() override;

 private:
  explicit ApngReader(std::unique_ptr<ApngState> state);
  std::unique_ptr<ApngState> state_;
};

}  // namespace raster::png
