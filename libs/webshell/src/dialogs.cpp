/*
 * Implements the two Dialogs back ends. NativeDialogs builds GTK file choosers and message
 * dialogs, shows them modally on the window its parent callback returns, and hands the user's
 * choice to a completion that runs later from the dialog's response signal. ScriptedDialogs
 * instead appends every request as a JSON line to requests.jsonl and answers at once from per-kind
 * queues in answers.json, consuming one entry per request. Completions are heap-boxed
 * std::function objects whose lifetime is tied to the signal connection through its destroy
 * notifier.
 */
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dialogs_impl.hpp"
#include "logging/log.hpp"

namespace webshell {

// G_CALLBACK is a macro: a lambda with commas inside cannot pass through it.
template <typename F>
GCallback as_callback(F* function) {
  // The lambdas passed in are turned into plain function pointers with unary +, which is what
  // makes this cast usable.
  return reinterpret_cast<GCallback>(function);
}
namespace {

// Extension "Png" becomes "*.[pP][nN][gG]"; characters without case, like the 4 in "mp4", are
// copied as they are, giving "*.[mM][pP]4".
std::string lower_and_upper_pattern(const std::string& extension) {
  // GTK patterns match case-sensitively; "[pP][nN][gG]" takes every spelling.
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

PickedEntry entry_of(GFile* file) {
  PickedEntry entry;
  // A local path wins; a file with no local path is reported by URI, and if neither is available
  // the entry stays empty.
  if (char* path = g_file_get_path(file)) {
    entry.path = std::filesystem::path(path);
    g_free(path);
  } else if (char* uri = g_file_get_uri(file)) {
    entry.uri = uri;
    g_free(uri);
  }
  return entry;
}

class NativeDialogs : public Dialogs {
 public:
  explicit NativeDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void pick(PickerOptions options, std::function<void(PickerAnswer)> completion) override {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (options.kind == PickerOptions::Kind::OpenFolders) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (options.kind == PickerOptions::Kind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, parent_(), action, nullptr, nullptr);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(as_chooser, options.multiple ? TRUE : FALSE);
    if (options.kind == PickerOptions::Kind::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
      if (!options.preset_name.empty()) gtk_file_chooser_set_current_name(as_chooser, options.preset_name.c_str());
    }
    for (const auto& filter : options.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, lower_and_upper_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(as_chooser, gtk_filter);
    }
    // The completion lives on the heap until the connection's destroy notifier deletes it, which
    // happens when the chooser goes away.
    auto* boxed = new std::function<void(PickerAnswer)>(std::move(completion));
    g_signal_connect_data(
        chooser, "response",
        as_callback(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* done = static_cast<std::function<void(PickerAnswer)>*>(data);
          PickerAnswer answer;
          // Any response other than accept leaves the answer disengaged, so cancelling differs
          // from accepting with no files.
          if (response == GTK_RESPONSE_ACCEPT) {
            answer.emplace();
            GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = files; item != nullptr; item = item->next) {
              answer->push_back(entry_of(G_FILE(item->data)));
            }
            g_slist_free_full(files, g_object_unref);
          }
          (*done)(std::move(answer));
          // The chooser is released only after the completion ran, since dropping it can also free
          // `done` through the destroy notifier.
          g_object_unref(dialog);
        }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void(PickerAnswer)>*>(data); },
        GConnectFlags{});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void message(MessageOptions options, std::function<void(bool)> completion) override {
    // Buttons are added by hand so that the cancel button appears only when a label for it is
    // given.
    GtkWidget* dialog = gtk_message_dialog_new(parent_(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               options.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (!options.cancel_label.empty()) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "OK" : options.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* boxed = new std::function<void(bool)>(std::move(completion));
    g_signal_connect_data(
        dialog, "response",
        as_callback(+[](GtkDialog* self, gint response, gpointer data) {
          // Closing the window or pressing cancel gives any other response code, so both count as
          // not confirmed.
          const bool confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ||
                                 response == GTK_RESPONSE_ACCEPT;
          gtk_widget_destroy(GTK_WIDGET(self));
          (*static_cast<std::function<void(bool)>*>(data))(confirmed);
        }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags{});
    gtk_widget_show_all(dialog);
  }

 private:
  std::function<GtkWindow*()> parent_;
};

// Answers dialogs from the queues in answers.json and records each request, so that end-to-end tests can
// drive the flows that need a person at a native dialog.
class ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void pick(PickerOptions options, std::function<void(PickerAnswer)> completion) override {
    const char* kind = options.kind == PickerOptions::Kind::OpenFiles     ? "open"
                       : options.kind == PickerOptions::Kind::OpenFolders ? "folder"
                                                                          : "save";
    // Requests are recorded before the answer is taken, so a test can check what was asked even
    // when no answer was queued.
    nlohmann::json request{{"kind", kind}, {"multiple", options.multiple}, {"preset_name", options.preset_name}};
    nlohmann::json filters = nlohmann::json::array();
    for (const auto& filter : options.filters) filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    request["filters"] = std::move(filters);
    record(request);
    const nlohmann::json answer = take(kind);
    PickerAnswer picked;
    // A string answer is one path; an array mixes paths, told apart by a leading '/', and URIs;
    // null or any other shape means nothing was picked.
    if (answer.is_string()) {
      picked.emplace().push_back(PickedEntry{std::filesystem::path(answer.get<std::string>()), {}});
    } else if (answer.is_array()) {
      picked.emplace();
      for (const auto& item : answer) {
        const std::string text = item.get<std::string>();
        if (!text.empty() && text.front() == '/') {
          picked->push_back(PickedEntry{std::filesystem::path(text), {}});
        } else {
          picked->push_back(PickedEntry{std::nullopt, text});
        }
      }
    }
    completion(std::move(picked));
  }

  void message(MessageOptions options, std::function<void(bool)> completion) override {
    record({{"kind", "message"}, {"title", options.title}, {"message", options.message},
            {"warning", options.warning}, {"ok_label", options.ok_label}, {"cancel_label", options.cancel_label}});
    const nlohmann::json answer = take("message");
    // Only a JSON true confirms; a missing queue or any other value declines.
    completion(answer.is_boolean() && answer.get<bool>());
  }

 private:
  void record(const nlohmann::json& request) {
    // Opened in append mode each time, so requests.jsonl keeps one JSON object per line across
    // calls and runs.
    std::ofstream out(folder_ / "requests.jsonl", std::ios::app);
    out << request.dump() << '\n';
  }

  nlohmann::json take(const char* kind) {
    const auto path = folder_ / "answers.json";
    std::ifstream in(path);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value for broken text, which fails the object
    // check below and is treated like an empty queue.
    nlohmann::json answers = nlohmann::json::parse(text.str(), nullptr, false);
    if (!answers.is_object() || !answers.contains(kind) || !answers[kind].is_array() || answers[kind].empty()) {
      return nullptr;
    }
    // The first entry is removed and the rest written back, so with {"open": ["/a", "/b"]} the
    // first open request gets "/a" and the file then holds {"open":["/b"]}.
    nlohmann::json first = answers[kind].front();
    answers[kind].erase(answers[kind].begin());
    std::ofstream(path, std::ios::trunc) << answers.dump();
    return first;
  }

  std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<Dialogs> native_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_unique<NativeDialogs>(std::move(parent));
}

std::unique_ptr<Dialogs> scripted_dialogs(std::filesystem::path folder) {
  // The folder is logged once when the scripted back end is chosen, so a run's log shows that
  // dialogs were answered from files.
  logging::info("webshell", "native dialogs are answered from {}", folder.native());
  return std::make_unique<ScriptedDialogs>(std::move(folder));
}

}  // namespace webshell
