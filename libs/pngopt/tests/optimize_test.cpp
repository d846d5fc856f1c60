// The optimiser against ImageMagick (and apngdis for animations) as independent decoders: generated
// images of every colour type and bit depth, interlaced input, chunks, animations and broken files.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "png_fixture.hpp"
#include "pngopt/pngopt.hpp"

namespace pngopt::test {
namespace {

using Sample = std::function<unsigned(unsigned x, unsigned y, unsigned c)>;

// Mixes the coordinates and channel into a scattered unsigned value with multiplies, xors and
// shifts; the tests use it only through small moduli, as the noise in textured and sparse and as
// the low bytes of 16-bit samples.
unsigned hash(unsigned x, unsigned y, unsigned c) {
  unsigned h = x * 73856093U ^ y * 19349663U ^ c * 83492791U;
  h ^= h >> 13;
  h *= 0x5bd1e995U;
  return h ^ (h >> 15);
}

// Rows packed at `depth`, samples from `sample` (already within range).
Bytes pack(unsigned w, unsigned h, unsigned depth, unsigned channels, const Sample& sample) {
  // Rows are whole bytes with no filter byte: 64 pixels of 1-bit grey take (64 + 7) / 8 = 8 bytes,
  // and 64 pixels of 8-bit RGB take 192. The buffer starts zeroed because sub-byte samples are
  // ORed in.
  const std::size_t stride = (static_cast<std::size_t>(w) * channels * depth + 7) / 8;
  Bytes rows(stride * h, 0);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      for (unsigned c = 0; c < channels; ++c) {
        const unsigned v = sample(x, y, c);
        const std::size_t s = static_cast<std::size_t>(x) * channels + c;
        std::uint8_t* row = rows.data() + y * stride;
        // Sixteen-bit samples go most significant byte first, as PNG stores them.
        if (depth == 16) {
          row[2 * s] = static_cast<std::uint8_t>(v >> 8);
          row[2 * s + 1] = static_cast<std::uint8_t>(v);
        } else if (depth == 8) {
          row[s] = static_cast<std::uint8_t>(v);
        } else {
          const std::size_t bit = s * depth;
          // Sub-byte samples fill each byte from its high bits down: at depth 2, sample 5 starts
          // at bit 10, so it lands in byte 1 shifted left by 8 - 2 - 2 = 4. A value wider than the
          // depth would spill into its neighbours, which is why samples must already be in range.
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - depth - bit % 8));
        }
      }
  return rows;
}

// Everything needed to write one test PNG: size, IHDR colour type and depth, a sample function for
// the pixel values, and optional PLTE and tRNS payloads, which are left out of the file when
// empty.
struct Image {
  Image(unsigned width, unsigned height, std::uint8_t ct, std::uint8_t bit_depth, Sample s, Bytes palette = {},
        Bytes transparency = {})
      : w(width), h(height), colour_type(ct), depth(bit_depth), sample(std::move(s)), plte(std::move(palette)),
        trns(std::move(transparency)) {}
  unsigned w;
  unsigned h;
  std::uint8_t colour_type;
  std::uint8_t depth;
  Sample sample;
  Bytes plte;
  Bytes trns;
};

// Builds a single-IDAT PNG: IHDR, then the `before` chunks, PLTE and tRNS when given, the packed
// and zlib-compressed rows, and then the `after` chunks, in that order. Tests use this to place
// ancillary chunks on either side of the image data.
Bytes make_png(const Image& im, const std::vector<Chunk>& before = {}, const std::vector<Chunk>& after = {}) {
  const unsigned channels = detail::channel_count(im.colour_type);
  const Bytes rows = pack(im.w, im.h, im.depth, channels, im.sample);
  const std::size_t stride = (static_cast<std::size_t>(im.w) * channels * im.depth + 7) / 8;
  std::vector<Chunk> chunks{{"IHDR", ihdr(im.w, im.h, im.depth, im.colour_type)}};
  chunks.insert(chunks.end(), before.begin(), before.end());
  if (!im.plte.empty()) chunks.push_back({"PLTE", im.plte});
  if (!im.trns.empty()) chunks.push_back({"tRNS", im.trns});
  chunks.push_back({"IDAT", zlib(with_filter_bytes(rows, stride))});
  chunks.insert(chunks.end(), after.begin(), after.end());
  return assemble(chunks);
}

