// OpenEXR through the OpenEXR library over in-memory streams. The library reports failures by throwing;
// every entry point catches them here and turns them into error values.
#include "raster/codecs/exr.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#pragma GCC diagnostic pop

#include "tavu_shared/byte_order.hpp"
#include "tavu_shared/checked.hpp"
#include "writer_input.hpp"

namespace raster::exr {
namespace {

constexpr const char* kStreamName = "in-memory EXR";

class MemoryInput final : public Imf::IStream {
 public:
  explicit MemoryInput(tavu_shared::ByteView bytes) : Imf::IStream(kStreamName), bytes_(bytes) {}

  bool read(char c[], int n) override {
    if (n < 0 || position_ > bytes_.size() || static_cast<std::uint64_t>(n) > bytes_.size() - position_) {
      throw Iex::InputExc("Unexpected end of file.");
    }
    std::memcpy(c, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::uint64_t>(n);
    return position_ < bytes_.size();
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t pos) override { position_ = pos; }

 private:
  tavu_shared::ByteView bytes_;
  std::uint64_t position_ = 0;
};

class MemoryOutput final : public Imf::OStream {
 public:
  MemoryOutput() : Imf::OStream(kStreamName) {}

  void write(const char c[], int n) override {
    if (n < 0) throw Iex::ArgExc("Negative write size.");
    const auto count = static_cast<std::size_t>(n);
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, c, count);
    position_ += count;
  }
  std::uint64_t tellp() override { return position_; }
  void seekp(std::uint64_t pos) override { position_ = static_cast<std::size_t>(pos); }

  tavu_shared::Bytes take() && { return std::move(bytes_); }

