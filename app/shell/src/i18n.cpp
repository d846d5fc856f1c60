/*
 * Loads the translation maps and looks texts up in them. The language comes from the system locale
 * names, and the maps are ordered as the full tag, its primary subtag, then English, with every
 * other language left out. An i18n folder in the working directory takes precedence over the
 * bundled folder when it loads; the bundled folder must load or the process stops. Lookup walks
 * that order and falls back to the key itself.
 */
#include "tavu/shell/i18n.hpp"

#include <glib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "logging/log.hpp"

namespace tavu {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJson = ".json";

std::string language_key(std::string name) {
  // Every occurrence of ".json" is removed, not just the suffix: "a.json.json" becomes "a".
  for (auto at = name.find(kJson); at != std::string::npos; at = name.find(kJson)) name.erase(at, kJson.size());
  return name;
}

Result<TextMap> read_text_map(const fs::path& path) {
  // Reads at most kMaxTextFileBytes; a read failure is passed up.
  TAVU_TRY_ASSIGN(const tavu_shared::Bytes bytes, read_whole_file(path, kMaxTextFileBytes));
  const std::string text(bytes.begin(), bytes.end());
  if (!is_valid_utf8(text)) return Error("translation file " + path_text(path) + " is not UTF-8 text");
  // Parsed without exceptions: malformed text or trailing data gives a discarded value, which is
  // not an object and so is refused.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return Error("translation file " + path_text(path) + " is not a JSON object");
  TextMap map;
  for (const auto& [key, entry] : value.items()) {
    if (!entry.is_string()) {
      return Error("translation file " + path_text(path) + ": the value of " + key + " is not a string");
    }
    // With a repeated key the parsed object holds the last value.
    map[key] = entry.get<std::string>();
  }
  return map;
}

}  // namespace

// The result may refer to key itself, so it lives only as long as the caller's key argument; copy
// it before that goes away.
const std::string& translate(const TextMaps& maps, const std::string& key) {
  for (const TextMap& map : maps) {
    const auto found = map.find(key);
    if (found != map.end()) return found->second;
  }
  return key;
}

std::string language_tag_from(const std::vector<std::string>& locale_names) {
  for (const std::string& name : locale_names) {
    // The codeset and modifier are cut off, so "de_DE@euro" gives "de_DE" and then "de-DE".
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    if (!is_valid_utf8(tag)) continue;
    return tag;
  }
  return "en";
}

std::string system_language() {
  std::vector<std::string> names;
  // The list from g_get_language_names ends with a null pointer.
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  return language_tag_from(names);
}

Result<TextMaps> load_text_maps(const fs::path& dir, std::string_view tag) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return Error("cannot read the translation directory " + path_text(dir) + ": " + error.message());
  std::map<std::string, TextMap> languages;
  for (const fs::directory_entry& entry : entries) {
    const fs::path path = entry.path();
    // Only UTF-8 paths ending in lower-case ".json" are read, and any unreadable or malformed one
    // fails the whole load.
    if (!is_valid_utf8(path.native()) || !path.native().ends_with(kJson)) continue;
    TAVU_TRY_ASSIGN(TextMap map, read_text_map(path));
    languages[language_key(path.filename().native())] = std::move(map);
  }
  const std::string full(tag);
  // For "zh-Hans-CN" the candidates are "zh-Hans-CN", "zh" and "en"; a tag without a hyphen
  // appears twice.
  const std::string candidates[] = {full, full.substr(0, full.find('-')), "en"};
  TextMaps ordered;
  for (const std::string& candidate : candidates) {
    const auto found = languages.find(candidate);
    if (found == languages.end()) continue;
    ordered.push_back(std::move(found->second));
    // Erasing the found map keeps a language from appearing twice when candidates repeat, as with
    // the tag "en".
    languages.erase(found);
  }
  return ordered;
}

TextMaps from_dir_sys(const fs::path& resource_path) {
  const std::string tag = system_language();
  const fs::path local = "i18n";
  std::error_code error;
  // Any existing entry named i18n is tried, even a plain file, whose directory read then fails and
  // falls back below.
  if (fs::status(local, error).type() != fs::file_type::not_found && !error) {
    logging::debug("Tavu::i18n", "from_dir_sys: {}", path_text(local));
    auto maps = load_text_maps(local, tag);
    // A local folder that loads is used even if none of its files match the tag.
    if (maps.ok()) return std::move(maps).value();
    logging::warn("Tavu::i18n", "the i18n folder in the working directory is not used: {}", maps.error().full_text());
  }
  // A non-UTF-8 path is logged as empty text.
  logging::debug("Tavu::i18n", "from_dir_sys: {}", is_valid_utf8(resource_path.native()) ? resource_path.native() : "");
  auto maps = load_text_maps(resource_path, tag);
  if (!maps.ok()) fatal_stop(maps.error().full_text());
  return std::move(maps).value();
}

}  // namespace tavu
