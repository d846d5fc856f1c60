// The library's read and write entry points: one row per format says which reader and writer serve it.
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

struct CodecRow {
  Result<Image> (*read)(ByteView, const Limits&) = nullptr;
  Result<ImageInfo> (*read_info)(ByteView) = nullptr;
  Result<Bytes> (*write)(const Image&) = nullptr;
};

const CodecRow& codec_row(Format format) {
  static const std::array<CodecRow, 16> kRows = [] {
    std::array<CodecRow, 16> rows{};
    rows[position(Format::Png)] = {png::read, png::read_info, png::write};
    rows[position(Format::Jpeg)] = {jpeg::read, jpeg::read_info, jpeg::write};
    rows[position(Format::WebP)] = {webp::read, webp::read_info, webp::write};
    rows[position(Format::Tiff)] = {tiff::read, tiff::read_info, tiff::write};
    rows[position(Format::OpenExr)] = {exr::read, exr::read_info, exr::write};
    rows[position(Format::Qoi)] = {qoi::read, qoi::read_info, qoi::write};
    rows[position(Format::Gif)] = {gif::read, gif::read_info, gif::write};
    rows[position(Format::Pnm)] = {pnm::read, pnm::read_info, pnm::write};
    rows[position(Format::Bmp)] = {bmp::read, bmp::read_info, bmp::write};
    rows[position(Format::Ico)] = {ico::read, ico::read_info, ico::write};
    rows[position(Format::Hdr)] = {hdr::read, hdr::read_info, hdr::write};
    rows[position(Format::Farbfeld)] = {farbfeld::read, farbfeld::read_info, farbfeld::write};
    rows[position(Format::Dds)] = {dds::read, dds::read_info, nullptr};  // DDS is never written
    rows[position(Format::Tga)].write = tga::write;
    return rows;
  }();
  return kRows.at(position(format));
}

}  // namespace

Error unsupported_format_error(Format format) {
  return Error(fmt::format("The image format {} is not supported", format_name(format)));
}

Result<Image> read_image(ByteView bytes, const Limits& limits) {
  const auto format = guess_format(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (!format) return Error("Unknown image format");
  return read_image(bytes, *format, limits);
}

Result<Image> read_image(ByteView bytes, Format format, const Limits& limits) {
  const CodecRow& row = codec_row(format);
  if (row.read == nullptr) return unsupported_format_error(format);
  return row.read(bytes, limits);
}

Result<ImageInfo> read_info(ByteView bytes, Format format) {
  const CodecRow& row = codec_row(format);
  if (row.read_info != nullptr) return row.read_info(bytes);
  if (row.read == nullptr) return unsupported_format_error(format);
  TAVU_TRY_ASSIGN(const Image image, row.read(bytes, Limits{}));
  return ImageInfo{image.width(), image.height()};
}

Result<Bytes> write_image(const Image& image, Format format) {
  const CodecRow& row = codec_row(format);
  if (row.write == nullptr) return unsupported_format_error(format);
  return row.write(image);
}

}  // namespace raster