// Noise over a gradient: compressible, but not trivially.
unsigned textured(unsigned x, unsigned y, unsigned c, unsigned max) {
  // Adds hash noise of 0 to 5 to a diagonal ramp and wraps the result into 0..max. For example, x
  // = 1, y = 2, c = 0 with noise 4 gives (3 + 10 + 0 + 4) % 16 = 1 at max 15. The c * 40 term
  // makes channels differ, so RGB cases are not grey.
  return (x * 3 + y * 5 + c * 40 + hash(x, y, c) % 6) % (max + 1);
}

// Returns 1 only where the hash is a multiple of 16, which breaks up the block patterns of the
// low-depth grey cases at scattered pixels.
unsigned sparse(unsigned x, unsigned y) { return hash(x, y, 0) % 16 == 0 ? 1U : 0U; }

// IHDR data starts at byte 16 (8 signature bytes, then the chunk length and type) and begins with
// 4 bytes of width and 4 of height. So the bit depth is byte 24, the colour type byte 25 and,
// further on, the interlace method byte 28.
std::uint8_t out_depth(const Bytes& png) { return png[24]; }
std::uint8_t out_colour_type(const Bytes& png) { return png[25]; }

// One image of the lossless test: a name for traces, the input to write, a predicate on the
// output's colour type and depth, and whether ImageMagick should interlace the input first.
struct Case {
  const char* name;
  Image image;
  std::function<bool(std::uint8_t colour_type, std::uint8_t depth)> expected;  // the reduction we want
  bool interlace_with_magick = false;
};

std::vector<Case> cases() {
  const auto any = [](std::uint8_t, std::uint8_t) { return true; };
  Bytes plte12;
  // Twelve RGB entries, 36 bytes, for the palette case. Its indices run 0 to 11, and 12 colours
  // need 4 bits because 3 bits hold only 8.
  for (unsigned i = 0; i < 12; ++i) plte12.insert(plte12.end(), {std::uint8_t(i * 20), std::uint8_t(255 - i * 20), 77});
  // The four-level cases use 0, 85, 170 and 255, the 2-bit grey levels scaled to 8 bits, so a
  // depth of at most 2 is expected. The rgb8 key case gives pixels on every seventh diagonal
  // exactly 10, 20, 30, the tRNS colour. The rgb16 samples are v * 257, whose two bytes are equal.
  std::vector<Case> list{
      {"grey1", {64, 48, 0, 1, [](unsigned x, unsigned y, unsigned) { return (x / 4 + y / 3 + sparse(x, y)) % 2; }}, any},
      {"grey2", {64, 48, 0, 2, [](unsigned x, unsigned y, unsigned) { return (x / 4 + y / 3 + sparse(x, y)) % 4; }}, any},
      {"grey4", {64, 48, 0, 4, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 15); }}, any},
      {"grey8", {64, 48, 0, 8, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255); }}, any},
      {"grey16", {64, 48, 0, 16, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255) * 256 + hash(x, y, c) % 256; }}, any},
      {"grey8 with four levels",
       {64, 48, 0, 8, [](unsigned x, unsigned y, unsigned) { return 85U * ((x / 3 + y / 2 + hash(x, y, 0) % 2) % 4); }},
       [](std::uint8_t, std::uint8_t d) { return d <= 2; }},
      {"grey8 with four levels and a transparent key",
       {64, 48, 0, 8, [](unsigned x, unsigned y, unsigned) { return 85U * ((x / 3 + y / 2 + hash(x, y, 0) % 2) % 4); },
        {}, {0, 85}},
       [](std::uint8_t, std::uint8_t d) { return d <= 2; }},
      {"palette with tRNS",
       {64, 48, 3, 8, [](unsigned x, unsigned y, unsigned) { return (x / 4 + y / 3) % 12; }, plte12, {0, 128, 255}},
       [](std::uint8_t ct, std::uint8_t d) { return ct == 3 && d == 4; }},
      {"rgb8", {64, 48, 2, 8, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255); }}, any},
      {"rgb8 all grey", {64, 48, 2, 8, [](unsigned x, unsigned y, unsigned) { return textured(x, y, 0, 255); }},
       [](std::uint8_t ct, std::uint8_t) { return ct == 0 || ct == 3; }},
      {"rgb8 with key",
       {64, 48, 2, 8, [](unsigned x, unsigned y, unsigned c) { return (x + y) % 7 == 0 ? 10U + 10 * c : textured(x, y, c, 255); },
        {}, {0, 10, 0, 20, 0, 30}},
       any},
      {"rgba8 opaque",
       {64, 48, 6, 8, [](unsigned x, unsigned y, unsigned c) { return c == 3 ? 255U : textured(x, y, c, 255); }},
       [](std::uint8_t ct, std::uint8_t) { return ct == 2 || ct == 3; }},
      {"rgba8 alpha, transparent colours vary",
       {64, 48, 6, 8, [](unsigned x, unsigned y, unsigned c) { return c == 3 ? (x < 20 ? 0U : (x * y) % 256) : textured(x, y, c, 255); }},
       any},
      {"rgba8 few colours, transparent colours vary",
       {64, 48, 6, 8, [](unsigned x, unsigned y, unsigned c) { return c == 3 ? ((x / 8) % 3 == 0 ? 0U : 255U) : ((x / 8 + y / 6) % 5) * 50 + c; }},
       [](std::uint8_t ct, std::uint8_t) { return ct == 3; }},
      {"grey+alpha8", {64, 48, 4, 8, [](unsigned x, unsigned y, unsigned c) { return c == 1 ? (y * 5) % 256 : textured(x, y, c, 255); }}, any},
      {"rgb16 redundant low bytes",
       {64, 48, 2, 16, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255) * 257; }},
       [](std::uint8_t, std::uint8_t d) { return d == 8; }},
      {"rgba16", {64, 48, 6, 16, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255) * 256 + (x + c) % 256; }}, any},
      {"rgba8 large", {400, 300, 6, 8, [](unsigned x, unsigned y, unsigned c) { return c == 3 ? (x > 200 ? 255U : y % 256) : textured(x / 2, y, c, 255); }}, any},
  };
  // Adds interlaced copies of four cases. The inner loop walks a copy of the list because
  // push_back into the vector being walked could reallocate it under the loop. The copies accept
  // any colour type and depth, since ImageMagick writes their input itself.
  for (const char* name : {"grey2", "palette with tRNS", "rgba8 alpha, transparent colours vary", "rgb8"}) {
    for (const Case& c : std::vector<Case>(list))
      if (std::string(c.name) == name) {
        Case interlaced = c;
        interlaced.interlace_with_magick = true;
        interlaced.expected = any;
        list.push_back(interlaced);
      }
  }
  return list;
}

