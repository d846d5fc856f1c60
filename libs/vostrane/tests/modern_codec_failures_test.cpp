// Failures the AVIF, HEIC and JPEG XL codecs share: decoders refusing an image beyond the memory limit before
// decoding it, and encoders given nothing to encode or a frame that failed to decode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_files.hpp"
#include "vostrane/avif/decoder.hpp"
#include "vostrane/avif/encoder.hpp"
#include "vostrane/heif/decoder.hpp"
#include "vostrane/heif/encoder.hpp"
#include "vostrane/jxl/decoder.hpp"
#include "vostrane/jxl/encoder.hpp"

namespace {

using raster::PixelLayout;
using tavu_shared::Error;
using tavu_shared::Result;
using tavu_shared::types::OptimizeOptions;
using vostrane::DecodedImage;
using vostrane::FormatDecoder;
using vostrane::FormatEncoder;
using vostrane::ImageFrame;
using namespace vostrane::test;

TEST(ModernDecoders, ImagesBeyondTheMemoryLimitAreRefusedBeforeDecoding) {
  const vostrane::avif::AvifDecoder avif;
  const vostrane::heif::HeifDecoder heif;
  const vostrane::jxl::JxlDecoder jxl;
  struct Case {
    const char* fixture;
    const FormatDecoder& decoder;
    std::size_t pixel_bytes;  // what decoding holds: the decoded frame, and a grid's tiles
  };
  const Case cases[] = {
      {"tiny.avif", avif, 4 * 4 * 4},
      {"tiny.heic", heif, (4 * 4 + 64 * 64) * 4},  // heif-enc's 4x4 grid of one 64x64 tile: libheif holds both
      {"tiny.jxl", jxl, 4 * 4 * 3},  // RGB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    raster::Limits limits;
    limits.max_alloc = c.pixel_bytes - 1;
    auto refused = c.decoder.decode(read_fixture(c.fixture), limits);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().full_text(), ::testing::HasSubstr("Limit error"));
    limits.max_alloc = c.pixel_bytes;
    EXPECT_TRUE(c.decoder.decode(read_fixture(c.fixture), limits).ok());
  }
}

// `good` decoded 4 x 4 frames, then one whose decoding failed with `error`.
DecodedImage failing_after(std::size_t good, const char* error) {
  std::vector<Result<ImageFrame>> items;
  for (std::size_t i = 0; i < good; ++i) items.emplace_back(ImageFrame{patterned_image(PixelLayout::Rgb8, 4, 4), 10, 1});
  items.emplace_back(Error(error));
  DecodedImage image;
  image.frames = std::make_unique<vostrane::VectorFrames>(std::move(items));
  return image;
}

TEST(ModernEncoders, FailWithoutAFrameOrWithTheErrorOfAFailedFrame) {
  const vostrane::avif::AvifEncoder avif;
  const vostrane::heif::HeifEncoder heif;
  const vostrane::jxl::JxlEncoder jxl;
  struct Case {
    const char* name;
    const FormatEncoder& encoder;
    DecodedImage image;
    const char* message;
  };
  std::vector<Case> cases;
  // libavif's own code and text: no frame was added to the file it is asked to finish.
  cases.push_back({"AVIF, no frame", avif, empty_image(), "3: No content"});
  // An image sequence: the failure of a later frame ends the encoding.
  cases.push_back({"AVIF, second frame failed", avif, failing_after(1, "frame two is broken"), "frame two is broken"});
  cases.push_back({"HEIC, no frame", heif, empty_image(), "no image frame decoded"});
  cases.push_back({"HEIC, first frame failed", heif, failing_after(0, "frame one is broken"), "frame one is broken"});
  cases.push_back({"JPEG XL, no frame", jxl, empty_image(), "no image frame decoded"});
  cases.push_back({"JPEG XL, first frame failed", jxl, failing_after(0, "frame one is broken"), "frame one is broken"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = c.encoder.encode(std::move(c.image), OptimizeOptions{}, raster::Limits{});
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().message(), c.message);
  }
}

}  // namespace
