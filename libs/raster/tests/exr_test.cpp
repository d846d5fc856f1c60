#include "raster/codecs/exr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfStandardAttributes.h>
#pragma GCC diagnostic pop

#include "test_support.hpp"

namespace raster {
namespace {

Image hdr_pattern(PixelLayout layout) {
  Image image = test::pattern(layout);
  auto samples = image.f32();
  // Values a display never sees must survive: above 1, negative, tiny.
  samples[0] = 37.5f;
  samples[1] = -0.25f;
  samples[2] = 1e-6f;
  return image;
}

TEST(Exr, FloatLayoutsRoundTripExactly) {
  for (const PixelLayout layout : {PixelLayout::Rgb32F, PixelLayout::Rgba32F}) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = hdr_pattern(layout);
    auto bytes = exr::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    ASSERT_GE(bytes->size(), 4u);
    EXPECT_EQ(bytes->at(0), 0x76);  // OpenEXR magic 76 2F 31 01
    auto back = exr::read(*bytes, Limits{});
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_TRUE(*back == original);
    auto info = exr::read_info(*bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, original.width());
    EXPECT_EQ(info->height, original.height());
  }
}

TEST(Exr, OtherLayoutsAreWrittenAsFloat) {
  if (!test::conversions_available()) GTEST_SKIP() << "layout conversions not built yet";
  for (const PixelLayout layout : test::kAllLayouts) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = test::pattern(layout);
    auto bytes = exr::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    auto back = exr::read(*bytes, Limits{});
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    const PixelLayout expected = has_alpha(layout) ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
    EXPECT_TRUE(*back == convert(original, expected));
  }
}

TEST(Exr, BadInputGivesErrors) {
  const auto good = exr::write(hdr_pattern(PixelLayout::Rgba32F)).value();
  for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{40}, good.size() / 2, good.size() - 1}) {
    EXPECT_FALSE(exr::read(tavu_shared::ByteView(good.data(), keep), Limits{}).ok()) << keep;
  }
  tavu_shared::Bytes garbage = good;
  std::fill(garbage.begin() + 4, garbage.end(), 0xEE);
  EXPECT_FALSE(exr::read(garbage, Limits{}).ok());
  EXPECT_FALSE(exr::read_info(garbage).ok());
  // The library's text without the name of our in-memory stream, which it would quote as a file name.
  const auto empty = exr::read(tavu_shared::ByteView(good.data(), 3), Limits{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "OpenEXR error: Cannot read image file. Unexpected end of file.");
}

TEST(Exr, HugeDataWindowFailsWithTheLimitError) {
  auto bytes = exr::write(hdr_pattern(PixelLayout::Rgb32F)).value();
  // The header attribute "dataWindow" of type "box2i" holds min x, min y, max x, max y as int32.
  const std::string key("dataWindow\0box2i\0", 17);
  const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  ASSERT_NE(at, bytes.end());
  const auto values = static_cast<std::size_t>(at - bytes.begin()) + key.size() + 4;
  const std::int32_t max = 99999;
  std::memcpy(bytes.data() + values + 8, &max, 4);
  std::memcpy(bytes.data() + values + 12, &max, 4);
  auto image = exr::read(bytes, Limits{});
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(test::is_limit_error(image.error())) << image.error().full_text();
}

// What the reader says of an attribute stating more bytes than the file has left.
std::string stated_size_error(const std::string& name, std::size_t left) {
  return "The OpenEXR attribute \"" + name + "\" states 2147483647 bytes but the file has only " +
         std::to_string(left) + " left";
}

// The library allocated and cleared the stated size before reading the value: 2.1 GB and seconds for a 44-byte
// file. Each file here is the magic, version 2, then one attribute stating 2^31 - 1 bytes with 16 behind it:
// for "string", byte for byte the reported file.
TEST(Exr, AttributeStatingMoreThanTheFileHoldsIsRefusedAtOnce) {
  for (const std::string type : {"string", "stringvector", "floatvector", "someOtherType"}) {
    SCOPED_TRACE(type);
    tavu_shared::Bytes file{0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    const std::string name = "comments";
    file.insert(file.end(), name.begin(), name.end() + 1);
    file.insert(file.end(), type.begin(), type.end() + 1);
    file.insert(file.end(), {0xff, 0xff, 0xff, 0x7f});
    file.resize(file.size() + 16, 'x');
    const auto image = exr::read(file, Limits{});
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message(), stated_size_error(name, 16));
    const auto info = exr::read_info(file);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(), stated_size_error(name, 16));
  }
}

