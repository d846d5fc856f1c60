/*
 * Tests EXIF normalising, rewriting, IFD patching and orientation reading against TIFF blocks
 * built byte by byte. TiffBuilder writes a header, IFD0 at offset 8 and an optional Exif IFD right
 * after it, in either byte order. Each rewrite case builds its input and its expected output with
 * the same builder, so the whole byte vectors can be compared and only the patched value fields
 * may differ. Malformed cases check that out-of-range offsets, short counts and cut-off entries
 * leave the bytes as they are.
 */
#include "vostrane/exif.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrane {
namespace {

using tavu_shared::Bytes;
using namespace std::string_literals;

// Copies every character, embedded zero bytes included, since the s-suffixed literals below keep
// their NUL bytes.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// TIFF field type codes, as written in each entry's type field.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kRational = 5;

// TIFF and Exif tag numbers: the two size tags and Orientation in IFD0, the Exif IFD pointer, and
// the two pixel-dimension tags of the Exif IFD.
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kPixelX = 40962;
constexpr std::uint16_t kPixelY = 40963;

// Stands for the offset of the Exif IFD in an entry's value; the builder fills it in.
constexpr std::uint32_t kExifIfdHere = 0xfffffffe;

// One 12-byte IFD entry; value fills the four-byte value field, except that a single SHORT keeps
// only its low 16 bits.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;
};

// A TIFF block: the header, IFD0 at offset 8, then the Exif IFD (when given), each IFD followed by a zero
// next-IFD link. A single SHORT sits in the first two bytes of its value field and the other two hold EE EE,
// so that a writer that touches all four bytes shows.
class TiffBuilder {
 public:
  // The byte order picks both the "MM" or "II" mark and how put16 and put32 lay out every number.
  explicit TiffBuilder(bool big_endian) : big_(big_endian) {}

  // Clearing out_ lets one builder make both a case's input and its expected block. The Exif IFD
  // offset is header 8 + count 2 + 12 per entry + next link 4; with five IFD0 entries that is 74.
  // The Exif IFD is written only when it has entries, but a pointer entry in IFD0 still gets this
  // offset.
  Bytes build(const std::vector<Entry>& ifd0, const std::vector<Entry>& exif_ifd = {}) {
    out_.clear();
    const std::uint32_t exif_offset = static_cast<std::uint32_t>(8 + 2 + 12 * ifd0.size() + 4);
    out_.push_back(big_ ? 'M' : 'I');
    out_.push_back(big_ ? 'M' : 'I');
    put16(42);
    put32(8);
    write_ifd(ifd0, exif_offset);
    if (!exif_ifd.empty()) write_ifd(exif_ifd, exif_offset);
    return out_;
  }

  // Same formula as in build, for tests that need the Exif IFD's position; two IFD0 entries give 8
  // + 2 + 24 + 4 = 38.
  [[nodiscard]] std::uint32_t exif_ifd_offset(std::size_t ifd0_entries) const {
    return static_cast<std::uint32_t>(8 + 2 + 12 * ifd0_entries + 4);
  }

 private:
  void write_ifd(const std::vector<Entry>& entries, std::uint32_t exif_offset) {
    put16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
      put16(e.tag);
      put16(e.type);
      put32(e.count);
      // kExifIfdHere is replaced in both IFDs, so a pointer placed in the Exif IFD would also
      // point at the Exif IFD.
      const auto value = e.value == kExifIfdHere ? exif_offset : e.value;
      // The EE EE padding must come through a rewrite unchanged; a reader or writer that treats a
      // SHORT as four bytes makes the comparison fail.
      if (e.type == kShort && e.count == 1) {
        put16(static_cast<std::uint16_t>(value));
        out_.push_back(0xee);
        out_.push_back(0xee);
      } else {
        put32(value);
      }
    }
    // Zero next-IFD link: the builder never chains a further IFD.
    put32(0);
  }
  void put16(std::uint16_t v) {
    const auto hi = static_cast<std::uint8_t>(v >> 8);
    const auto lo = static_cast<std::uint8_t>(v & 0xff);
    // Big-endian puts the high byte first: 42 becomes 00 2A, and little-endian gives 2A 00.
    out_.push_back(big_ ? hi : lo);
    out_.push_back(big_ ? lo : hi);
  }
  // Writes the high half first when big-endian, each half in the same byte order, so 8
  // little-endian becomes 08 00 00 00.
  void put32(std::uint32_t v) {
    put16(static_cast<std::uint16_t>(big_ ? v >> 16 : v & 0xffff));
    put16(static_cast<std::uint16_t>(big_ ? v & 0xffff : v >> 16));
  }

  bool big_;
  Bytes out_;
};

