#include "vostrane/jxl/decoder.hpp"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <variant>

#include "tavu_shared/checked.hpp"

namespace vostrane::jxl {

namespace {

constexpr std::string_view kUnsupported = "no image or unsupported jxl data type";

// The sample type libjxl is asked for, chosen from the file's own samples.
Result<JxlDataType> data_type_for(const JxlBasicInfo& info) {
  const std::uint32_t bits = info.bits_per_sample;
  const std::uint32_t exponent = info.exponent_bits_per_sample;
  if (exponent == 0 && bits <= 8) return JXL_TYPE_UINT8;
  if (exponent == 0 && bits <= 16) return JXL_TYPE_UINT16;
  if (bits == 16) return JXL_TYPE_FLOAT16;
  if (bits == 32) return JXL_TYPE_FLOAT;
  return Error(fmt::format("JPEG XL samples of {} bits ({} exponent bits) are not supported", bits, exponent));
}

// The raster layout for a sample type and channel count; none for the combinations the raster image cannot
// hold (half floats, float grey).
std::optional<raster::PixelLayout> layout_for(JxlDataType type, std::uint32_t channels) {
  using raster::PixelLayout;
  switch (type) {
    case JXL_TYPE_UINT8:
      switch (channels) {
        case 1: return PixelLayout::L8;
        case 2: return PixelLayout::La8;
        case 3: return PixelLayout::Rgb8;
        case 4: return PixelLayout::Rgba8;
        default: return std::nullopt;
      }
    case JXL_TYPE_UINT16:
      switch (channels) {
        case 1: return PixelLayout::L16;
        case 2: return PixelLayout::La16;
        case 3: return PixelLayout::Rgb16;
        case 4: return PixelLayout::Rgba16;
        default: return std::nullopt;
      }
    case JXL_TYPE_FLOAT:
      if (channels == 3) return PixelLayout::Rgb32F;
      if (channels == 4) return PixelLayout::Rgba32F;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Zero-filled samples of the layout's type, `bytes` long in all.
raster::Image::Samples make_samples(raster::PixelLayout layout, std::uint64_t bytes) {
  const auto count = static_cast<std::size_t>(bytes / raster::bytes_per_sample(raster::sample_type(layout)));
  switch (raster::sample_type(layout)) {
    case raster::SampleType::U8: return std::vector<std::uint8_t>(count);
    case raster::SampleType::U16: return std::vector<std::uint16_t>(count);
    case raster::SampleType::F32: return std::vector<float>(count);
  }
  return std::vector<std::uint8_t>(count);
}

void* samples_data(raster::Image::Samples& samples) {
  return std::visit([](auto& vector) -> void* { return vector.data(); }, samples);
}

// What the basic info decides: the pixel layout and format the whole image is decoded in.
struct Plan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  raster::PixelLayout layout = raster::PixelLayout::Rgb8;
  JxlPixelFormat format{};
  std::uint64_t bytes = 0;  // the whole image, as the limit check counted it
};

Result<Plan> plan_for(const JxlBasicInfo& info, const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(const JxlDataType type, data_type_for(info));
  const std::uint32_t channels = info.num_color_channels + (info.alpha_bits > 0 ? 1u : 0u);
  const auto layout = layout_for(type, channels);
  if (!layout) return Error(std::string(kUnsupported));
  // Refused before libjxl decodes anything: the pixels alone must fit the allocation limit.
  TAVU_TRY_ASSIGN(const std::uint64_t bytes, raster::check_limits(limits, info.xsize, info.ysize, *layout));
  return Plan{info.xsize, info.ysize, *layout, JxlPixelFormat{channels, type, JXL_NATIVE_ENDIAN, 0}, bytes};
}

// Whether libjxl hands out each layer of an animation as stored, or composes it onto the whole canvas.
enum class Layers { AsStored, Composed };

// A decoder over the whole of `bytes`, which must outlive it, reporting `events`.
Result<JxlDecoderPtr> start_decoder(ByteView bytes, int events, Layers layers = Layers::Composed) {
  JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  if (!decoder) return Error("JPEG XL decoder could not be created");
  const JxlSignature signature = JxlSignatureCheck(bytes.data(), bytes.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
    return Error("not a JPEG XL codestream or container");
  }
  if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS) {
    return Error("JPEG XL decoder refused the events it was asked for");
  }
  if (layers == Layers::AsStored && JxlDecoderSetCoalescing(decoder.get(), JXL_FALSE) != JXL_DEC_SUCCESS) {
    return Error("JPEG XL decoder refused to leave layers as stored");
  }
  if (JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    return Error("JPEG XL decoder refused its input");
  }
  JxlDecoderCloseInput(decoder.get());
  return decoder;
}

// The error for an answer of libjxl that ends decoding before the image is out.
Error stopped_at(JxlDecoderStatus status) {
  switch (status) {
    case JXL_DEC_NEED_MORE_INPUT: return Error("JPEG XL data is truncated");
    case JXL_DEC_ERROR: return Error("JPEG XL data could not be decoded");
    default:
      return Error(fmt::format("JPEG XL decoder stopped at an event it was not asked for ({:#x})",
                               static_cast<unsigned>(status)));
  }
}

// What libjxl holds while it composes an animation, beside the frame it writes into: the frames it keeps for
// reference and the one it composes, in floats. Peaks measured over cjxl's animations (lossy and lossless,
// 800x600 to 3840x2160), in bytes a canvas pixel: grey 52, grey and alpha 81, RGB 23 to 41, RGBA 62. They
// do not grow with the number of frames (100 and 1,000 of 1920x1080 peak alike). A still holds under a byte
// a pixel: libjxl then writes straight into the frame.
std::uint64_t composing_bytes_per_pixel(std::uint32_t channels) {
  switch (channels) {
    case 1: return 56;
    case 2: return 88;
    case 3: return 48;
    default: return 64;
  }
}

// What decoding the file costs, from its headers alone: the layout it decodes in, and what libjxl holds beside
// the frame (nothing to speak of for a still).
struct Frames {
  Plan plan;
  std::uint64_t decoding_bytes = 0;
};

// Reads the basic info and every frame header, with the layers as stored: libjxl then reads the headers and
// their tables of contents only and steps over the pixel data, so even thousands of frames cost nothing.
// Every layer, zero-duration ones included, is composed onto the whole canvas (internal frames libjxl keeps
// only for reference are not counted). An animation whose composing passes the limits' pixels to compose, or whose
// frame and what libjxl holds to compose it pass the memory limit, is refused here, before libjxl composes
// any of it.
Result<Frames> count_frames(ByteView bytes, const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(const JxlDecoderPtr decoder,
                  start_decoder(bytes, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME, Layers::AsStored));
  std::optional<Plan> plan;
  std::uint64_t layers = 0;
  while (true) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_SUCCESS) break;
    if (status == JXL_DEC_FRAME) {
      ++layers;
      continue;
    }
    if (status != JXL_DEC_BASIC_INFO) return stopped_at(status);
    JxlBasicInfo info;
    if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
      return Error("JPEG XL basic info is unreadable");
    }
    TAVU_TRY_ASSIGN(plan, plan_for(info, limits));
  }
  if (!plan || layers == 0) return Error(std::string(kUnsupported));
  if (layers == 1) return Frames{*plan, 0};
  const std::uint64_t canvas = std::uint64_t{plan->width} * plan->height;
  const std::uint64_t composed = tavu_shared::checked_mul(canvas, layers).value_or(UINT64_MAX);
  if (limits.max_composed_pixels && composed > *limits.max_composed_pixels) {
    return Error(fmt::format(
        "Limit error: the JPEG XL animation composes {} frames of {}x{} pixels to reach its last one, more than "
        "the {} pixels of composing allowed",
        layers, plan->width, plan->height, *limits.max_composed_pixels));
  }
  const std::uint64_t held = tavu_shared::checked_mul(canvas, composing_bytes_per_pixel(plan->format.num_channels))
                                 .value_or(UINT64_MAX);
  const std::uint64_t needed = tavu_shared::checked_add(plan->bytes, held).value_or(UINT64_MAX);
  if (limits.max_alloc && needed > *limits.max_alloc) {
    return Error(fmt::format(
        "Limit error: the JPEG XL animation of {}x{} pixels needs {} bytes while libjxl composes its frames, more "
        "than the {} bytes allowed",
        plan->width, plan->height, needed, *limits.max_alloc));
  }
  return Frames{*plan, held};
}

}  // namespace

