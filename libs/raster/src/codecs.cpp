// The library's read and write entry points: one row per format names it and says which reader and writer
// serve it.
#include "raster/codecs.hpp"

#include <array>

#include <fmt/format.h>

#include "raster/codecs/bmp.hpp"
#include "raster/codecs/dds.hpp"
#include "raster/codecs/exr.hpp"
#include "raster/codecs/farbfeld.hpp"
#include "raster/codecs/gif.hpp"
#include "raster/codecs/hdr.hpp"
#include "raster/codecs/ico.hpp"
#include "raster/codecs/jpeg.hpp"
#include "raster/codecs/png.hpp"
#include "raster/codecs/pnm.hpp"
#include "raster/codecs/qoi.hpp"
#include "raster/codecs/tga.hpp"
#include "raster/codecs/tiff.hpp"
#include "raster/codecs/webp.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;
using tavu_shared::ByteView;

// One row per format: the name used in messages and the functions that serve it (null where the library has
// none). Rows are listed in the order of the format enumeration, which the lookup checks.
struct FormatRow {
  // Each row's format must sit at the index equal to that format's position in the enumeration;
  // the compile-time check below enforces this.
  Format format;
  std::string_view name;
  // A null pointer means the library has no such function for the format. The Avif and Pcx rows
  // give only a format and a name, so all three pointers are null and every entry point below
  // reports the format as unsupported for them.
  Result<Image> (*read)(ByteView, const Limits&) = nullptr;
  Result<ImageInfo> (*read_info)(ByteView) = nullptr;
  Result<Bytes> (*write)(const Image&) = nullptr;
};

// The Tga row has a writer but no reader, so Tga can be written but reading it fails with the
// unsupported-format error. This holds even when guess_format recognises the bytes.
constexpr std::array kRows{
    FormatRow{Format::Png, "Png", png::read, png::read_info, png::write},
    FormatRow{Format::Jpeg, "Jpeg", jpeg::read, jpeg::read_info, jpeg::write},
    FormatRow{Format::Gif, "Gif", gif::read, gif::read_info, gif::write},
    FormatRow{Format::WebP, "WebP", webp::read, webp::read_info, webp::write},
    FormatRow{Format::Pnm, "Pnm", pnm::read, pnm::read_info, pnm::write},
    FormatRow{Format::Tiff, "Tiff", tiff::read, tiff::read_info, tiff::write},
    FormatRow{Format::Tga, "Tga", nullptr, nullptr, tga::write},
    FormatRow{Format::Dds, "Dds", dds::read, dds::read_info, nullptr},  // DDS is never written
    FormatRow{Format::Bmp, "Bmp", bmp::read, bmp::read_info, bmp::write},
    FormatRow{Format::Ico, "Ico", ico::read, ico::read_info, ico::write},
    FormatRow{Format::Hdr, "Hdr", hdr::read, hdr::read_info, hdr::write},
    FormatRow{Format::OpenExr, "OpenExr", exr::read, exr::read_info, exr::write},
    FormatRow{Format::Farbfeld, "Farbfeld", farbfeld::read, farbfeld::read_info, farbfeld::write},
    FormatRow{Format::Avif, "Avif"},
    FormatRow{Format::Qoi, "Qoi", qoi::read, qoi::read_info, qoi::write},
    FormatRow{Format::Pcx, "Pcx"},
};

// This runs at compile time. A row out of place stops the build, instead of silently sending one
// format to another format's functions.
constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (position(kRows[i].format) != i) return false;
  }
  return true;
}
static_assert(rows_in_enum_order());

// Indexes the table directly by the format's position. at() throws std::out_of_range if a format's
// position lies past the last row.
const FormatRow& row(Format format) { return kRows.at(position(format)); }

}  // namespace

std::string_view format_name(Format format) { return row(format).name; }

// For example, this gives "The image format Tga is not supported" when a Tga read is asked for.
Error unsupported_format_error(Format format) {
  return Error(fmt::format("The image format {} is not supported", format_name(format)));
}

Result<Image> read_image(ByteView bytes, const Limits& limits) {
  // Sniffs at most the first 16 bytes. Shorter input passes the whole span, so a 4-byte buffer is
  // sniffed as 4 bytes rather than read past its end.
  const auto format = guess_format(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (!format) return Error("Unknown image format");
  // Once the format is known, decoding goes through the same table lookup as an explicit format.
  return read_image(bytes, *format, limits);
}

Result<Image> read_image(ByteView bytes, Format format, const Limits& limits) {
  const FormatRow& entry = row(format);
  if (entry.read == nullptr) return unsupported_format_error(format);
  return entry.read(bytes, limits);
}

Result<ImageInfo> read_info(ByteView bytes, Format format) {
  const FormatRow& entry = row(format);
  if (entry.read_info == nullptr) return unsupported_format_error(format);
  return entry.read_info(bytes);
}

// Writing Dds, Avif or Pcx ends here with the unsupported-format error, because their rows have no
// writer.
Result<Bytes> write_image(const Image& image, Format format) {
  const FormatRow& entry = row(format);
  if (entry.write == nullptr) return unsupported_format_error(format);
  return entry.write(image);
}

}  // namespace raster