// The library reads a fixed-size value, a channel list or a preview by its own layout and goes on where that
// ends, not where the stated size does: a size that disagrees would hide the next attribute from the walk.
// The fuzzer's file (chlist-hides-string-2g.exr, also in fuzz/regressions/raster_exr) hid a string stating 2^31 - 1 bytes behind a channel list
// stating more than its two channels take. Each file here is the magic, version 2 and one attribute.
TEST(Exr, AttributeWhoseSizeDisagreesWithItsValueIsRefused) {
  const auto channel = [](char name) {
    tavu_shared::Bytes bytes{static_cast<std::uint8_t>(name), 0};
    bytes.resize(bytes.size() + 16, 1);
    return bytes;
  };
  const tavu_shared::Bytes two_channels = [&] {
    tavu_shared::Bytes list = channel('A');
    const auto second = channel('B');
    list.insert(list.end(), second.begin(), second.end());
    list.push_back(0);
    return list;
  }();
  struct Case {
    std::string type;
    tavu_shared::Bytes value;
    std::int32_t stated;
    std::uint64_t takes;
  };
  const Case cases[] = {
      {"chlist", two_channels, 41, 37},
      {"chlist", two_channels, 30, 37},  // the stated bytes end inside the second channel
      {"compression", {0, 0, 0, 0}, 4, 1},
      {"box2i", tavu_shared::Bytes(20, 0), 20, 16},
      {"preview", {2, 0, 0, 0, 2, 0, 0, 0, 9, 9}, 10, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " stating " + std::to_string(c.stated));
    tavu_shared::Bytes file{0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    const std::string name = "attribute";
    file.insert(file.end(), name.begin(), name.end() + 1);
    file.insert(file.end(), c.type.begin(), c.type.end() + 1);
    file.resize(file.size() + 4);
    std::memcpy(file.data() + file.size() - 4, &c.stated, 4);
    file.insert(file.end(), c.value.begin(), c.value.end());
    file.resize(file.size() + 64, 0);
    const std::string expected = "The OpenEXR attribute \"attribute\" of type \"" + c.type + "\" states " +
                                 std::to_string(c.stated) + " bytes but its value takes " + std::to_string(c.takes);
    const auto image = exr::read(file, Limits{});
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message(), expected);
    const auto info = exr::read_info(file);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(), expected);
  }
  const auto fuzzed = exr::read_info(test::fixture("chlist-hides-string-2g.exr"));
  ASSERT_FALSE(fuzzed.ok());
  EXPECT_THAT(fuzzed.error().message(), ::testing::HasSubstr("\"channels\" of type \"chlist\" states 73 bytes"));
}

// A two-part file written by the library reads (its first part); the same file whose second part states an
// attribute bigger than the file is refused, so every part's header is walked.
TEST(Exr, AttributesOfEveryPartAreChecked) {
  const auto path = test::temp_path("two_parts.exr");
  {
    std::vector<Imf::Header> headers;
    for (const char* part : {"first", "second"}) {
      Imf::Header header(4, 3);
      header.setName(part);
      header.setType(Imf::SCANLINEIMAGE);
      header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
      headers.push_back(header);
    }
    Imf::addComments(headers[1], "a note on the second part");
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
    std::vector<float> luminance(12, 0.5f);
    for (int i = 0; i < 2; ++i) {
      Imf::OutputPart part(file, i);
      Imf::FrameBuffer frame;
      frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(luminance.data()), sizeof(float),
                                   4 * sizeof(float)));
      part.setFrameBuffer(frame);
      part.writePixels(3);
    }
  }
  tavu_shared::Bytes file = test::read_file(path);
  std::filesystem::remove(path);
  const auto image = exr::read(file, Limits{});
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  EXPECT_EQ(image->width(), 4u);
  EXPECT_TRUE(exr::read_info(file).ok());

  const std::string key("comments\0string\0", 16);
  const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
  ASSERT_NE(at, file.end());
  const auto size_at = static_cast<std::size_t>(at - file.begin()) + key.size();
  const std::int32_t huge = 0x7fffffff;
  std::memcpy(file.data() + size_at, &huge, 4);
  const std::size_t left = file.size() - size_at - 4;
  const auto refused = exr::read(file, Limits{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), stated_size_error("comments", left));
}

}  // namespace
}  // namespace raster
