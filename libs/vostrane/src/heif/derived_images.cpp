#include "heif/derived_images.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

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

// What decoding an item costs and gives.
struct Composition {
  std::optional<Size> size;  // the size it decodes to, turned; none when nothing states it
  std::uint64_t canvas_pixels = 0;  // every canvas composed on the way, each reference counted (saturating)
};

// Follows the images an item is derived from, as libheif decodes them; each item is read once.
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
  Result<Composition> compose_unvisited(std::uint32_t item, unsigned depth) {
    const auto type = items_.types.find(item);
    const std::uint32_t kind = type == items_.types.end() ? 0 : type->second;
    const std::vector<std::uint32_t> sources = items_.referenced(item, fourcc("dimg"));
    if (kind == fourcc("iden")) {
      if (sources.size() != 1) return Composition{};  // libheif refuses it
      TAVU_TRY_ASSIGN(Composition source, compose(sources.front(), depth + 1));
      if (source.size) source.size = turned(items_, item, *source.size);
      return source;
    }
    const bool grid = kind == fourcc("grid");
    if (!grid && kind != fourcc("iovl")) {
      // A coded image: its decoder's frame, which the image's ispe declares.
      const auto declared = items_.declared_size(item);
      return Composition{declared ? std::optional<Size>(turned(items_, item, *declared)) : std::nullopt, 0};
    }

    const auto data = items_.data(file_, item, kCanvasFieldsEnd);
    const std::optional<Size> canvas = grid ? grid_canvas(data) : overlay_canvas(data);
    if (!canvas) return Composition{};  // libheif refuses the item's data
    if (auto fits = raster::check_limits(limits_, canvas->width, canvas->height, raster::PixelLayout::Rgba8);
        !fits.ok()) {
      // An image as large as its header says is simply too large; a canvas beyond it is what the file states.
      const auto declared = items_.declared_size(item);
      if (declared && canvas->width <= declared->width && canvas->height <= declared->height) {
        return std::move(fits).error();
      }
      return std::move(fits).error().context(
          fmt::format("the HEIF {} image{} states a {}x{} canvas, more than the limits allow", grid ? "grid" : "overlay",
                      item == items_.primary ? "" : " inside the primary", canvas->width, canvas->height));
    }
    std::uint64_t pixels = std::uint64_t{canvas->width} * canvas->height;
    for (const std::uint32_t source : sources) {
      TAVU_TRY_ASSIGN(const Composition composed, compose(source, depth + 1));
      pixels = tavu_shared::checked_add(pixels, composed.canvas_pixels).value_or(UINT64_MAX);
    }
    return Composition{turned(items_, item, *canvas), pixels};
  }

  ByteView file_;
  const Items& items_;
  const raster::Limits& limits_;
  std::map<std::uint32_t, Composition> done_;
  std::set<std::uint32_t> in_progress_;
};

}  // namespace

Result<std::optional<Size>> check_derived_images(ByteView file, const raster::Limits& limits) {
  const auto meta = isobmff::child(file, fourcc("meta"));
  const auto items = meta ? isobmff::read_items(*meta) : std::nullopt;
  if (!items || !items->primary) return std::optional<Size>();
  const std::uint32_t primary = *items->primary;

  DerivationWalk walk(file, *items, limits);
  TAVU_TRY_ASSIGN(const Composition composition, walk.compose(primary));
  std::uint64_t canvas_pixels = composition.canvas_pixels;
  // libheif holds the composed primary image while it decodes the alpha image.
  for (const auto& [key, to] : items->references) {
    if (key.type != fourcc("auxl") || std::find(to.begin(), to.end(), primary) == to.end()) continue;
    if (!is_alpha(*items, key.from)) continue;
    TAVU_TRY_ASSIGN(const Composition alpha, walk.compose(key.from));
    canvas_pixels = tavu_shared::checked_add(canvas_pixels, alpha.canvas_pixels).value_or(UINT64_MAX);
  }
  const auto canvas_bytes = tavu_shared::checked_mul<std::uint64_t>(canvas_pixels, 4).value_or(UINT64_MAX);
  TAVU_TRY(raster::check_alloc(limits, canvas_bytes)
               .context(fmt::format("the HEIF image's grids and overlays state {} pixels in all, more than the "
                                    "limits allow",
                                    canvas_pixels)));
  const auto type = items->types.find(primary);
  const bool derived = type != items->types.end() &&
                       (type->second == fourcc("grid") || type->second == fourcc("iovl") || type->second == fourcc("iden"));
  return derived ? composition.size : std::nullopt;
}

}  // namespace vostrane::heif
