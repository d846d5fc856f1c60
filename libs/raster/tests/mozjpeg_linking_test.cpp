// Our mozjpeg and the system libjpeg (loaded by libtiff) live in one process without touching each other.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <mozjpeg/jpeglib.h>

#include "test_support.hpp"
#include "raster/codecs/jpeg.hpp"

namespace raster {
namespace {

TEST(MozjpegLinking, SystemLibjpegKeepsItsOwnSymbols) {
  // libtiff's JPEG decompression runs in the system libjpeg.
  struct Closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
  };
  std::unique_ptr<TIFF, Closer> tiff(TIFFOpen(test::data_path("tiff-jpeg.tif").c_str(), "r"));
  ASSERT_TRUE(tiff);
  std::uint16_t compression = 0;
  TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  ASSERT_EQ(compression, COMPRESSION_JPEG);
  std::vector<std::uint32_t> pixels(40 * 30);
  ASSERT_EQ(TIFFReadRGBAImageOriented(tiff.get(), 40, 30, pixels.data(), ORIENTATION_TOPLEFT, 0), 1);
  EXPECT_GT(TIFFGetR(pixels.front()), 200u);  // the gradient runs from red at the top to blue at the bottom
  EXPECT_GT(TIFFGetB(pixels.back()), 200u);

  // The unprefixed libjpeg names resolve to the shared system library, not to anything in this executable.
  void* symbol = dlsym(RTLD_DEFAULT, "jpeg_read_header");
  ASSERT_NE(symbol, nullptr);
  Dl_info where{};
  ASSERT_NE(dladdr(symbol, &where), 0);
  EXPECT_NE(std::string(where.dli_fname).find("libjpeg.so"), std::string::npos) << where.dli_fname;

  // And our path, in the same process, still decodes.
  auto image = jpeg::read(test::read_file(test::data_path("rgb.jpg")));
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  EXPECT_EQ(image->width(), 40u);
}

TEST(MozjpegLinking, OurJpegIsMozjpegWithItsMaximumCompressionProfile) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  EXPECT_TRUE(jpeg_c_int_param_supported(&info, JINT_COMPRESS_PROFILE));
  EXPECT_EQ(jpeg_c_get_int_param(&info, JINT_COMPRESS_PROFILE), static_cast<int>(JCP_MAX_COMPRESSION));
  info.in_color_space = JCS_RGB;
  info.input_components = 3;
  jpeg_set_defaults(&info);
  EXPECT_TRUE(info.optimize_coding);
  EXPECT_NE(info.scan_info, nullptr);  // progressive scans
  jpeg_destroy_compress(&info);
}

}  // namespace
}  // namespace raster