// For each case: write the input, optionally have ImageMagick interlace it, and optimise it. The
// output must be smaller, and its 16-bit RGBA, as ImageMagick decodes it, must equal the input's.
TEST(OptimizePng, IsLosslessAndSmallerOnEveryColourTypeAndDepth) {
  const ScratchDir scratch;
  const auto& dir = scratch.path();
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + (c.interlace_with_magick ? " (interlaced by ImageMagick)" : ""));
    // n advances once per case, after both names are formed, so each case's input and output share
    // a number.
    const auto in_path = dir / ("in" + std::to_string(n) + ".png");
    const auto out_path = dir / ("out" + std::to_string(n++) + ".png");
    write_file(in_path, make_png(c.image));
    if (c.interlace_with_magick) {
      run("convert '" + in_path.string() + "' -interlace PNG '" + in_path.string() + "'");
      // Byte 28 is the IHDR interlace method; a value of 1 confirms that the convert call produced
      // interlaced input.
      ASSERT_EQ(read_file(in_path)[28], 1) << "ImageMagick did not interlace";
    }
    const Bytes input = read_file(in_path);
    auto out = optimize_png(input);
    ASSERT_TRUE(out.ok()) << out.error().full_text();
    // Both bounds are checked so that a failure tells growth apart from no gain at all.
    EXPECT_LE(out->size(), input.size());
    EXPECT_LT(out->size(), input.size()) << "nothing gained";
    write_file(out_path, *out);
    const Bytes expected = magick_rgba16(in_path);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(magick_rgba16(out_path), expected);
    EXPECT_TRUE(c.expected(out_colour_type(*out), out_depth(*out)))
        << "colour type " << int(out_colour_type(*out)) << ", depth " << int(out_depth(*out));
    if (c.interlace_with_magick) {
      // The optimised file is written without interlacing even when its input had it.
      EXPECT_EQ((*out)[28], 0);
    }
  }
}