 private:
  tavu_shared::Bytes bytes_;
  std::size_t position_ = 0;
};

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

Result<Size> data_size(const Imf::Header& header) {
  const Imath::Box2i& window = header.dataWindow();
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0 || width > std::numeric_limits<std::uint32_t>::max() ||
      height > std::numeric_limits<std::uint32_t>::max()) {
    return Error("OpenEXR error: invalid data window");
  }
  return Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

constexpr std::array<std::uint8_t, 4> kMagic{0x76, 0x2f, 0x31, 0x01};
constexpr std::uint32_t kMultiPartFlag = 0x1000;  // bit 12 of the version field

// Attribute names are whatever bytes the file holds; a message shows them short and printable.
std::string printable_name(std::string_view name) {
  std::string shown(name.substr(0, 64));
  for (char& c : shown) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return shown;
}

// The bytes the library reads for an attribute's value, which is not always the size the file states: it
// reads a value of a fixed-size type, a channel list or a preview image by their own layout and goes on after
// it, wherever the stated size ends. None for the types it reads by the stated size (strings, vectors,
// manifests, unknown types). `value` is the stated size's bytes.
std::optional<std::uint64_t> value_length(std::string_view type, tavu_shared::ByteView value) {
  static constexpr std::pair<std::string_view, std::uint64_t> kFixed[] = {
      {"box2i", 16},   {"box2f", 16},    {"chromaticities", 32}, {"compression", 1}, {"double", 8},
      {"envmap", 1},   {"float", 4},     {"int", 4},             {"keycode", 28},    {"lineOrder", 1},
      {"m33f", 36},    {"m33d", 72},     {"m44f", 64},           {"m44d", 128},      {"rational", 8},
      {"tiledesc", 9}, {"timecode", 8},  {"v2i", 8},             {"v2f", 8},         {"v2d", 16},
      {"v3i", 12},     {"v3f", 12},      {"v3d", 24},            {"deepImageState", 1}};
  for (const auto& [name, length] : kFixed) {
    if (type == name) return length;
  }
  if (type == "chlist") {
    // Each channel: its name and a null byte, then pixel type, linearity, three reserved bytes and the two
    // sampling factors (16 bytes); an empty name ends the list. Past the stated bytes the length is unknown
    // here, and any answer other than the stated size refuses the attribute.
    std::uint64_t at = 0;
    while (at < value.size()) {
      const auto end = std::find(value.begin() + static_cast<std::ptrdiff_t>(at), value.end(), 0);
      if (end == value.end()) return value.size() + 1;
      const auto name_end = static_cast<std::uint64_t>(end - value.begin());
      if (name_end == at) return at + 1;
      at = name_end + 1 + 16;
    }
    return at + 1;
  }
  if (type == "preview") {
    if (value.size() < 8) return 8;
    const auto pixels = tavu_shared::checked_product(tavu_shared::load_le32(value.data()),
                                                     tavu_shared::load_le32(value.data() + 4), 4u);
    return pixels ? tavu_shared::checked_add(*pixels, std::uint64_t{8}).value_or(UINT64_MAX) : UINT64_MAX;
  }
  return std::nullopt;
}

// Walks the attributes (name, type, size, value) of every header: the one of a single-part file, or each
// part's of a multi-part file, up to the empty header that ends them. The library allocates (and clears)
// the size an attribute states before it reads the value, so an attribute stating more bytes than the file
// has left is refused here, at once. The result is the first header's data window, so that the limits can be
// checked before the library sizes any table by the image height; none when there is no usable one. Input
// that is no OpenEXR file, or whose headers end early, is left to the library, which says what is wrong.
Result<std::optional<Size>> walk_headers(tavu_shared::ByteView bytes) {
  using tavu_shared::load_le32;
  std::optional<Size> data_window;
  if (bytes.size() < 8 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return data_window;
  const bool multi_part = (load_le32(bytes.data() + 4) & kMultiPartFlag) != 0;
  std::size_t at = 8;
  const auto c_string = [&](std::string_view& out) {
    const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())), bytes.end(), 0);
    if (end == bytes.end()) return false;
    const auto stop = static_cast<std::size_t>(end - bytes.begin());
    out = std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, stop - at);
    at = stop + 1;
    return true;
  };
  const auto int32_at = [&](std::size_t offset) { return static_cast<std::int32_t>(load_le32(bytes.data() + offset)); };
  bool first_header = true;
  while (true) {
    while (at < bytes.size() && bytes[at] != 0) {
      std::string_view name;
      std::string_view type;
      if (!c_string(name) || !c_string(type) || bytes.size() - at < 4) return data_window;
      const std::int32_t size = int32_at(at);
      at += 4;
      if (size < 0) return data_window;
      const std::size_t left = bytes.size() - at;
      if (static_cast<std::size_t>(size) > left) {
        return Error(fmt::format("The OpenEXR attribute \"{}\" states {} bytes but the file has only {} left",
                                 printable_name(name), size, left));
      }
      // The library reads some values by their own layout and then goes on where that ends: a size that
      // disagrees would have it read the next attributes from elsewhere than this walk does.
      const tavu_shared::ByteView value = bytes.subspan(at, static_cast<std::size_t>(size));
      if (const auto length = value_length(type, value); length && *length != static_cast<std::uint64_t>(size)) {
        return Error(fmt::format("The OpenEXR attribute \"{}\" of type \"{}\" states {} bytes but its value takes {}",
                                 printable_name(name), printable_name(type), size, *length));
      }
      if (first_header && name == "dataWindow" && type == "box2i" && size == 16) {
        const std::int64_t width = std::int64_t{int32_at(at + 8)} - int32_at(at) + 1;
        const std::int64_t height = std::int64_t{int32_at(at + 12)} - int32_at(at + 4) + 1;
        if (width > 0 && height > 0 && width <= UINT32_MAX && height <= UINT32_MAX) {
          data_window = Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        }
      }
      at += static_cast<std::size_t>(size);
    }
    if (at >= bytes.size()) return data_window;
    ++at;  // the null byte that ends the header
    first_header = false;
    if (!multi_part || at >= bytes.size() || bytes[at] == 0) return data_window;
  }
}

// The library quotes the stream's name as a file name in its messages ("Cannot read image file "...".");
// our streams have none, so the quoted name is taken out again.
Error library_error(std::string_view what) {
  std::string text(what);
  const std::string quoted = fmt::format(" \"{}\"", kStreamName);
  for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) text.erase(at, quoted.size());
  return Error(fmt::format("OpenEXR error: {}", text));
}

// Runs `body`, turning whatever the library throws into an error value.
template <typename T, typename Body>
Result<T> guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return library_error(e.what());
  } catch (...) {
    return Error("OpenEXR error: unknown failure");
  }
}

}  // namespace

