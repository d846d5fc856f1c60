/*
 * Bridges the core's dialog and event requests to the window shell. Open dialogs are posted to the
 * main thread and answer later, each answer on a detached thread of its own. The save and folder
 * dialogs take the picked answer back from run_on_main_and_wait and keep only its first entry.
 * Emits go straight to the attached app and fail while none is attached, so attach must come
 * before any call here.
 */
#include "tavu/shell/desktop_handle.hpp"

#include <thread>

#include "webshell/dispatch.hpp"

namespace tavu {
namespace {

// Maps the core's open options onto the shell's picker: folders or files, whether several may be
// picked, and each filter copied in order.
webshell::PickerOptions picker_options(const OpenDialogOptions& options) {
  webshell::PickerOptions picker;
  picker.kind = options.directories ? webshell::PickerOptions::Kind::OpenFolders
                                    : webshell::PickerOptions::Kind::OpenFiles;
  picker.multiple = options.multiple;
  for (const FileFilter& filter : options.filters) picker.filters.push_back({filter.name, filter.extensions});
  return picker;
}

// A cancelled pick stays none; a pick with zero entries becomes an empty list, not none.
DialogAnswer dialog_answer(webshell::PickerAnswer picked) {
  if (!picked) return std::nullopt;
  std::vector<DialogEntry> entries;
  for (auto& entry : *picked) entries.push_back(DialogEntry{std::move(entry.path), std::move(entry.uri)});
  return entries;
}

// A cancelled pick and an empty one both give none.
std::optional<DialogEntry> first_entry(webshell::PickerAnswer picked) {
  if (!picked || picked->empty()) return std::nullopt;
  auto& entry = picked->front();
  return DialogEntry{std::move(entry.path), std::move(entry.uri)};
}

}  // namespace

DesktopHandle::DesktopHandle(std::shared_ptr<Guarded<AppConfig>> config,
                             std::shared_ptr<Guarded<OpenedFilesState>> opened, std::shared_ptr<Guarded<CloseState>> close)
    : config_(std::move(config)), opened_(std::move(opened)), close_(std::move(close)) {}

Status DesktopHandle::emit(std::string_view event, std::string payload) {
  if (app_ == nullptr) return Error("the window shell is not running");
  return app_->emit(event, std::move(payload));
}

void DesktopHandle::open_dialog(OpenDialogOptions options, std::function<void(DialogAnswer)> completion) {
  // The picker options are built here, on the caller's thread, before the task is posted to the
  // main thread.
  webshell::run_on_main([this, picker = picker_options(options), completion = std::move(completion)]() mutable {
    // The completion moves into the shell's callback and is copied into the thread; the answer is
    // converted before that thread starts.
    app_->dialogs().pick(std::move(picker), [completion = std::move(completion)](webshell::PickerAnswer picked) {
      // Each answer is handled on a thread of its own, so an add batch never holds up the window.
      std::thread([completion, answer = dialog_answer(std::move(picked))] { completion(answer); }).detach();
    });
  });
}

std::optional<DialogEntry> DesktopHandle::save_file_dialog(std::string preset_name) {
  webshell::PickerOptions picker;
  picker.kind = webshell::PickerOptions::Kind::Save;
  picker.preset_name = std::move(preset_name);
  // The answer handed to done is what run_on_main_and_wait returns.
  return first_entry(webshell::run_on_main_and_wait<webshell::PickerAnswer>(
      [this, picker](std::function<void(webshell::PickerAnswer)> done) { app_->dialogs().pick(picker, done); }));
}

std::optional<DialogEntry> DesktopHandle::folder_dialog() {
  webshell::PickerOptions picker;
  picker.kind = webshell::PickerOptions::Kind::OpenFolders;
  return first_entry(webshell::run_on_main_and_wait<webshell::PickerAnswer>(
      [this, picker](std::function<void(webshell::PickerAnswer)> done) { app_->dialogs().pick(picker, done); }));
}

}  // namespace tavu
