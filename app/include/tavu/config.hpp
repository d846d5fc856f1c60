// The user's settings: the AppOptions record with its conversion profiles, its JSON forms (object or array
// when read, compact for answers, indented for the settings file), the settings file's atomic rewrite and
// its reading at start, and the process-wide state AppConfig that holds the current record.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavu/json_text.hpp"
#include "tavu/state.hpp"
#include "tavu_shared/json_read.hpp"
#include "tavu_shared/types.hpp"

namespace tavu {

using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;

enum class SkipSaveType : std::uint8_t { None = 0, SameFormat = 1, All = 2 };
enum class AppTheme : std::uint8_t { Light = 0, Dark = 1, System = 2 };

struct GlobalDefaultOptions {
  std::vector<ImageFormat> input_formats;  // empty: every format
  std::optional<ImageFormat> output_format;  // none: keep the input's format
  OptimizeOptions options;
  friend bool operator==(const GlobalDefaultOptions&, const GlobalDefaultOptions&) = default;
};

struct AppOptions {
  SkipSaveType skip_save_type = SkipSaveType::None;
  double skip_save_min_ratio = 1.0;
  std::string new_file_name_suffix;
  std::vector<GlobalDefaultOptions> global_default_options;
  AppTheme app_theme = AppTheme::Light;
  bool confirm_on_close = true;
  friend bool operator==(const AppOptions&, const AppOptions&) = default;
};

// ---- JSON -------------------------------------------------------------------------------------------------

[[nodiscard]] std::string write_app_options_compact(const AppOptions& options);
// Two-space indentation, no line break after the final brace.
[[nodiscard]] std::string write_app_options_indented(const AppOptions& options);

// From an argument value the window shell parsed.
[[nodiscard]] Result<AppOptions> read_app_options(const nlohmann::json& value);
// From settings text: one record, only whitespace after it.
[[nodiscard]] Result<AppOptions> read_app_options_text(std::string_view text);

namespace settings {

using namespace tavu_shared::json;  // NOLINT(google-build-using-namespace): the record vocabulary

inline constexpr std::string_view kSkipSaveTypeNames[] = {"NONE", "SAME_FORMAT", "ALL"};
inline constexpr SkipSaveType kSkipSaveTypes[] = {SkipSaveType::None, SkipSaveType::SameFormat, SkipSaveType::All};
inline constexpr std::string_view kAppThemeNames[] = {"light", "dark", "system"};
inline constexpr AppTheme kAppThemes[] = {AppTheme::Light, AppTheme::Dark, AppTheme::System};

template <ValueView V>
[[nodiscard]] Result<std::vector<ImageFormat>> read_image_format_list(const V& value) {
  if (value.kind() != ValueKind::Array) return invalid_type(describe(value), "a sequence");
  std::vector<ImageFormat> formats;
  for (std::size_t i = 0; i < value.size(); ++i) {
    TAVU_TRY_ASSIGN(const ImageFormat format, generic::read_image_format(value.element(i)));
    formats.push_back(format);
  }
  return formats;
}

template <ValueView V>
[[nodiscard]] Result<GlobalDefaultOptions> read_global_default_options(const V& value) {
  static constexpr std::string_view kKeys[] = {"inputFormats", "outputFormat", "options"};
  static constexpr bool kRequired[] = {true, false, true};
  GlobalDefaultOptions profile;
  TAVU_TRY(read_record(value, RecordShape{"struct GlobalDefaultOptions", kKeys, kRequired},
                       [&](std::size_t index, const V& field) -> Status {
                         switch (index) {
                           case 0: { TAVU_TRY_ASSIGN(profile.input_formats, read_image_format_list(field)); break; }
                           case 1: {
                             TAVU_TRY_ASSIGN(profile.output_format,
                                             read_nullable(field, generic::read_image_format<V>));
                             break;
                           }
                           default: { TAVU_TRY_ASSIGN(profile.options, generic::read_optimize_options(field)); break; }
                         }
                         return kOk;
                       }));
  return profile;
}

template <ValueView V>
[[nodiscard]] Result<AppOptions> read_app_options(const V& value) {
  static constexpr std::string_view kKeys[] = {"skipSaveType",         "skipSaveMinRatio", "newFileNameSuffix",
                                               "globalDefaultOptions", "appTheme",         "confirmOnClose"};
  static constexpr bool kRequired[] = {false, false, false, false, false, false};
  AppOptions options;
  TAVU_TRY(read_record(
      value, RecordShape{"struct AppOptions", kKeys, kRequired}, [&](std::size_t index, const V& field) -> Status {
        switch (index) {
          case 0: {
            TAVU_TRY_ASSIGN(options.skip_save_type, read_enum<SkipSaveType>(field, kSkipSaveTypeNames,
                                                                             std::span(kSkipSaveTypes), true));
            break;
          }
          case 1: {
            switch (field.kind()) {
              case ValueKind::Unsigned: options.skip_save_min_ratio = static_cast<double>(field.unsigned_integer()); break;
              case ValueKind::Negative: options.skip_save_min_ratio = static_cast<double>(field.negative_integer()); break;
              case ValueKind::Float: options.skip_save_min_ratio = field.floating(); break;
              default: return invalid_type(describe(field), "f64");
            }
            break;
          }
          case 2: { TAVU_TRY_ASSIGN(options.new_file_name_suffix, read_string(field)); break; }
          case 3: {
            if (field.kind() != ValueKind::Array) return invalid_type(describe(field), "a sequence");
            for (std::size_t i = 0; i < field.size(); ++i) {
              TAVU_TRY_ASSIGN(GlobalDefaultOptions profile, read_global_default_options(field.element(i)));
              options.global_default_options.push_back(std::move(profile));
            }
            break;
          }
          case 4: {
            TAVU_TRY_ASSIGN(options.app_theme,
                            read_enum<AppTheme>(field, kAppThemeNames, std::span(kAppThemes), true));
            break;
          }
          default: { TAVU_TRY_ASSIGN(options.confirm_on_close, read_bool(field)); break; }
        }
        return kOk;
      }));
  return options;
}

}  // namespace settings

// ---- The settings file ------------------------------------------------------------------------------------

// "options.json.tmp" beside the settings file.
[[nodiscard]] std::filesystem::path settings_temporary_path(const std::filesystem::path& settings_path);

// Creates the parent directory, writes the indented record to the temporary file, flushes it to disk and
// renames it over the settings file. The caller holds the AppConfig lock and replaces its record only after
// success.
[[nodiscard]] Status write_settings_file(const std::filesystem::path& settings_path, const AppOptions& options);

// The record in the settings file, or none for any failure (missing, unreadable, not UTF-8, refused).
[[nodiscard]] std::optional<AppOptions> read_settings_file(const std::filesystem::path& settings_path);

// ---- The process-wide state -------------------------------------------------------------------------------

struct AppConfig {
  std::filesystem::path options_path;
  std::optional<AppOptions> app_options;
};

// The reading at start: stores the path and, when the file reads, the record.
void load_app_config(Guarded<AppConfig>& config, std::filesystem::path options_path);

}  // namespace tavu
