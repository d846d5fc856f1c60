/*
 * Tests the WebP decoder against fixture files and against hand-built RIFF containers. Still files
 * are compared sample by sample with what the dwebp tool decodes, while animations are checked for
 * frame count, delays and the colour of each frame's last pixel. The chunk and riff helpers wrap
 * payloads into RIFF/WEBP byte streams around the VP8L bitstream of a real file. This lets EXIF
 * lookup, through find_exif_chunk and the decoder's exif field, be probed with pad bytes, wrong
 * sizes and broken headers. Bad input must fail either at decode or on a later frame, with a
 * non-empty message.
 */
#include "vostrane/webp/decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "test_files.hpp"

// Fixtures in data/webp/ (made by cwebp, webpmux and img2webp from the webp package; see data/webp/README).

namespace vostrane::webp {
namespace {

using raster::PixelLayout;
using test::drain;
using test::read_fixture;

// The RGBA pixels dwebp decodes from a file, as an independent reference.
Bytes dwebp_rgba(const Bytes& file, std::uint32_t width, std::uint32_t height) {
  // dwebp writes a PAM file next to the temporary input, and its header is checked for the
  // expected width and height.
  test::TempFile input("in.webp", file);
  const auto pam = input.dir() / "out.pam";
  const auto result = test::run("dwebp -quiet -pam '" + input.path().string() + "' -o '" + pam.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  const std::string text = tavu_test::read_text_file(pam);
  const auto end = text.find("ENDHDR\n");
  EXPECT_NE(end, std::string::npos);
  EXPECT_NE(text.find("WIDTH " + std::to_string(width) + "\n"), std::string::npos);
  EXPECT_NE(text.find("HEIGHT " + std::to_string(height) + "\n"), std::string::npos);
  // The pixels start right after the 7-byte "ENDHDR\n" marker, four samples per pixel as dwebp's
  // PAM output gives RGBA.
  return Bytes(text.begin() + static_cast<std::ptrdiff_t>(end + 7), text.end());
}

struct StillCase {
  const char* file;
  PixelLayout layout;
};

class StillDecode : public ::testing::TestWithParam<StillCase> {};

// Every fixture decodes to one still 16x12 frame with delay 0/1, a loop count of 0 and no EXIF.
TEST_P(StillDecode, GivesOneFrameWithTheFilesPixels) {
  const Bytes file = read_fixture(std::string("webp/") + GetParam().file);
  auto decoded = WebpDecoder{}.decode(file, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_FALSE(decoded->animated);
  EXPECT_EQ(decoded->loop_count, 0u);
  EXPECT_FALSE(decoded->exif.has_value());
  EXPECT_EQ(decoded->width, 16u);
  EXPECT_EQ(decoded->height, 12u);

  const auto frames = drain(*decoded);
  ASSERT_EQ(frames.size(), 1u);
  const auto& image = frames[0].image;
  EXPECT_EQ(frames[0].delay_numerator, 0u);
  EXPECT_EQ(frames[0].delay_denominator, 1u);
  ASSERT_EQ(image.layout(), GetParam().layout);
  ASSERT_EQ(image.width(), 16u);
  ASSERT_EQ(image.height(), 12u);

  const Bytes reference = dwebp_rgba(file, 16, 12);
  ASSERT_EQ(reference.size(), image.pixel_count() * 4);
  // The reference always has four samples a pixel. For Rgb8 output only the first three of each
  // are compared, so dwebp's alpha is skipped.
  const unsigned channels = image.channels();
  for (std::size_t i = 0; i < image.pixel_count(); ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      ASSERT_EQ(image.u8()[i * channels + c], reference[i * 4 + c]) << "pixel " << i << " channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StillDecode,
                         ::testing::Values(StillCase{"still_lossy_rgb.webp", PixelLayout::Rgb8},
                                           StillCase{"still_lossy_alpha.webp", PixelLayout::Rgba8},
                                           StillCase{"still_lossless_alpha.webp", PixelLayout::Rgba8}),
                         [](const auto& param_info) {
                           // Test names are the file names up to the first dot, e.g.
                           // still_lossy_rgb.
                           std::string name = param_info.param.file;
                           return name.substr(0, name.find('.'));
                         });

TEST(WebpDecoder, ReadsTheExifChunkAndNormalisesIt) {
  // exif.webp carries "Exif\0\0" followed by a minimal little-endian TIFF block.
  auto decoded = WebpDecoder{}.decode(read_fixture("webp/exif.webp"), raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  ASSERT_TRUE(decoded->exif.has_value());
  // The expected block is the TIFF data alone, without the "Exif\0\0" prefix the fixture carries.
  const Bytes tiff{'I', 'I', 0x2a, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*decoded->exif, tiff);
  EXPECT_EQ(drain(*decoded).size(), 1u);
}

TEST(WebpDecoder, AnimationYieldsComposedFramesWithTheirDelays) {
  // anim.webp: 16x12, red 100 ms, green 100 ms, blue 40 ms, loop count 3.
  auto decoded = WebpDecoder{}.decode(read_fixture("webp/anim.webp"), raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_TRUE(decoded->animated);
  EXPECT_EQ(decoded->loop_count, 0u);
  EXPECT_EQ(decoded->width, 16u);
  EXPECT_EQ(decoded->height, 12u);

  const auto frames = drain(*decoded);
  ASSERT_EQ(frames.size(), 3u);
  const std::uint32_t delays[] = {100, 100, 40};
  const std::uint8_t colours[][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& image = frames[i].image;
    EXPECT_EQ(frames[i].delay_numerator, delays[i]);
    EXPECT_EQ(frames[i].delay_denominator, 1u);
    ASSERT_EQ(image.layout(), PixelLayout::Rgba8);
    ASSERT_EQ(image.width(), 16u);
    ASSERT_EQ(image.height(), 12u);
    // Only the last pixel (the final four bytes) is compared; each fixture frame is described
    // above as one solid colour.
    const auto last = image.u8().subspan(image.u8().size() - 4);
    EXPECT_THAT(last, ::testing::ElementsAreArray(colours[i])) << "frame " << i;
  }
}

// --- RIFF chunk lists built around the VP8L bitstream of a real file ---

Bytes chunk(const char (&tag)[5], const Bytes& payload, std::optional<std::uint32_t> declared = std::nullopt) {
  // Builds a RIFF chunk from the four-character tag, a 32-bit little-endian size, the payload, and
  // a zero pad byte when the payload length is odd. `declared` replaces only the size field, so
  // the stated length can disagree with the real payload, e.g. 13 for a 12-byte payload.
  Bytes out(tag, tag + 4);
  const std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(payload.size()));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2 == 1) out.push_back(0);
  return out;
}

// Puts the chunks after the "WEBP" form type under a RIFF header. Its little-endian size counts
// the form type and all chunks but not the 8-byte RIFF header itself.
Bytes riff(const std::vector<Bytes>& chunks) {
  Bytes body{'W', 'E', 'B', 'P'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  const auto size = static_cast<std::uint32_t>(body.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The extended-format header chunk that the built files start with.
Bytes vp8x_16x12() { return chunk("VP8X", {0x10, 0, 0, 0, 15, 0, 0, 11, 0, 0}); }

Bytes vp8l_chunk() {
  // Dropping the 12-byte RIFF/WEBP header leaves the file's single chunk with its header and any
  // pad byte intact.
  const Bytes file = read_fixture("webp/still_lossless_alpha.webp");  // simple format: VP8L chunk at offset 12
  return Bytes(file.begin() + 12, file.end());
}

// A minimal big-endian TIFF block used as the EXIF payload. At 12 bytes its length is even, so its
// chunk gets no pad byte.
const Bytes kTiff{'M', 'M', 0, 0x2a, 0, 0, 0, 8, 0, 0, 0, 0};

struct ChunkCase {
  const char* name;
  std::vector<Bytes> chunks;
  std::optional<Bytes> exif;
};

TEST(WebpDecoder, FindsExifOnlyInAWellFormedChunkList) {
  // Each case lists chunks and the EXIF the decoder should report. Only an upper-case EXIF tag
  // counts and the first of two wins, and an odd-sized chunk before it must be stepped over
  // together with its pad byte. A size that runs past the data, in the EXIF chunk or before it,
  // leaves no EXIF, as does a payload the normaliser does not recognise.
  const std::vector<ChunkCase> cases = {
      {"after VP8X and ICCP", {vp8x_16x12(), chunk("ICCP", {1, 2, 3, 4}), vp8l_chunk(), chunk("EXIF", kTiff)}, kTiff},
      {"behind an odd chunk and its pad byte", {vp8x_16x12(), chunk("ICCP", {1, 2, 3}), vp8l_chunk(), chunk("EXIF", kTiff)}, kTiff},
      {"first of two", {vp8x_16x12(), vp8l_chunk(), chunk("EXIF", kTiff), chunk("EXIF", {'I', 'I', 0x2a, 0, 0, 0, 0, 0})}, kTiff},
      {"lower-case tag", {vp8x_16x12(), vp8l_chunk(), chunk("exif", kTiff)}, std::nullopt},
      {"declares more than remains", {vp8x_16x12(), vp8l_chunk(), chunk("EXIF", kTiff, 13)}, std::nullopt},
      {"behind a chunk that runs past the end", {vp8x_16x12(), vp8l_chunk(), chunk("XMP ", {1, 2}, 0xffffffff), chunk("EXIF", kTiff)}, std::nullopt},
      {"not recognised by the normaliser", {vp8x_16x12(), vp8l_chunk(), chunk("EXIF", {1, 2, 3, 4, 5, 6, 7, 8})}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever happens to EXIF, the image itself must still decode to one Rgba8 frame.
    auto decoded = WebpDecoder{}.decode(riff(c.chunks), raster::Limits{});
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->exif, c.exif);
    const auto frames = drain(*decoded);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].image.layout(), PixelLayout::Rgba8);
  }
}

TEST(WebpDecoder, ExifScanIgnoresWhatIsNoRiffWebp) {
  const Bytes exif = chunk("EXIF", kTiff);
  // 8 bytes of RIFF header, plus 4 for "WEBP", plus 8 for an empty chunk's header, makes 20.
  Bytes short_file = riff({chunk("EXIF", {})});  // 20 bytes would be the minimum; this is 20
  EXPECT_EQ(short_file.size(), 20u);
  EXPECT_TRUE(find_exif_chunk(short_file).has_value());
  short_file.pop_back();
  EXPECT_FALSE(find_exif_chunk(short_file).has_value());

  Bytes not_webp = riff({exif});
  // Byte 8 is the first byte of the "WEBP" form type.
  not_webp[8] = 'A';
  EXPECT_FALSE(find_exif_chunk(not_webp).has_value());
  Bytes not_riff = riff({exif});
  // Byte 0 is the first byte of "RIFF".
  not_riff[0] = 'X';
  EXPECT_FALSE(find_exif_chunk(not_riff).has_value());
}

TEST(WebpDecoder, BadInputFailsCleanly) {
  const Bytes still = read_fixture("webp/still_lossy_rgb.webp");
  const Bytes anim = read_fixture("webp/anim.webp");
  // Inputs range from empty to cut-off files: half of the still file, the animation less its last
  // 30 bytes, or only its first 60 bytes.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"garbage", Bytes(64, 0x5a)},
      {"riff without image", riff({chunk("EXIF", kTiff)})},
      {"truncated still", Bytes(still.begin(), still.begin() + static_cast<std::ptrdiff_t>(still.size() / 2))},
      {"truncated animation", Bytes(anim.begin(), anim.end() - 30)},
      {"animation header only", Bytes(anim.begin(), anim.begin() + 60)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto decoded = WebpDecoder{}.decode(bytes, raster::Limits{});
    // Failing at decode is enough, provided the error carries a message.
    if (!decoded.ok()) {
      EXPECT_FALSE(decoded.error().message().empty());
      continue;
    }
    // An animation may only fail once its broken frame is reached.
    bool failed = false;
    // Otherwise some frame must fail; running out of frames without an error fails the test.
    while (auto item = decoded->frames->next()) {
      if (!item->ok()) {
        failed = true;
        break;
      }
    }
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace vostrane::webp
