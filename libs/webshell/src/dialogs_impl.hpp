// The two implementations of Dialogs: native GTK dialogs, and the test answerer used under automation.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "webshell/dialogs.hpp"

namespace webshell {

// `parent` gives the window the dialogs belong to (may answer null).
[[nodiscard]] std::unique_ptr<Dialogs> native_dialogs(std::function<GtkWindow*()> parent);
[[nodiscard]] std::unique_ptr<Dialogs> scripted_dialogs(std::filesystem::path folder);

}  // namespace webshell
