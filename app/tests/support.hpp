// Test support: a recording log sink, the process's image store in a temporary folder,
// images made by ImageMagick, and a recording application handle whose dialogs answer from a script (the
// one place a stand-in is needed: nobody clicks a native dialog in a test).
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "tavu/app_handle.hpp"
#include "tavu/commands/commands.hpp"
#include "tavu/oss.hpp"
#include "tavu_test/files.hpp"

namespace tavu::test {

namespace fs = std::filesystem;

using tavu_test::TempDir;
using tavu_test::write_file;

struct LogLine {
  logging::Level level;
  std::string target;
  std::string message;
};

// Every record written since the last clear.
std::vector<LogLine> logs();
void clear_logs();
// The messages of one target, in order.
std::vector<std::string> log_messages(std::string_view target);

// Empties the store: the root with an empty thumb.
void reset_store();

// Runs `body` while writes beyond `bytes` into any file fail with "File too large", as on a full disk
// (RLIMIT_FSIZE with SIGXFSZ ignored); the limit and the signal's handling are restored afterwards.
void with_file_size_limit(rlim_t bytes, const std::function<void()>& body);

// Runs `body` while every allocation of `bytes` or more through operator new fails with std::bad_alloc, as
// when memory runs out; smaller ones go on as usual. Any thread's allocations count, so `body` runs while the
// rest of the test stands still.
void with_allocations_refused_from(std::size_t bytes, const std::function<void()>& body);

// Runs ImageMagick's convert with `arguments` ("-size 4x3 xc:red") writing `output`; fails the test when it
// does not.
void make_image(const fs::path& output, const std::string& arguments);
// What ImageMagick's identify prints for `path` with `format` ("%wx%h %m"); empty when it cannot read it.
std::string identify(const fs::path& path, const std::string& format);
inline std::string read_file(const fs::path& path) { return tavu_test::read_text_file(path); }
// Every file and folder under `root`, hidden ones included, as paths relative to it, sorted.
std::vector<std::string> tree_entries(const fs::path& root);

struct Event {
  std::string name;
  std::string payload;
};

class FakeApp : public AppHandle {
 public:
  FakeApp() : runtime_(2, 2) {}
  ~FakeApp() override;

  Status emit(std::string_view event, std::string payload) override;
  void open_dialog(OpenDialogOptions options, std::function<void(DialogAnswer)> completion) override;
  std::optional<DialogEntry> save_file_dialog(std::string preset_name) override;
  std::optional<DialogEntry> folder_dialog() override;
  Runtime& runtime() override { return runtime_; }
  Guarded<AppConfig>& app_config() override { return config_; }
  Guarded<OpenedFilesState>& opened_files() override { return opened_; }
  Guarded<CloseState>& close_state() override { return close_; }
  Guarded<SavedFilesState>& saved_files() override { return saved_files_; }
  Guarded<AddedImagesState>& added_images() override { return added_images_; }

  // Scripted answers, taken in order by the dialogs.
  void answer_open_dialog(DialogAnswer answer);
  void answer_save_dialog(std::optional<DialogEntry> answer);
  void answer_folder_dialog(std::optional<DialogEntry> answer);

  // Waits for every dialog completion thread started so far.
  void join_completions();

  std::vector<Event> events();
  void clear_events();
  std::vector<OpenDialogOptions> open_requests();
  std::vector<std::string> save_presets();
  int folder_dialogs();

  bool fail_emit = false;

  // Dispatches and waits for the answer; `taken` reports the dispatcher's result.
  CommandOutcome call(std::string_view name, nlohmann::json args = nlohmann::json::object(), bool* taken = nullptr);

 private:
  Runtime runtime_;
  Guarded<AppConfig> config_;
  Guarded<OpenedFilesState> opened_;
  Guarded<CloseState> close_;
  Guarded<SavedFilesState> saved_files_;
  Guarded<AddedImagesState> added_images_;

  std::mutex mutex_;
  std::vector<Event> events_;
  std::deque<DialogAnswer> open_answers_;
  std::deque<std::optional<DialogEntry>> save_answers_;
  std::deque<std::optional<DialogEntry>> folder_answers_;
  std::vector<OpenDialogOptions> open_requests_;
  std::vector<std::string> save_presets_;
  int folder_dialogs_ = 0;
  std::vector<std::thread> completions_;
};

inline DialogEntry local(const fs::path& path) { return DialogEntry{path, {}}; }

}  // namespace tavu::test
