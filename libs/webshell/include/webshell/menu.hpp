// A menu bar described as data, so that what the application builds can be checked without a display; the
// shell renders it as a GtkMenuBar above the webview.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace webshell {

struct AboutMetadata {
  std::string name;
  std::string version;
  std::string website;
  std::string website_label;
  std::string credits;
};

struct MenuItem {
  enum class Kind { About, Quit, Plain };
  Kind kind = Kind::Plain;
  std::string id;    // Plain: delivered to the menu-event handler when chosen
  std::string text;  // Plain: the label; the standard items label themselves with the product name
  bool enabled = true;
  std::optional<AboutMetadata> about;
};

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

}  // namespace webshell
