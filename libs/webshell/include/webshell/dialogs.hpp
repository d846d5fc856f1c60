// Native dialogs: file, folder and save pickers and message dialogs. Under automation a test answers them
// instead: TAVU_TEST_DIALOGS names a folder whose answers.json holds queues of answers by kind
// ({"open": [["/a.png"]], "folder": [["/dir"]], "save": ["/out.png"], "message": [true]}, null for a
// cancelled dialog); each dialog takes the first answer of its kind (cancel when none is left) and appends a
// line describing itself to requests.jsonl.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace webshell {

struct PickedEntry {
  std::optional<std::filesystem::path> path;  // a local file
  std::string uri;                            // otherwise its URI
};
using PickerAnswer = std::optional<std::vector<PickedEntry>>;  // none: cancelled

struct PickerFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots, matched ignoring ASCII case
};

struct PickerOptions {
  enum class Kind { OpenFiles, OpenFolders, Save };
  Kind kind = Kind::OpenFiles;
  bool multiple = false;
  std::vector<PickerFilter> filters;
  std::string preset_name;  // Save only
};

struct MessageOptions {
  std::string title;
  std::string message;
  bool warning = false;
  std::string ok_label;      // empty: the plain OK button
  std::string cancel_label;  // empty: no cancel button
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread only. The completion runs on the main thread once the user has answered.
  virtual void pick(PickerOptions options, std::function<void(PickerAnswer)> completion) = 0;
  // Main thread only; the completion receives true for the OK button.
  virtual void message(MessageOptions options, std::function<void(bool)> completion) = 0;
};

}  // namespace webshell