Result<ImageHeader> read_header(ByteView bytes, const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(const Frames frames, count_frames(bytes, limits));
  ImageHeader header{{frames.plan.width, frames.plan.height}};
  header.decoding_bytes = frames.decoding_bytes;
  return header;
}

Result<DecodedImage> JxlDecoder::decode(ByteView bytes, const raster::Limits& limits) const {
  TAVU_TRY_ASSIGN(const Frames frames, count_frames(bytes, limits));
  const Plan& plan = frames.plan;
  TAVU_TRY_ASSIGN(const JxlDecoderPtr decoder, start_decoder(bytes, JXL_DEC_FULL_IMAGE));
  ::JxlDecoder* dec = decoder.get();

  raster::Image::Samples samples = make_samples(plan.layout, plan.bytes);
  bool have_image = false;
  while (true) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    switch (status) {
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(dec, &plan.format, &size) != JXL_DEC_SUCCESS) {
          return Error(std::string(kUnsupported));
        }
        // Without row alignment libjxl wants exactly the pixels; any other size would not fit the image.
        if (size != plan.bytes) return Error(std::string(kUnsupported));
        if (JxlDecoderSetImageOutBuffer(dec, &plan.format, samples_data(samples), size) != JXL_DEC_SUCCESS) {
          return Error("JPEG XL decoder refused the pixel buffer");
        }
        break;
      }
      // Every frame is written into the same buffer and the last one stays. Asking libjxl to skip the frames
      // before it saves nothing: libjxl learns which frames a frame refers to only by decoding it, so it still
      // composes every frame saved for reference (cjxl saves all of an animation's), and it held 12 bytes a
      // pixel more while skipping.
      case JXL_DEC_FULL_IMAGE:
        have_image = true;
        break;
      case JXL_DEC_SUCCESS: {
        JxlDecoderReleaseInput(dec);
        if (!have_image) return Error(std::string(kUnsupported));
        auto image = raster::Image::from_samples(plan.width, plan.height, plan.layout, std::move(samples));
        if (!image.ok()) return Error(std::string(kUnsupported));
        return single_frame_image(std::move(image).value());
      }
      default: return stopped_at(status);
    }
  }
}

}  // namespace vostrane::jxl
