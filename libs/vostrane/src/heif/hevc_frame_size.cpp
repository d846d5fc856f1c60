#include "heif/hevc_frame_size.hpp"

#include "bit_reader.hpp"
#include "isobmff/items.hpp"

namespace vostrane::heif {

namespace {

using tavu_shared::ByteView;
using tavu_shared::Bytes;
using tavu_shared::types::Size;

constexpr std::uint32_t kSequenceParameterSet = 33;
// The configuration record's fixed fields before its arrays of parameter sets.
constexpr std::size_t kRecordHeaderBytes = 22;
// The picture size comes within the first few dozen bytes of a parameter set.
constexpr std::size_t kSpsWindow = 256;

// A NAL unit's payload without the emulation prevention bytes (the 3 of 00 00 03).
Bytes raw_payload(ByteView nal) {
  Bytes raw;
  unsigned zeros = 0;
  for (std::size_t i = 0; i < nal.size() && raw.size() < kSpsWindow; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    raw.push_back(nal[i]);
  }
  return raw;
}

// The general part of a profile_tier_level (profile, flags and level), in bits.
constexpr unsigned kGeneralProfileBits = 88;
constexpr unsigned kLevelBits = 8;

std::optional<Size> sps_picture_size(ByteView nal) {
  const Bytes raw = raw_payload(nal);
  BitReader r(raw);
  r.bits(16);  // NAL unit header
  r.bits(4);   // video parameter set id
  const unsigned sub_layers = r.bits(3);  // sps_max_sub_layers_minus1
  r.bits(1);   // temporal id nesting
  r.bits(kGeneralProfileBits);
  r.bits(kLevelBits);
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (unsigned i = 0; i < sub_layers; ++i) {
    profile_present[i] = r.bits(1) != 0;
    level_present[i] = r.bits(1) != 0;
  }
  if (sub_layers > 0) r.bits(2 * (8 - sub_layers));  // reserved
  for (unsigned i = 0; i < sub_layers; ++i) {
    if (profile_present[i]) r.bits(kGeneralProfileBits);
    if (level_present[i]) r.bits(kLevelBits);
  }
  r.exp_golomb();  // sequence parameter set id
  const std::uint32_t chroma_format = r.exp_golomb();
  const bool separate_planes = chroma_format == 3 && r.bits(1) != 0;
  const std::uint64_t coded_width = r.exp_golomb();
  const std::uint64_t coded_height = r.exp_golomb();
  // The picture shown is the coded one without its conformance window (the padding to whole coding blocks),
  // whose offsets count chroma samples.
  std::uint64_t cropped_width = 0;
  std::uint64_t cropped_height = 0;
  if (r.bits(1) != 0) {
    const std::uint64_t chroma_width = !separate_planes && (chroma_format == 1 || chroma_format == 2) ? 2 : 1;
    const std::uint64_t chroma_height = !separate_planes && chroma_format == 1 ? 2 : 1;
    cropped_width = chroma_width * (std::uint64_t{r.exp_golomb()} + r.exp_golomb());
    cropped_height = chroma_height * (std::uint64_t{r.exp_golomb()} + r.exp_golomb());
  }
  if (!r.ok() || cropped_width >= coded_width || cropped_height >= coded_height) return std::nullopt;
  return Size{static_cast<std::uint32_t>(coded_width - cropped_width),
              static_cast<std::uint32_t>(coded_height - cropped_height)};
}

}  // namespace

std::optional<Size> hevc_frame_size(ByteView hvcc) {
  isobmff::Cursor in(hvcc);
  in.skip(kRecordHeaderBytes);
  const std::uint32_t arrays = in.u8();
  for (std::uint32_t a = 0; a < arrays && in.ok(); ++a) {
    const std::uint32_t nal_type = in.u8() & 0x3F;
    const std::uint32_t count = in.u16();
    for (std::uint32_t n = 0; n < count && in.ok(); ++n) {
      const ByteView nal = in.take(in.u16());
      if (in.ok() && nal_type == kSequenceParameterSet) return sps_picture_size(nal);
    }
  }
  return std::nullopt;
}

}  // namespace vostrane::heif