TEST(OptimizePng, KeepsEveryOtherChunkInPlace) {
  const Bytes exif{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  const Bytes text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  const Bytes late{'A', 'u', 't', 'h', 'o', 'r', 0, 'm', 'e'};
  const Bytes private_chunk{1, 2, 3};
  // An RGB image that is grey throughout, so the colour type changes and bKGD (RGB form) must go.
  Image im{32, 32, 2, 8, [](unsigned x, unsigned y, unsigned) { return textured(x, y, 0, 255); }};
  // An RGB bKGD holds three 16-bit samples, six bytes in all. Once the image becomes grey or
  // palette, that layout no longer matches the colour type.
  const std::vector<Chunk> before{{"eXIf", exif}, {"tEXt", text}, {"bKGD", {0, 1, 0, 1, 0, 1}}};
  const std::vector<Chunk> after{{"tEXt", late}, {"prVt", private_chunk}};
  const Bytes input = make_png(im, before, after);
  auto out = optimize_png(input);
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  ASSERT_LT(out->size(), input.size());
  ASSERT_NE(out_colour_type(*out), 2);

  std::vector<std::string> types;
  std::vector<Bytes> payloads;
  for (const auto& c : chunks_of(*out)) {
    // Runs of IDAT are folded into one entry, so positions count chunk kinds however the output
    // splits its image data.
    if (c.type == "IDAT" && !types.empty() && types.back() == "IDAT") continue;
    types.push_back(c.type);
    payloads.push_back(c.data);
  }
  // Returns the index of the nth (from 0) chunk of a type, or -1. Because of the &&, nth is
  // decremented only on a matching type: for nth = 1, the first match sees 1, fails and leaves 0,
  // and the second match sees 0 and is returned.
  const auto at = [&](const std::string& type, std::size_t nth = 0) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < types.size(); ++i)
      if (types[i] == type && nth-- == 0) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  const std::ptrdiff_t idat = at("IDAT");
  ASSERT_GE(at("eXIf"), 0);
  // Ancillary chunks keep their order and their side of the image data: both before-chunks precede
  // IDAT, and the later tEXt and the private chunk follow it.
  EXPECT_LT(at("eXIf"), at("tEXt"));
  EXPECT_LT(at("tEXt"), idat);
  EXPECT_GT(at("tEXt", 1), idat);
  EXPECT_GT(at("prVt"), at("tEXt", 1));
  EXPECT_EQ(payloads[static_cast<std::size_t>(at("eXIf"))], exif);
  EXPECT_EQ(payloads[static_cast<std::size_t>(at("tEXt"))], text);
  EXPECT_EQ(payloads[static_cast<std::size_t>(at("tEXt", 1))], late);
  EXPECT_EQ(payloads[static_cast<std::size_t>(at("prVt"))], private_chunk);
  EXPECT_EQ(at("bKGD"), -1) << "an RGB background in a grey or palette image is invalid";
  EXPECT_EQ(types.back(), "IEND");

  // Where the format stays, bKGD stays too.
  Image colourful{64, 48, 2, 8, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255); }};
  // The same kind of background on an image with real colour: the RGB colour type survives, so
  // bKGD must come through byte for byte.
  const Bytes with_background = make_png(colourful, {{"bKGD", {0, 1, 0, 2, 0, 3}}});
  auto kept = optimize_png(with_background);
  ASSERT_TRUE(kept.ok());
  ASSERT_LT(kept->size(), with_background.size());
  bool found = false;
  for (const auto& c : chunks_of(*kept)) found = found || (c.type == "bKGD" && c.data == Bytes{0, 1, 0, 2, 0, 3});
  EXPECT_EQ(out_colour_type(*kept), 2);
  EXPECT_TRUE(found);
}

Bytes fctl(std::uint32_t seq, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  return pngcontainer::fctl_data({seq, w, h, x, y, 1, 10, 0, 0});  // delay 1/10 s, dispose none, blend source
}

