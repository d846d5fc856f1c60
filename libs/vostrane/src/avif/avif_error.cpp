#include "avif/avif_error.hpp"

#include <fmt/format.h>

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

}  // namespace vostrane::avif
