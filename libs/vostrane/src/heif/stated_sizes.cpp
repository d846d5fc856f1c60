#include "heif/stated_sizes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "heif/hevc_frame_size.hpp"
#include "isobmff/items.hpp"
#include "tavu_shared/checked.hpp"

namespace vostrane::heif {

namespace {

using isobmff::Cursor;
using isobmff::fourcc;
using isobmff::Items;
using tavu_shared::ByteView;
using tavu_shared::Error;
using tavu_shared::Result;
using tavu_shared::types::Size;

// Deeper than any file a camera or an editor writes (a grid of coded tiles is two levels); it bounds the
// walk's own recursion.
constexpr unsigned kMaxDerivationDepth = 16;

// A grid's data: version, flags, rows - 1, columns - 1, then the canvas in 16-bit fields, or 32-bit ones when
// flag 1 is set. An overlay's: version (libheif reads only 0), flags, four 16-bit fill colour samples, then
// the canvas in fields of the same two widths, then the images' offsets.
constexpr std::size_t kCanvasFieldsEnd = 2 + 4 * 2 + 2 * 4;

std::optional<Size> grid_canvas(ByteView data) {
  Cursor in(data);
  in.u8();  // version
  const std::size_t field = (in.u8() & 1) != 0 ? 4 : 2;
  in.skip(2);  // rows and columns
  const Size canvas{static_cast<std::uint32_t>(in.uint(field)), static_cast<std::uint32_t>(in.uint(field))};
  if (!in.ok()) return std::nullopt;
  return canvas;
}

std::optional<Size> overlay_canvas(ByteView data) {
  Cursor in(data);
  if (in.u8() != 0) return std::nullopt;  // a version libheif refuses before it allocates
  const std::size_t field = (in.u8() & 1) != 0 ? 4 : 2;
  in.skip(4 * 2);  // fill colour
  const Size canvas{static_cast<std::uint32_t>(in.uint(field)), static_cast<std::uint32_t>(in.uint(field))};
  if (!in.ok()) return std::nullopt;
  return canvas;
}

// libheif turns an image by its `irot` property (quarter turns) after composing it.
Size turned(const Items& items, std::uint32_t item, Size size) {
  const auto irot = items.property(item, fourcc("irot"));
  if (irot && !irot->empty() && ((*irot)[0] & 1) != 0) return {size.height, size.width};
  return size;
}

// Whether auxiliary image `item` is an alpha image (libheif decodes it along with the image it belongs to),
// by the type its auxC names.
bool is_alpha(const Items& items, std::uint32_t item) {
  const auto auxc = items.property(item, fourcc("auxC"));
  if (!auxc) return false;
  const ByteView text = isobmff::after_version(*auxc);
  const std::string urn(text.begin(), std::find(text.begin(), text.end(), 0));
  return urn == "urn:mpeg:hevc:2015:auxid:1" || urn == "urn:mpeg:avc:2015:auxid:1" ||
         urn == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// libheif's default: the tiles of a grid decoded at once, each on a thread of its own.
constexpr std::uint64_t kTilesDecodedAtOnce = 4;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return tavu_shared::checked_add(a, b).value_or(UINT64_MAX);
}

// What decoding an item gives and holds.
struct Composition {
  std::optional<Size> size;  // the size it decodes to, turned; none when nothing states it
  std::uint64_t held_pixels = 0;  // at the most at once: its canvas and the tiles being decoded (saturating)
};

// Follows the images an item is made of, as libheif decodes them; each item is read once.
class DerivationWalk {
 public:
  DerivationWalk(ByteView file, const Items& items, const raster::Limits& limits)
      : file_(file), items_(items), limits_(limits) {}

  Result<Composition> compose(std::uint32_t item, unsigned depth = 0) {
    if (const auto known = done_.find(item); known != done_.end()) return known->second;
    if (depth > kMaxDerivationDepth) {
      return Error(fmt::format("the HEIF image is derived through more than {} images", kMaxDerivationDepth));
    }
    // An image derived from itself: libheif refuses the cycle when it meets it.
    if (!in_progress_.emplace(item).second) return Composition{};
    TAVU_TRY_ASSIGN(const Composition composition, compose_unvisited(item, depth));
    in_progress_.erase(item);
    done_.emplace(item, composition);
    return composition;
  }

 private:
  std::uint32_t kind_of(std::uint32_t item) const {
    const auto type = items_.types.find(item);
    return type == items_.types.end() ? 0 : type->second;
  }

  // The images `item` is made of. One that is no image libheif knows ends the decoder program when libheif
  // meets it (libheif 1.15 asserts on it): that fails the file alone, and the walk leaves it to libheif.
  std::vector<std::uint32_t> sources_of(std::uint32_t item) const { return items_.referenced(item, fourcc("dimg")); }