TEST(OptimizePng, AnimationStaysValidAndFramesIdentical) {
  // Three RGBA frames of 48x40; the second covers a 20x10 rectangle at (5, 7), its data split over two
  // fdAT chunks; a tEXt chunk sits between the frames.
  const auto frame = [](unsigned w, unsigned h, unsigned seed) {
    // Each frame is fully opaque 8-bit RGBA with one filter byte per row of w * 4 bytes; the seed
    // shifts the texture so that frames differ.
    return with_filter_bytes(pack(w, h, 8, 4, [&](unsigned x, unsigned y, unsigned c) {
                               return c == 3 ? 255U : textured(x + seed, y, c, 255);
                             }),
                             static_cast<std::size_t>(w) * 4);
  };
  const Bytes f1 = zlib(frame(20, 10, 3));
  // The second frame's zlib stream is split in half over two fdAT chunks, so the optimiser has to
  // join fdAT payloads before inflating. Each fdAT payload begins with its 4-byte big-endian
  // sequence number.
  const auto half = static_cast<std::ptrdiff_t>(f1.size() / 2);
  Bytes fd1a{0, 0, 0, 2};
  fd1a.insert(fd1a.end(), f1.begin(), f1.begin() + half);
  Bytes fd1b{0, 0, 0, 3};
  fd1b.insert(fd1b.end(), f1.begin() + half, f1.end());
  Bytes fd2{0, 0, 0, 5};
  const Bytes f2 = zlib(frame(48, 40, 9));
  fd2.insert(fd2.end(), f2.begin(), f2.end());
  // Sequence numbers 0 to 5 run through the fcTL and fdAT chunks in file order, and the first
  // frame's image is the IDAT. acTL gives 3 frames and 0 plays.
  const Bytes input = assemble({{"IHDR", ihdr(48, 40, 8, 6)},
                                {"acTL", {0, 0, 0, 3, 0, 0, 0, 0}},
                                {"fcTL", fctl(0, 48, 40, 0, 0)},
                                {"IDAT", zlib(frame(48, 40, 0))},
                                {"fcTL", fctl(1, 20, 10, 5, 7)},
                                {"fdAT", fd1a},
                                {"fdAT", fd1b},
                                {"tEXt", {'a', 0, 'b'}},
                                {"fcTL", fctl(4, 48, 40, 0, 0)},
                                {"fdAT", fd2}});
  auto out = optimize_png(input);
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  EXPECT_LT(out->size(), input.size());

  // Sequence numbers count every fcTL and fdAT from 0 without gaps; acTL and text unchanged.
  std::uint32_t expected_sequence = 0;
  int frames = 0;
  bool text = false;
  for (const auto& c : chunks_of(*out)) {
    if (c.type == "fcTL" || c.type == "fdAT") {
      // The first 4 bytes of each fcTL and fdAT are its sequence number. APNG requires these to
      // run without gaps in file order, however many fdAT chunks the output uses.
      EXPECT_EQ(tavu_shared::load_be32(c.data.data()), expected_sequence++);
    }
    if (c.type == "fcTL") ++frames;
    if (c.type == "acTL") {
      EXPECT_EQ(c.data, (Bytes{0, 0, 0, 3, 0, 0, 0, 0}));
    }
    text = text || c.type == "tEXt";
  }
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(text);

  // apngdis composes the frames; every composed frame must match.
  const ScratchDir scratch;
  const auto dir = scratch.path() / "apng";
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_directories(dir / "out");
  write_file(dir / "in" / "a.png", input);
  write_file(dir / "out" / "a.png", *out);
  // apngdis decomposes each animation into f1, f2 and f3 in its own directory, and the frames are
  // then compared as ImageMagick decodes them.
  for (const char* side : {"in", "out"}) run("cd '" + (dir / side).string() + "' && apngdis a.png f");
  for (const char* name : {"f1.png", "f2.png", "f3.png"}) {
    SCOPED_TRACE(name);
    const Bytes a = magick_rgba16(dir / "in" / name);
    ASSERT_FALSE(a.empty()) << "apngdis could not read the input animation";
    EXPECT_EQ(magick_rgba16(dir / "out" / name), a);
  }
}

