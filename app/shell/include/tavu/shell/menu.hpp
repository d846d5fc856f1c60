// The menu bar: the application submenu (About, Quit) and the File submenu with the five items that open
// files or folders and start the batch saves.
#pragma once

#include "tavu/shell/i18n.hpp"
#include "webshell/menu.hpp"

namespace tavu {

inline constexpr const char* kPackageName = "tavu";
inline constexpr const char* kWebsite = "https://tavu.app";

// The File items' ids, which are also their translation keys.
inline constexpr const char* kFileMenuIds[] = {"open", "open_dir", "save", "save_new_file", "save_to_dir"};

[[nodiscard]] webshell::MenuBar build_menu_bar(const TextMaps& maps);

}  // namespace tavu