  Result<Composition> compose_unvisited(std::uint32_t item, unsigned depth) {
    const std::uint32_t kind = kind_of(item);
    if (kind == fourcc("iden")) {
      const std::vector<std::uint32_t> sources = sources_of(item);
      if (sources.size() != 1) return Composition{};  // libheif refuses it
      TAVU_TRY_ASSIGN(Composition source, compose(sources.front(), depth + 1));
      if (source.size) source.size = turned(items_, item, *source.size);
      return source;
    }
    if (kind == fourcc("grid") || kind == fourcc("iovl")) return compose_canvas(item, kind, depth);
    return coded_frame(item);
  }

  // The one frame of a coded image: what its HEVC data codes, or its ispe where that is larger or the data
  // states nothing.
  Result<Composition> coded_frame(std::uint32_t item) {
    const auto declared = items_.declared_size(item);
    const auto hvcc = items_.property(item, fourcc("hvcC"));
    const auto coded = hvcc ? hevc_frame_size(*hvcc) : std::nullopt;
    if (!declared && !coded) return Composition{};
    const Size frame = declared && coded ? Size{std::max(declared->width, coded->width),
                                                std::max(declared->height, coded->height)}
                                         : declared ? *declared : *coded;
    TAVU_TRY(within_limits(item, frame,
                           fmt::format("{} codes a {}x{} frame in its HEVC data", subject(item, "image"), frame.width,
                                       frame.height)));
    return Composition{turned(items_, item, frame), std::uint64_t{frame.width} * frame.height};
  }

  // A grid's or overlay's canvas, and what composing it holds: the canvas, and the images it is made of as
  // libheif decodes them (a grid's tiles several at once, an overlay's images one after the other).
  Result<Composition> compose_canvas(std::uint32_t item, std::uint32_t kind, unsigned depth) {
    const bool grid = kind == fourcc("grid");
    const auto data = items_.data(file_, item, kCanvasFieldsEnd);
    const std::optional<Size> canvas = grid ? grid_canvas(data) : overlay_canvas(data);
    if (!canvas) return Composition{};  // libheif refuses the item's data
    TAVU_TRY(within_limits(item, *canvas,
                           fmt::format("{} states a {}x{} canvas", subject(item, grid ? "grid image" : "overlay image"),
                                       canvas->width, canvas->height)));
    const std::vector<std::uint32_t> sources = sources_of(item);
    std::uint64_t largest_source = 0;
    for (const std::uint32_t source : sources) {
      TAVU_TRY_ASSIGN(const Composition composed, compose(source, depth + 1));
      largest_source = std::max(largest_source, composed.held_pixels);
    }
    const std::uint64_t at_once = grid ? std::min<std::uint64_t>(sources.size(), kTilesDecodedAtOnce) : 1;
    const std::uint64_t sources_held = tavu_shared::checked_mul(largest_source, at_once).value_or(UINT64_MAX);
    return Composition{turned(items_, item, *canvas),
                       saturating_add(std::uint64_t{canvas->width} * canvas->height, sources_held)};
  }

  std::string subject(std::uint32_t item, std::string_view what) const {
    return item == items_.primary ? fmt::format("the HEIF {}", what)
                                  : fmt::format("a HEIF {} inside the primary image", what);
  }

  // The limit error for an item of `size`, as 8-bit RGBA. An image as large as its ispe says is simply too
  // large; a size beyond it is what the file `stated` elsewhere, which the message says.
  tavu_shared::Status within_limits(std::uint32_t item, Size size, const std::string& stated) const {
    auto fits = raster::check_limits(limits_, size.width, size.height, raster::PixelLayout::Rgba8);
    if (fits.ok()) return tavu_shared::kOk;
    const auto declared = items_.declared_size(item);
    if (declared && size.width <= declared->width && size.height <= declared->height) return std::move(fits).error();
    return std::move(fits).error().context(stated + ", more than the limits allow");
  }

  ByteView file_;
  const Items& items_;
  const raster::Limits& limits_;
  std::map<std::uint32_t, Composition> done_;
  std::set<std::uint32_t> in_progress_;
};

}  // namespace

Result<std::optional<Size>> check_stated_sizes(ByteView file, const raster::Limits& limits) {
  const auto meta = isobmff::child(file, fourcc("meta"));
  const auto items = meta ? isobmff::read_items(*meta) : std::nullopt;
  if (!items || !items->primary) return std::optional<Size>();
  const std::uint32_t primary = *items->primary;

  DerivationWalk walk(file, *items, limits);
  TAVU_TRY_ASSIGN(const Composition composition, walk.compose(primary));
  // The alpha image is decoded after the primary one, each of its canvases and frames within the limits.
  for (const auto& [key, to] : items->references) {
    if (key.type != fourcc("auxl") || std::find(to.begin(), to.end(), primary) == to.end()) continue;
    if (is_alpha(*items, key.from)) TAVU_TRY(walk.compose(key.from));
  }
  const auto held_bytes = tavu_shared::checked_mul<std::uint64_t>(composition.held_pixels, 4).value_or(UINT64_MAX);
  TAVU_TRY(raster::check_alloc(limits, held_bytes)
               .context(fmt::format("decoding the HEIF image holds {} pixels at once in its canvases and tiles, "
                                    "more than the limits allow",
                                    composition.held_pixels)));
  return composition.size;
}

}  // namespace vostrane::heif
