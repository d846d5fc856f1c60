/*
 * Maps libavif result codes to our errors: the numeric code paired with libavif's text, then
 * formatted as "code: text". Both check overloads let AVIF_RESULT_OK pass as kOk.
 */
#include "avif/avif_error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

namespace vostrane::avif {

AvifError avif_result_to_error(avifResult code) {
  const char* text = avifResultToString(code);
  return AvifError{static_cast<std::int32_t>(code), text ? text : ""};
}

tavu_shared::Error to_error(const AvifError& error) {
  return tavu_shared::Error(fmt::format("{}: {}", error.code, error.message));
}

tavu_shared::Status check(avifResult result) {
  if (result == AVIF_RESULT_OK) return tavu_shared::kOk;
  return to_error(avif_result_to_error(result));
}

tavu_shared::Status check(avifResult result, const avifDiagnostics& diag) {
  if (result == AVIF_RESULT_OK) return tavu_shared::kOk;
  const AvifError error = avif_result_to_error(result);
  // strnlen stops at the array's end, so a diagnostic with no terminating zero is still read only
  // within its buffer.
  const std::string_view detail(diag.error, strnlen(diag.error, sizeof diag.error));
  if (detail.empty()) return to_error(error);
  return tavu_shared::Error(fmt::format("{}: {}: {}", error.code, error.message, detail));
}

}  // namespace vostrane::avif
