// The backend's own texts (File menu, About label, close dialog): per-language translation files loaded once
// at start in an order derived from the user's language, and a lookup that falls back to the key.
#pragma once

#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavu/utils.hpp"

namespace tavu {

using TextMap = std::unordered_map<std::string, std::string>;
using TextMaps = std::vector<TextMap>;  // in lookup order

// Shared between the setup hook, which fills it once, and the close confirmation, which reads it.
struct I18n {
  std::shared_mutex lock;
  TextMaps text_maps;
};

// The text of `key` in the first map that holds it (even an empty text), or `key` itself. The result refers
// into the maps or to `key`.
[[nodiscard]] const std::string& translate(const TextMaps& maps, const std::string& key);

// The first usable entry of a locale-name list (as g_get_language_names gives it) as a language tag: C and
// POSIX skipped, codeset and modifier dropped, "_" written "-" ("zh_CN.UTF-8" gives "zh-CN"); "en" when none.
[[nodiscard]] std::string language_tag_from(const std::vector<std::string>& locale_names);
// The user's language tag, from g_get_language_names().
[[nodiscard]] std::string system_language();

// Loads every "*.json" file of `dir` and orders the maps for `tag`: the tag, its part before the first "-",
// then "en"; each language at most once. Fails when the folder cannot be read or a file is not a JSON object
// of strings in UTF-8.
[[nodiscard]] Result<TextMaps> load_text_maps(const std::filesystem::path& dir, std::string_view tag);

// The maps for the user's language: from an `i18n` folder in the working directory when there is one and it
// loads cleanly, otherwise from `resource_path`; a bundled folder that does not load ends start-up.
[[nodiscard]] TextMaps from_dir_sys(const std::filesystem::path& resource_path);

}  // namespace tavu
