// What the backend needs of the window shell, and nothing more: emitting events to the page, the native
// dialogs, the asynchronous runtime and the five process-wide states. The shell implements it; tests drive
// the real commands through a recording implementation with scripted dialog answers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavu/config.hpp"
#include "tavu/runtime.hpp"
#include "tavu/state.hpp"
#include "tavu/utils.hpp"

namespace tavu {

// One entry of a dialog's answer: a local path, or the URL of something that is not one (which the backend
// leaves aside).
struct DialogEntry {
  std::optional<std::filesystem::path> path;
  std::string url;
};
using DialogAnswer = std::optional<std::vector<DialogEntry>>;  // none: cancelled

[[nodiscard]] std::string debug_dialog_entry(const DialogEntry& entry);
[[nodiscard]] std::string debug_dialog_answer(const DialogAnswer& answer);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  bool directories = false;  // pick folders instead of files
  bool multiple = false;
  std::vector<FileFilter> filters;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an event to every webview listening for `event`; `payload` is compact JSON text. Callable from
  // any thread. Fails only when the shell cannot deliver.
  [[nodiscard]] virtual Status emit(std::string_view event, std::string payload) = 0;

  // Requests an open dialog on the main thread and returns at once; `completion` later runs on a new thread of
  // its own (one per dialog) with the chosen entries in the dialog's order, or none when cancelled.
  virtual void open_dialog(OpenDialogOptions options, std::function<void(DialogAnswer)> completion) = 0;

  // Blocking dialogs for a task on a worker thread: shown on the main thread while the caller waits for the
  // answer. Nothing but the preset file name is set on the save dialog; nothing at all on the folder dialog.
  [[nodiscard]] virtual std::optional<DialogEntry> save_file_dialog(std::string preset_name) = 0;
  [[nodiscard]] virtual std::optional<DialogEntry> folder_dialog() = 0;

  [[nodiscard]] virtual Runtime& runtime() = 0;

  [[nodiscard]] virtual Guarded<AppConfig>& app_config() = 0;
  [[nodiscard]] virtual Guarded<OpenedFilesState>& opened_files() = 0;
  [[nodiscard]] virtual Guarded<CloseState>& close_state() = 0;
  [[nodiscard]] virtual Guarded<SavedFilesState>& saved_files() = 0;
  [[nodiscard]] virtual Guarded<AddedImagesState>& added_images() = 0;
};

}  // namespace tavu
