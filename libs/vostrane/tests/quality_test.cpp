/*
 * Checks the per-format quality curves, which map the library's 0..100 quality onto each encoder's
 * scale. Also checks prepare_encoder_options, which turns user options into the quality, lossless
 * and indexed settings an encoder receives.
 */
#include "vostrane/quality.hpp"

#include <gtest/gtest.h>

#include "vostrane/lib.hpp"

namespace {

using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using vostrane::map_quality;
using vostrane::quality_curve;

TEST(QualityCurves, MapTheDocumentedQualities) {
  // q, then Jpeg, WebP, Avif, Heic, Jxl
  const int table[][6] = {
      {0, 0, 0, 0, 0, 0},       {25, 29, 18, 34, 26, 26}, {45, 47, 41, 44, 34, 49}, {65, 69, 68, 53, 40, 69},
      {75, 79, 78, 62, 45, 77}, {85, 88, 87, 75, 54, 84}, {100, 100, 100, 100, 70, 95},
  };
  // targets[i] is matched with column i + 1 of the table, so this order must follow the column
  // order named above the table.
  const ImageFormat targets[] = {ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Avif, ImageFormat::Heic,
                                 ImageFormat::Jxl};
  for (const auto& row : table) {
    for (int i = 0; i < 5; ++i) {
      // The curve pointer is dereferenced without a check, so every listed target must have a
      // curve.
      EXPECT_EQ(map_quality(*quality_curve(targets[i]), static_cast<std::uint8_t>(row[0])), row[i + 1])
          << "q=" << row[0] << " target " << i;
    }
  }
}

TEST(QualityCurves, OtherTargetsHaveNone) {
  // Formats without a quality setting get a null curve.
  for (const auto format : {ImageFormat::Png, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Tiff}) {
    EXPECT_EQ(quality_curve(format), nullptr);
  }
}

TEST(EncoderOptions, LosslessAndQualityMapping) {
  struct Case {
    ImageFormat target;
    OptimizeOptions in;
    std::uint8_t quality;
    std::optional<bool> lossless;
    std::optional<bool> indexed;
  };
  OptimizeOptions lossless;
  lossless.lossless = true;
  OptimizeOptions lossless_indexed = lossless;
  lossless_indexed.indexed = true;
  OptimizeOptions indexed40;
  indexed40.indexed = true;
  indexed40.quality = 40;
  OptimizeOptions over;
  over.quality = 150;
  // Lossless forces quality 100 everywhere, but it is reported as true only for Heic, WebP and Png
  // and as false for Jpeg. Indexed is set only for Png, and lossless turns it off. Default options
  // give Jpeg 88, and quality 150 comes out as 100 both for Jpeg and for Bmp, which has no curve.
  const Case cases[] = {
      {ImageFormat::Heic, lossless, 100, true, std::nullopt},
      {ImageFormat::Jpeg, lossless, 100, false, std::nullopt},
      {ImageFormat::Png, lossless_indexed, 100, true, false},
      {ImageFormat::Png, indexed40, 40, false, true},
      {ImageFormat::Jpeg, OptimizeOptions{}, 88, false, std::nullopt},
      {ImageFormat::Jpeg, over, 100, false, std::nullopt},
      {ImageFormat::Bmp, over, 100, false, std::nullopt},
      {ImageFormat::WebP, lossless, 100, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto prepared = vostrane::prepare_encoder_options(c.target, c.in);
    EXPECT_EQ(prepared.quality, c.quality);
    EXPECT_EQ(prepared.lossless, c.lossless);
    EXPECT_EQ(prepared.indexed, c.indexed);
  }
}

}  // namespace