// Each input is also given to rewrite_exif, which must accept exactly the framings that
// normalize_exif accepts.
TEST(NormalizeExif, Framings) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Exif\0"s, std::nullopt},                                       // too short for any framing
      {"MM\0\x2a\0\0\0"s, std::nullopt},                               // header, but only 7 bytes
      {"Exif\0\0"s, ""s},                                              // prefix and nothing else
      {"Exif\0\0not tiff"s, "not tiff"s},                              // the rest is not checked
      {"Exif\0\x01II\x2a\0\x08\0\0\0"s, std::nullopt},                 // prefix needs two zero bytes
      {"II\x2a\0\x08\0\0\0"s, "II\x2a\0\x08\0\0\0"s},                  // bare, little-endian
      {"MM\0\x2a\0\0\0\x08\xff"s, "MM\0\x2a\0\0\0\x08\xff"s},          // bare, big-endian
      {"MI\0\x2a\0\0\0\x08"s, std::nullopt},                           // mixed byte-order mark
      {"MM\x2a\0\0\0\0\x08"s, std::nullopt},                           // 42 in the wrong byte order
      {"\0\0\0\x06MM\0\x2a\0\0\0\x08"s, "MM\0\x2a\0\0\0\x08"s},        // HEIF framing
      {"wxyzII\x2a\0\x08\0\0\0\x01"s, "II\x2a\0\x08\0\0\0\x01"s},      // any four leading bytes
      {"wxyzMM\0\x2a\0\0\0"s, std::nullopt},                           // HEIF framing in 11 bytes
      {"JFIF\0\0\0\0\0\0\0\0"s, std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    const auto data = bytes_of(input);
    const auto normalized = normalize_exif(data);
    // ASSERT stops the loop on a mismatch, so normalized is dereferenced only when it holds a
    // value.
    ASSERT_EQ(normalized.has_value(), expected.has_value()) << input;
    if (expected) {
      EXPECT_EQ(*normalized, bytes_of(*expected)) << input;
    }
    EXPECT_EQ(rewrite_exif(data, 10, 20).has_value(), expected.has_value()) << input;
  }
}

// Input IFDs for one rewrite, the width and height to patch in, and the IFDs expected afterwards.
struct RewriteCase {
  const char* name;
  bool big_endian;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<Entry> ifd0;
  std::vector<Entry> exif_ifd;
  std::vector<Entry> expected_ifd0;
  std::vector<Entry> expected_exif_ifd;
};

