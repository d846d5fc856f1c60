/*
 * Builds the menu bar model from the translations: an application submenu with About and Quit, and
 * a File submenu whose plain items use their ids both as command ids and as translation keys, so
 * an untranslated item shows its id.
 */
#include "tavu/shell/menu.hpp"

namespace tavu {

webshell::MenuBar build_menu_bar(const TextMaps& maps) {
  webshell::AboutMetadata about;
  about.name = kPackageName;
  about.version = TAVU_PACKAGE_VERSION;
  about.website = kWebsite;
  about.website_label = translate(maps, "visit");
  // The credits show the same website text.
  about.credits = kWebsite;

  webshell::Submenu application{"Tavu", true, {}};
  application.items.push_back(webshell::MenuItem{webshell::MenuItem::Kind::About, {}, {}, true, about});
  application.items.push_back(webshell::MenuItem{webshell::MenuItem::Kind::Quit, {}, {}, true, std::nullopt});

  webshell::Submenu file{translate(maps, "file"), true, {}};
  for (const char* id : kFileMenuIds) {
    file.items.push_back(webshell::MenuItem{webshell::MenuItem::Kind::Plain, id, translate(maps, id), true, std::nullopt});
  }
  return webshell::MenuBar{{std::move(application), std::move(file)}};
}

}  // namespace tavu