TEST(OptimizePng, NeverLargerThanItsInput) {
  // A 1x1 image has next to nothing to gain: what comes back is smaller, or the very same bytes.
  const Bytes tiny = make_png(Image{1, 1, 0, 1, [](unsigned, unsigned, unsigned) { return 1U; }});
  auto same = optimize_png(tiny);
  ASSERT_TRUE(same.ok());
  // The output must be the input unchanged only when nothing was gained; a smaller output is
  // accepted as it is.
  if (same->size() >= tiny.size()) {
    EXPECT_EQ(*same, tiny);
  }
  // Optimised once, it has nothing left to gain at all.
  auto again = optimize_png(*same);
  ASSERT_TRUE(again.ok());
  // Running again on that result must give identical bytes, not merely a size that is no larger.
  EXPECT_EQ(*again, *same);
  // A second pass over an optimised file finds nothing to improve.
  const Bytes input = make_png(Image{64, 48, 6, 8, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255); }});
  auto once = optimize_png(input);
  ASSERT_TRUE(once.ok());
  auto twice = optimize_png(*once);
  ASSERT_TRUE(twice.ok());
  // Here the second pass is only required not to grow the file, not to return identical bytes.
  EXPECT_LE(twice->size(), once->size());
}

TEST(OptimizePng, OptionsNarrowTheSearch) {
  // Samples of v * 257 fit in 8 bits, so a 16-bit output can come only from the disabled
  // reductions.
  const Image im{64, 48, 2, 16, [](unsigned x, unsigned y, unsigned c) { return textured(x, y, c, 255) * 257; }};
  const Bytes input = make_png(im);
  Options options;
  options.reductions = false;
  options.filters = {FilterStrategy::Paeth};
  options.parallel_trials = 1;
  auto out = optimize_png(input, options);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out_depth(*out), 16) << "reductions were off";
  for (const auto& c : chunks_of(*out))
    if (c.type == "IDAT") {
      // Each of the 48 rows is 1 filter byte plus 64 pixels times 6 bytes (three 16-bit channels),
      // 385 bytes, for 18,480 bytes in all.
      Bytes rows(48 * (1 + 64 * 6));
      std::size_t n = 0;
      std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
          libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
      ASSERT_EQ(libdeflate_zlib_decompress(d.get(), c.data.data(), c.data.size(), rows.data(), rows.size(), &n),
                LIBDEFLATE_SUCCESS);
      // Filter type 4 is Paeth in PNG, the only strategy allowed here, so every row must carry it.
      for (std::size_t y = 0; y < 48; ++y) EXPECT_EQ(rows[y * (1 + 64 * 6)], 4) << "row " << y;
    }
  options.max_decompressed_bytes = 1000;
  // A 1000-byte limit is well below the 18,480 bytes these rows decompress to, so the same input
  // must now be refused.
  EXPECT_FALSE(optimize_png(input, options).ok());
}