// Per these rows, a size tag in its own IFD is patched only with count 1 and SHORT or LONG type,
// and a SHORT only if the value fits: 70000 leaves 100 in place, 65535 is written. Orientation
// with count 1 becomes 1 as SHORT or LONG. The Exif pointer is followed only as a LONG with count
// 1, and the last such pointer wins.
TEST(RewriteExif, PatchesSizeAndOrientationTags) {
  const Entry make{271, kAscii, 4, 0x41424300};
  const Entry pointer{kExifPointer, kLong, 1, kExifIfdHere};
  const RewriteCase cases[] = {
      {"both IFDs, little-endian", false, 640, 480,
       {{kImageWidth, kLong, 1, 100}, {kImageLength, kShort, 1, 50}, {kOrientation, kShort, 1, 6}, make, pointer},
       {{kPixelX, kLong, 1, 100}, {kPixelY, kShort, 1, 50}, make},
       {{kImageWidth, kLong, 1, 640}, {kImageLength, kShort, 1, 480}, {kOrientation, kShort, 1, 1}, make, pointer},
       {{kPixelX, kLong, 1, 640}, {kPixelY, kShort, 1, 480}, make}},
      {"both IFDs, big-endian", true, 640, 480,
       {pointer, {kOrientation, kShort, 1, 8}, {kImageLength, kLong, 1, 50}},
       {{kPixelY, kLong, 1, 50}, {kPixelX, kShort, 1, 100}},
       {pointer, {kOrientation, kShort, 1, 1}, {kImageLength, kLong, 1, 480}},
       {{kPixelY, kLong, 1, 480}, {kPixelX, kShort, 1, 640}}},
      {"width too large for SHORT", true, 70000, 70001,
       {{kImageWidth, kShort, 1, 100}, {kImageLength, kLong, 1, 50}, pointer},
       {{kPixelX, kShort, 1, 100}, {kPixelY, kLong, 1, 50}},
       {{kImageWidth, kShort, 1, 100}, {kImageLength, kLong, 1, 70001}, pointer},
       {{kPixelX, kShort, 1, 100}, {kPixelY, kLong, 1, 70001}}},
      {"65535 still fits SHORT", false, 65535, 1, {{kImageWidth, kShort, 1, 100}}, {},
       {{kImageWidth, kShort, 1, 65535}}, {}},
      {"orientation LONG, count 2, other type", false, 1, 1,
       {{kOrientation, kLong, 1, 3}, {kOrientation, kShort, 2, 0x00060006}, {kOrientation, kAscii, 1, 6}}, {},
       {{kOrientation, kLong, 1, 1}, {kOrientation, kShort, 2, 0x00060006}, {kOrientation, kAscii, 1, 6}}, {}},
      {"size tags need count 1 and SHORT or LONG", false, 9, 9,
       {{kImageWidth, kLong, 2, 100}, {kImageLength, kRational, 1, 50}}, {},
       {{kImageWidth, kLong, 2, 100}, {kImageLength, kRational, 1, 50}}, {}},
      {"each tag only in its own IFD", false, 640, 480,
       {{kPixelX, kLong, 1, 100}, {kPixelY, kLong, 1, 50}, pointer},
       {{kImageWidth, kLong, 1, 100}, {kImageLength, kLong, 1, 50}, {kOrientation, kShort, 1, 6},
        {kPixelX, kLong, 1, 100}},
       {{kPixelX, kLong, 1, 100}, {kPixelY, kLong, 1, 50}, pointer},
       {{kImageWidth, kLong, 1, 100}, {kImageLength, kLong, 1, 50}, {kOrientation, kShort, 1, 6},
        {kPixelX, kLong, 1, 640}}},
      {"SHORT pointer is not followed", false, 640, 480,
       {{kExifPointer, kShort, 1, kExifIfdHere}}, {{kPixelX, kLong, 1, 100}},
       {{kExifPointer, kShort, 1, kExifIfdHere}}, {{kPixelX, kLong, 1, 100}}},
      {"pointer with count 2 is not followed", false, 640, 480,
       {{kExifPointer, kLong, 2, kExifIfdHere}}, {{kPixelX, kLong, 1, 100}},
       {{kExifPointer, kLong, 2, kExifIfdHere}}, {{kPixelX, kLong, 1, 100}}},
      {"the last pointer counts", false, 640, 480,
       {{kExifPointer, kLong, 1, 0xfffffff0}, pointer}, {{kPixelX, kLong, 1, 100}},
       {{kExifPointer, kLong, 1, 0xfffffff0}, pointer}, {{kPixelX, kLong, 1, 640}}},
      {"pointer beyond the block", false, 640, 480,
       {{kImageWidth, kLong, 1, 100}, {kExifPointer, kLong, 1, 0xfffffffe - 1}}, {},
       {{kImageWidth, kLong, 1, 640}, {kExifPointer, kLong, 1, 0xfffffffe - 1}}, {}},
  };
  // Both blocks come from one builder, so they differ only where rewrite_exif is meant to patch.
  for (const auto& c : cases) {
    TiffBuilder builder(c.big_endian);
    const auto input = builder.build(c.ifd0, c.exif_ifd);
    const auto expected = builder.build(c.expected_ifd0, c.expected_exif_ifd);
    EXPECT_EQ(rewrite_exif(input, c.width, c.height), expected) << c.name;
  }
}

