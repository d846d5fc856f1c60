/*
 * Turns libheif's heif_error values into the library's Error and Status, and allocates contexts.
 * check is the usual entry point: success becomes kOk, and anything else has its message trimmed
 * and becomes a HeifError. to_error formats that as "Code(SubCode) message" through the two name
 * tables, where numbers missing from a table print as "Unknown".
 */
#include "heif/heif_support.hpp"

#include <fmt/format.h>

#include <cctype>
#include <string_view>

namespace vostrane::heif {

// Numbers outside 1 to 14 give "Unknown", so the error's text is still printed, for example
// "Unknown(Unspecified) message".
std::string_view heif_error_code_name(int code) {
  switch (code) {
    case 1: return "InputDoesNotExist";
    case 2: return "InvalidInput";
    case 3: return "UnsupportedFileType";
    case 4: return "UnsupportedFeature";
    case 5: return "UsageError";
    case 6: return "MemoryAllocationError";
    case 7: return "DecoderPluginError";
    case 8: return "EncoderPluginError";
    case 9: return "EncodingError";
    case 10: return "ColorProfileDoesNotExist";
    case 11: return "PluginLoadingError";
    case 12: return "Canceled";
    case 13: return "EndOfSequence";
    case 14: return "ContextCreateFailed";
    default: return "Unknown";
  }
}

// By number rather than by libheif's constants: the table also names the sub-errors of libheif releases
// newer than the one this is built against.
std::string_view heif_suberror_code_name(int subcode) {
  switch (subcode) {
    case 0: return "Unspecified";
    case 100: return "EndOfData";
    case 101: return "InvalidBoxSize";
    case 102: return "NoFtypBox";
    case 103: return "NoIdatBox";
    case 104: return "NoMetaBox";
    case 105: return "NoHdlrBox";
    case 106: return "NoHvccBox";
    case 107: return "NoPitmBox";
    case 108: return "NoIpcoBox";
    case 109: return "NoIpmaBox";
    case 110: return "NoIlocBox";
    case 111: return "NoIinfBox";
    case 112: return "NoIprpBox";
    case 113: return "NoIrefBox";
    case 114: return "NoPictHandler";
    case 115: return "IpmaBoxReferencesNonExistingProperty";
    case 116: return "NoPropertiesAssignedToItem";
    case 117: return "NoItemData";
    case 118: return "InvalidGridData";
    case 119: return "MissingGridImages";
    case 120: return "InvalidCleanAperture";
    case 121: return "InvalidOverlayData";
    case 122: return "OverlayImageOutsideOfCanvas";
    case 123: return "AuxiliaryImageTypeUnspecified";
    case 124: return "NoOrInvalidPrimaryItem";
    case 125: return "NoInfeBox";
    case 126: return "UnknownColorProfileType";
    case 127: return "WrongTileImageChromaFormat";
    case 128: return "InvalidFractionalNumber";
    case 129: return "InvalidImageSize";
    case 130: return "InvalidPixiBox";
    case 131: return "NoAv1cBox";
    case 132: return "WrongTileImagePixelDepth";
    case 133: return "UnknownNclxColorPrimaries";
    case 134: return "UnknownNclxTransferCharacteristics";
    case 135: return "UnknownNclxMatrixCoefficients";
    case 136: return "InvalidRegionData";
    case 137: return "NoIspeProperty";
    case 138: return "CameraIntrinsicMatrixUndefined";
    case 139: return "CameraExtrinsicMatrixUndefined";
    case 140: return "InvalidJ2kCodeStream";
    case 141: return "NoVvccBox";
    case 142: return "NoIcbrBox";
    case 143: return "NoAvccBox";
    // Numbers skipped by the table, such as 144 to 148, fall through to "Unknown".
    case 149: return "InvalidMiniBox";
    case 150: return "DecompressionInvalidData";
    case 151: return "NoMoovBox";
    case 1000: return "SecurityLimitExceeded";
    case 1001: return "CompressionInitialisationError";
    case 2000: return "NonExistingItemReferenced";
    case 2001: return "NullPointerArgument";
    case 2002: return "NonExistingImageChannelReferenced";
    case 2003: return "UnsupportedPluginVersion";
    case 2004: return "UnsupportedWriterVersion";
    case 2005: return "UnsupportedParameter";
    case 2006: return "InvalidParameterValue";
    case 2007: return "InvalidProperty";
    case 2008: return "ItemReferenceCycle";
    case 3000: return "UnsupportedCodec";
    case 3001: return "UnsupportedImageType";
    case 3002: return "UnsupportedDataVersion";
    case 3003: return "UnsupportedColorConversion";
    case 3004: return "UnsupportedItemConstructionMethod";
    case 3005: return "UnsupportedHeaderCompressionMethod";
    case 3006: return "UnsupportedGenericCompressionMethod";
    case 3007: return "UnsupportedEssentialProperty";
    case 4000: return "UnsupportedBitDepth";
    case 5000: return "CannotWriteOutputData";
    case 5001: return "EncoderInitialization";
    case 5002: return "EncoderEncoding";
    case 5003: return "EncoderCleanup";
    case 5004: return "TooManyRegions";
    case 6000: return "PluginLoadingError";
    case 6001: return "PluginIsNotLoaded";
    case 6002: return "CannotReadPluginDirectory";
    case 6003: return "NoMatchingDecoderInstalled";
    default: return "Unknown";
  }
}

// For example, HeifError{5, 101, "too wide"} gives "UsageError(InvalidBoxSize) too wide".
std::string heif_error_text(const HeifError& error) {
  return fmt::format("{}({}) {}", heif_error_code_name(error.code), heif_suberror_code_name(error.subcode),
                     error.message);
}

// Only the formatted text is kept; the numeric code and sub-code cannot be read back from the
// Error.
tavu_shared::Error to_error(const HeifError& error) { return tavu_shared::Error(heif_error_text(error)); }

tavu_shared::Status check(const heif_error& error) {
  if (error.code == heif_error_Ok) return tavu_shared::kOk;
  // A null message is treated as empty, so the output is "Code(SubCode) " followed by nothing.
  std::string_view message = error.message ? error.message : "";
  // Some of libheif's texts (those its decoder plugin passes on) end in a line break.
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.remove_suffix(1);
  // The message is copied into the HeifError, so the Error does not depend on how long libheif's
  // text lives.
  return to_error(HeifError{error.code, error.subcode, std::string(message)});
}

tavu_shared::Result<ContextPtr> make_context() {
  ContextPtr context(heif_context_alloc());
  // A failed allocation gives "ContextCreateFailed(Unspecified) " with an empty message, because
  // libheif returns no heif_error here.
  if (!context) return to_error(HeifError{14, 0, ""});
  return context;
}

}  // namespace vostrane::heif
