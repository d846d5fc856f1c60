// The AVIF, HEIC and JPEG XL encoders given nothing to encode, or a frame that failed to decode: each row
// names the text its encoder must fail with.
#include <gtest/gtest.h>

#include "test_files.hpp"
#include "vostrane/avif/encoder.hpp"
#include "vostrane/heif/encoder.hpp"
#include "vostrane/jxl/encoder.hpp"

namespace {

using raster::PixelLayout;
using tavu_shared::Error;
using tavu_shared::Result;
using tavu_shared::types::OptimizeOptions;
using vostrane::DecodedImage;
using vostrane::FormatEncoder;
using vostrane::ImageFrame;
using namespace vostrane::test;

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