// Whatever the framing, the result is the bare patched TIFF block, and the input vector is left as
// it was.
TEST(RewriteExif, FramedInputGivesPatchedBareBlock) {
  TiffBuilder builder(true);
  const auto bare = builder.build({{kImageWidth, kLong, 1, 1}, {kOrientation, kShort, 1, 6}});
  const auto expected = builder.build({{kImageWidth, kLong, 1, 32}, {kOrientation, kShort, 1, 1}});

  auto prefixed = bytes_of("Exif\0\0"s);
  prefixed.insert(prefixed.end(), bare.begin(), bare.end());
  auto heif_framed = bytes_of("\0\0\0\x06"s);
  heif_framed.insert(heif_framed.end(), bare.begin(), bare.end());

  for (const auto& input : {bare, prefixed, heif_framed}) {
    const auto before = input;
    EXPECT_EQ(rewrite_exif(input, 32, 16), expected);
    EXPECT_EQ(input, before);
  }
  // Behind the prefix, bytes that are no TIFF header are passed on as they are.
  EXPECT_EQ(rewrite_exif(bytes_of("Exif\0\0MM\0\x2b\0\0\0\x08\0\x01"s), 1, 1), bytes_of("MM\0\x2b\0\0\0\x08\0\x01"s));
}

// Little-endian, to match TiffBuilder(false) below.
void set_u32_le(Bytes& block, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An offset of 0xfffffffe plus 2 for the count wraps to 0 in 32 bits, which would land inside the
// block if the sum were checked in 32 bits; every such input must come back byte for byte.
TEST(RewriteExif, MalformedOffsetsAndCounts) {
  TiffBuilder builder(false);
  const auto block = builder.build({{kImageWidth, kLong, 1, 100}});
  // IFD0 offsets past the end, including ones where offset + 2 wraps around in 32 bits.
  for (const std::uint32_t offset : {static_cast<std::uint32_t>(block.size()) - 1, 0x7fffffffu, 0xfffffffeu,
                                     0xffffffffu}) {
    auto input = block;
    set_u32_le(input, 4, offset);
    EXPECT_EQ(rewrite_exif(input, 640, 480), input) << offset;
  }

  // A count of 10 with three complete entries and most of a fourth before the end of the block: the three are
  // patched, the walk stops before the fourth.
  const std::vector<Entry> entries{{kOrientation, kShort, 1, 6}, {271, kAscii, 4, 0}, {kImageWidth, kLong, 1, 100},
                                   {kImageLength, kLong, 1, 50}};
  // The orientation and width entries are patched and the ASCII entry between them is left,
  // showing the walk skips entries it does not patch.
  auto truncated = builder.build(entries);
  auto expected = builder.build({{kOrientation, kShort, 1, 1}, {271, kAscii, 4, 0}, {kImageWidth, kLong, 1, 640},
                                 {kImageLength, kLong, 1, 50}});
  for (auto* b : {&truncated, &expected}) {
    (*b)[8] = 10;
    // 8 + 2 + 36 + 11 = 57 bytes: three whole entries and 11 of the fourth's 12 bytes, so
    // ImageLength stays 50 in both blocks.
    b->resize(8 + 2 + 12 * 3 + 11);
  }
  EXPECT_EQ(rewrite_exif(truncated, 640, 480), expected);
}

// The final argument marks the Exif IFD pass, in which the pointer is not reported even though the
// block holds one.
TEST(PatchExifIfd, ReportsThePointerOnlyInTheIfd0Pass) {
  TiffBuilder builder(true);
  auto block = builder.build({{kImageWidth, kLong, 1, 1}, {kExifPointer, kLong, 1, kExifIfdHere}},
                             {{kPixelX, kLong, 1, 1}});
  const auto exif_offset = builder.exif_ifd_offset(2);

  // The first call patches the block, and later calls run on that patched block.
  const auto ifd0 = patch_exif_ifd(block, 8, true, 5, 6, false);
  EXPECT_TRUE(ifd0.found);
  EXPECT_EQ(ifd0.exif_ifd_offset, exif_offset);

  const auto exif_pass = patch_exif_ifd(block, 8, true, 5, 6, true);
  EXPECT_FALSE(exif_pass.found);

  // An IFD whose count is the last two bytes of the block, and offsets past the end.
  block.push_back(0);
  block.push_back(3);
  const auto size = static_cast<std::uint32_t>(block.size());
  // Taken after the patching above, so the out-of-range calls must change nothing.
  const auto before = block;
  // size - 2 reaches the appended count, size - 1 has only one byte of a count, and the others
  // start at or past the end, two of them wrapping in 32 bits.
  for (const std::uint32_t offset : {size - 2, size - 1, size, 0xfffffffeu, 0xffffffffu}) {
    EXPECT_FALSE(patch_exif_ifd(block, offset, true, 5, 6, false).found) << offset;
  }
  EXPECT_EQ(block, before);
}

// Only IFD0's Orientation is read, and only as a SHORT with count 1 and a value from 1 to 8; every
// other case gives Identity.
TEST(ExifOrientation, ReadsIfd0sOrientationOrTakesThePictureAsStored) {
  using raster::Orientation;
  struct Case {
    const char* name;
    Bytes block;
    Orientation expected;
  };
  const std::vector<Case> cases{
      {"big-endian SHORT", TiffBuilder(true).build({{kImageWidth, kLong, 1, 64}, {kOrientation, kShort, 1, 6}}),
       Orientation::Rotate90Clockwise},
      {"little-endian SHORT", TiffBuilder(false).build({{kOrientation, kShort, 1, 8}}),
       Orientation::Rotate90Anticlockwise},
      {"three", TiffBuilder(false).build({{kOrientation, kShort, 1, 3}}), Orientation::Rotate180},
      // Browsers follow only the standard SHORT form; a LONG (or a signed one, as some cameras write) is not
      // turned, so that the result lines up with the original in the window.
      {"LONG", TiffBuilder(false).build({{kOrientation, kLong, 1, 6}}), Orientation::Identity},
      {"out of range", TiffBuilder(false).build({{kOrientation, kShort, 1, 9}}), Orientation::Identity},
      {"two values", TiffBuilder(false).build({{kOrientation, kShort, 2, 6}}), Orientation::Identity},
      {"other type", TiffBuilder(true).build({{kOrientation, kAscii, 1, 6}}), Orientation::Identity},
      {"only in the Exif IFD", TiffBuilder(true).build({{kExifPointer, kLong, 1, kExifIfdHere}},
                                                       {{kOrientation, kShort, 1, 6}}),
       Orientation::Identity},
      {"no TIFF header", bytes_of("Exif\0\0MM"s), Orientation::Identity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exif_orientation(tavu_shared::ByteView(c.block)), c.expected);
  }
  // An entry cut off by the end of the block is not read.
  Bytes cut = TiffBuilder(false).build({{kOrientation, kShort, 1, 6}});
  // 8 + 2 + 10 bytes: the entry needs 12, so two are missing.
  cut.resize(8 + 2 + 10);
  EXPECT_EQ(exif_orientation(tavu_shared::ByteView(cut)), Orientation::Identity);
  // No EXIF block at all also gives the picture as stored.
  EXPECT_EQ(exif_orientation(std::optional<Bytes>{}), Orientation::Identity);
}

}  // namespace
}  // namespace vostrane
