// The backend's view of the window shell: events to the page, native dialogs (answers on threads of their
// own, or waited for by a worker), the runtime and the four process states.
#pragma once

#include <memory>

#include "tavu/app_handle.hpp"
#include "webshell/shell.hpp"

namespace tavu {

class DesktopHandle : public AppHandle {
 public:
  DesktopHandle(std::shared_ptr<Guarded<AppConfig>> config, std::shared_ptr<Guarded<OpenedFilesState>> opened,
                std::shared_ptr<Guarded<CloseState>> close);

  // The shell application, known once it is built (before any command or event arrives).
  void attach(webshell::App& app) { app_ = &app; }

  Status emit(std::string_view event, std::string payload) override;
  void open_dialog(OpenDialogOptions options, std::function<void(DialogAnswer)> completion) override;
  std::optional<DialogEntry> save_file_dialog(std::string preset_name) override;
  std::optional<DialogEntry> folder_dialog() override;
  Runtime& runtime() override { return runtime_; }
  Guarded<AppConfig>& app_config() override { return *config_; }
  Guarded<OpenedFilesState>& opened_files() override { return *opened_; }
  Guarded<CloseState>& close_state() override { return *close_; }
  Guarded<SavedFilesState>& saved_files() override { return saved_files_; }
  Guarded<AddedImagesState>& added_images() override { return added_images_; }

 private:
  webshell::App* app_ = nullptr;
  std::shared_ptr<Guarded<AppConfig>> config_;
  std::shared_ptr<Guarded<OpenedFilesState>> opened_;
  std::shared_ptr<Guarded<CloseState>> close_;
  Guarded<SavedFilesState> saved_files_;
  Guarded<AddedImagesState> added_images_;
  Runtime runtime_;
};

}  // namespace tavu