Result<ImageInfo> read_info(tavu_shared::ByteView bytes) {
  TAVU_TRY(walk_headers(bytes));
  return guarded<ImageInfo>([&]() -> Result<ImageInfo> {
    MemoryInput stream(bytes);
    Imf::InputFile file(stream, 0);
    TAVU_TRY_ASSIGN(const Size size, data_size(file.header()));
    return ImageInfo{size.width, size.height};
  });
}

Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits) {
  TAVU_TRY_ASSIGN(const std::optional<Size> stated, walk_headers(bytes));
  if (stated) TAVU_TRY(check_limits(limits, stated->width, stated->height, PixelLayout::Rgba32F));
  return guarded<Image>([&]() -> Result<Image> {
    MemoryInput stream(bytes);
    Imf::InputFile file(stream, 0);
    const Imf::Header& header = file.header();
    TAVU_TRY_ASSIGN(const Size size, data_size(header));
    const Imf::ChannelList& channels = header.channels();
    const bool alpha = channels.findChannel("A") != nullptr;
    const bool colour = channels.findChannel("R") != nullptr || channels.findChannel("G") != nullptr ||
                        channels.findChannel("B") != nullptr;
    const bool luminance = !colour && channels.findChannel("Y") != nullptr;
    const PixelLayout layout = alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
    TAVU_TRY(check_limits(limits, size.width, size.height, layout));
    TAVU_TRY_ASSIGN(Image image, Image::create(size.width, size.height, layout, limits));

    const std::size_t x_stride = sizeof(float) * image.channels();
    const std::size_t y_stride = x_stride * size.width;
    auto* base = reinterpret_cast<char*>(image.f32().data());
    const Imath::Box2i& window = header.dataWindow();
    Imf::FrameBuffer frame;
    const auto slice = [&](unsigned channel, double fill) {
      return Imf::Slice::Make(Imf::FLOAT, base + channel * sizeof(float), window, x_stride, y_stride, 1, 1, fill);
    };
    if (luminance) {
      frame.insert("Y", slice(0, 0.0));
    } else {
      frame.insert("R", slice(0, 0.0));
      frame.insert("G", slice(1, 0.0));
      frame.insert("B", slice(2, 0.0));
    }
    if (alpha) frame.insert("A", slice(3, 1.0));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);

    if (luminance) {
      auto samples = image.f32();
      const unsigned n = image.channels();
      for (std::size_t i = 0; i < samples.size(); i += n) samples[i + 1] = samples[i + 2] = samples[i];
    }
    return image;
  });
}

Result<tavu_shared::Bytes> write(const Image& image) {
  if (image.width() == 0 || image.height() == 0) return Error("OpenEXR error: cannot write an empty image");
  if (image.width() > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      image.height() > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return Error("OpenEXR error: image too large");
  }
  const PixelLayout target = has_alpha(image.layout()) ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  Image storage;
  TAVU_TRY_ASSIGN(const Image& source, detail::in_layout(image, target, storage));

  return guarded<tavu_shared::Bytes>([&]() -> Result<tavu_shared::Bytes> {
    Imf::Header header(static_cast<int>(source.width()), static_cast<int>(source.height()));
    const bool alpha = target == PixelLayout::Rgba32F;
    for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    if (alpha) header.channels().insert("A", Imf::Channel(Imf::FLOAT));

    const std::size_t x_stride = sizeof(float) * source.channels();
    const std::size_t y_stride = x_stride * source.width();
    // The library only reads through these pointers while writing.
    auto* base = const_cast<char*>(reinterpret_cast<const char*>(source.f32().data()));
    Imf::FrameBuffer frame;
    const char* names[] = {"R", "G", "B", "A"};
    for (unsigned c = 0; c < source.channels(); ++c) {
      frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), x_stride, y_stride));
    }
    MemoryOutput stream;
    {
      Imf::OutputFile file(stream, header, 0);
      file.setFrameBuffer(frame);
      file.writePixels(static_cast<int>(source.height()));
    }
    return std::move(stream).take();
  });
}

}  // namespace raster::exr