// Small, with its trials screened at a middle level; large enough to be ranked at a fast level first, with
// brute force split into bands of rows; and larger still, ranked on a sample of its rows and then filtered in
// full and compressed in pieces: how many threads run the trials, and how many more the final rounds' memory
// affords them, changes nothing in the result, and the result has the input's pixels.
TEST(OptimizePng, SameResultWithAnyNumberOfThreads) {
  const ScratchDir scratch;
  const Sample sample = [](unsigned x, unsigned y, unsigned c) {
    // Alpha is opaque past x = 240 and varies elsewhere, so only the two wider images have opaque
    // columns; colours are textured on a coarser grid.
    return c == 3 ? (x > 240 ? 255U : (x + y) % 256) : textured(x / 3, y / 2, c, 255);
  };
  // Each size is run under every setting, and the first run's bytes are the reference that every
  // other setting must reproduce exactly.
  for (const auto& [w, h] : {std::pair{64U, 48U}, std::pair{480U, 360U}, std::pair{1100U, 480U}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Bytes input = make_png(Image{w, h, 6, 8, sample});
    std::optional<Bytes> first;
    // (trials, final round memory): one more thread for the pieces, or as many as there are.
    for (const auto& [threads, memory] : {std::pair{1U, std::uint64_t{0}}, std::pair{3U, std::uint64_t{0}},
                                          std::pair{0U, std::uint64_t{0}}, std::pair{1U, std::uint64_t{12'000'000}},
                                          std::pair{2U, std::uint64_t{1} << 30}}) {
      SCOPED_TRACE(std::to_string(threads) + " trials, " + std::to_string(memory) + " bytes");
      Options options;
      options.parallel_trials = threads;
      options.final_round_memory = memory;
      auto out = optimize_png(input, options);
      ASSERT_TRUE(out.ok()) << out.error().full_text();
      EXPECT_LT(out->size(), input.size());
      if (!first) first = *out;
      EXPECT_EQ(*out, *first);
    }
    write_file(scratch.path() / "in.png", input);
    write_file(scratch.path() / "out.png", *first);
    // Pixels are checked once per size, on the reference output, since every other output is
    // byte-identical to it.
    EXPECT_EQ(magick_rgba16(scratch.path() / "out.png"), magick_rgba16(scratch.path() / "in.png"));
  }
}

TEST(OptimizePng, BrokenFilesAreErrors) {
  // A 16x8 palette image at depth 4 with three PLTE entries and index values 0 to 2.
  const Image im{16, 8, 3, 4, [](unsigned x, unsigned y, unsigned) { return (x + y) % 3; }, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  const Bytes good = make_png(im);
  ASSERT_TRUE(optimize_png(good).ok());
  // Every truncation, including the bare signature.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(optimize_png(detail::ByteView(good.data(), n)).ok()) << "truncated to " << n;

  const auto one_idat = [](Bytes header, Bytes idat, std::vector<Chunk> extra = {}) {
    std::vector<Chunk> chunks{{"IHDR", std::move(header)}};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back({"IDAT", std::move(idat)});
    return assemble(chunks);
  };
  Bytes bad_crc = good;
  // The signature takes 8 bytes and IHDR takes 25, so the next chunk starts at byte 33 and its
  // type spans bytes 37 to 40. Flipping a bit there breaks the CRC, which covers the type.
  bad_crc[40] ^= 1;
  Bytes bad_signature = good;
  // Byte 1 of the signature is the P of PNG.
  bad_signature[1] = 'Q';
  const Bytes row{0, 1, 2, 3};
  // Each entry breaks one rule. Depth 4 is not allowed for RGB, and filter types run 0 to 4. A 4x2
  // 8-bit grey image needs 2 x 5 = 10 filtered bytes, and a 4x1 image needs 5. A 6-byte PLTE gives
  // two entries, so indices 2 and 3 fall outside it. An uppercase first letter makes ABCD
  // critical.
  const struct {
    const char* name;
    Bytes png;
  } broken[] = {
      {"bad CRC", bad_crc},
      {"bad signature", bad_signature},
      {"absurd size for its data", one_idat(ihdr(0x7fffffff, 0x7fffffff, 16, 6), zlib(Bytes(100, 0)))},
      {"zero width", one_idat(ihdr(0, 1, 8, 0), zlib(Bytes{0}))},
      {"bad depth for RGB", one_idat(ihdr(1, 1, 4, 2), zlib(Bytes{0, 0}))},
      {"unknown filter type", one_idat(ihdr(4, 1, 8, 0), zlib(Bytes{7, 1, 2, 3, 4}))},
      {"data too short", one_idat(ihdr(4, 2, 8, 0), zlib(Bytes{0, 1, 2, 3, 4}))},
      {"data too long", one_idat(ihdr(4, 1, 8, 0), zlib(Bytes{0, 1, 2, 3, 4, 5}))},
      {"not zlib", one_idat(ihdr(4, 1, 8, 0), Bytes{1, 2, 3, 4, 5, 6, 7, 8})},
      {"palette without PLTE", one_idat(ihdr(4, 1, 8, 3), zlib(Bytes{0, 0, 0, 0, 0}))},
      {"palette index out of range",
       one_idat(ihdr(4, 1, 8, 3), zlib(Bytes{0, 0, 1, 2, 3}), {{"PLTE", {1, 2, 3, 4, 5, 6}}})},
      {"unknown critical chunk", one_idat(ihdr(4, 1, 8, 0), zlib(Bytes{0, 1, 2, 3, 4}), {{"ABCD", {}}})},
      {"no IDAT", assemble({{"IHDR", ihdr(4, 1, 8, 0)}})},
  };
  for (const auto& b : broken) EXPECT_FALSE(optimize_png(b.png).ok()) << b.name;
}

}  // namespace
}  // namespace pngopt::test
