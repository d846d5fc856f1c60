/*
 * Parses and runs the commands the page sends. dispatch_command moves optimize, save_files,
 * clear_files and clear_all into runtime tasks that reply at most once and turn a thrown exception
 * into a rejection. pick_files, pick_folders, get_app_options, set_app_options, set_has_tasks and
 * frontend_ready run on the calling thread and reply before it returns; any other name returns
 * false without replying. Arguments come from a JSON object through required and optional readers
 * that turn refusals into invalid-args errors, and every reply carries JSON text.
 */
#include "tavu/commands/commands.hpp"

#include <memory>

#include "logging/log.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/commands/optimize.hpp"
#include "tavu/commands/save_files.hpp"
#include "tavu/message.hpp"
#include "tavu/oss.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {
namespace {

namespace sj = tavu_shared::json;
using nlohmann::json;

// The flag is true for answers and false for rejections.
CommandOutcome answer(std::string json_text) { return CommandOutcome{true, std::move(json_text)}; }
CommandOutcome answer_null() { return answer("null"); }
CommandOutcome reject(std::string_view text) {
  sj::Writer message;
  // The reason is written as a JSON string, so quotes in it are escaped.
  message.string(text);
  return CommandOutcome{false, message.take()};
}

// Reads a required argument with `read`; missing keys and refused values give the shell's argument errors.
template <typename Read>
auto required_arg(const json& args, std::string_view command, std::string_view key, Read&& read)
    -> decltype(read(args)) {
  // A non-object args value counts as missing every key.
  const auto found = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || found == args.end()) {
    return invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
  }
  auto value = read(*found);
  // The reader's own message becomes the reason of the invalid-args error for this key.
  if (!value.ok()) return invalid_args(command, key, value.error().message());
  return value;
}

// An optional argument: missing or null gives none.
template <typename Read, typename T = typename sj::ResultValue<std::invoke_result_t<Read, const json&>>::type>
Result<std::optional<T>> optional_arg(const json& args, std::string_view command, std::string_view key,
                                      Read&& read) {
  // Unlike required_arg, a non-object args value gives none here, not an error.
  if (!args.is_object()) return std::optional<T>();
  const auto found = args.find(std::string(key));
  // An explicit null is the same as a missing key.
  if (found == args.end() || found->is_null()) return std::optional<T>();
  auto value = read(*found);
  if (!value.ok()) return invalid_args(command, key, value.error().message());
  return std::optional<T>(std::move(value).value());
}

Result<std::string> read_text(const json& value) { return sj::read_string(sj::ArgumentView(value)); }

Result<bool> read_boolean(const json& value) { return sj::read_bool(sj::ArgumentView(value)); }

Result<std::vector<std::string>> read_text_list(const json& value) {
  const sj::ArgumentView view(value);
  // Anything but an array is refused with a type error naming what was received, and one bad
  // element fails the whole list.
  if (view.kind() != sj::ValueKind::Array) return sj::invalid_type(sj::describe(view), "a sequence");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < view.size(); ++i) {
    TAVU_TRY_ASSIGN(std::string text, sj::read_string(view.element(i)));
    texts.push_back(std::move(text));
  }
  return texts;
}

Result<std::vector<ImageObject>> read_image_list(const json& value) {
  const sj::ArgumentView view(value);
  if (view.kind() != sj::ValueKind::Array) return sj::invalid_type(sj::describe(view), "a sequence");
  std::vector<ImageObject> images;
  for (std::size_t i = 0; i < view.size(); ++i) {
    TAVU_TRY_ASSIGN(ImageObject image, records::read_image_object(view.element(i)));
    images.push_back(std::move(image));
  }
  return images;
}

// ---- Task commands ----------------------------------------------------------------------------------------

struct OptimizeRequest {
  FileObject file;
  ImageFormat output_format;
  tavu_shared::types::OptimizeOptions options;
  // Used both for the output's store id and by the optimisation itself.
  std::optional<std::string> id_prefix;
};

// Reads in a fixed order and stops at the first bad argument, so only that error is reported.
Result<OptimizeRequest> read_optimize_args(const json& args) {
  constexpr std::string_view kCommand = "optimize";
  OptimizeRequest request;
  TAVU_TRY_ASSIGN(request.file, required_arg(args, kCommand, "file", read_file_object));
  TAVU_TRY_ASSIGN(request.output_format, required_arg(args, kCommand, "outputFormat", sj::read_image_format));
  TAVU_TRY_ASSIGN(request.options, required_arg(args, kCommand, "options", sj::read_optimize_options));
  TAVU_TRY_ASSIGN(request.id_prefix, optional_arg(args, kCommand, "idPrefix", read_text));
  return request;
}

void run_optimize(AppHandle& app, const json& args, CommandReply reply) {
  auto request = read_optimize_args(args);
  if (!request.ok()) {
    reply(reject(request.error().message()));
    return;
  }
  // Shared because the body and the completion are separate callbacks; the completion reads what
  // the body stored.
  auto result = std::make_shared<std::optional<Result<OptimizeAnswer>>>();
  app.runtime().spawn_blocking(
      [result, request = std::move(request).value(), &app] {
        // Removing the source or the output from the page stops the job.
        const std::string output_id =
            output_store_id(request.file, request.output_format, request.options, request.id_prefix);
        // The job is registered under both the source id and the output id, so clearing either one
        // stops it; the entry lives until the body returns.
        const JobStops::Entry stops = app.runtime().job_stops().enter({request.file.id, output_id});
        *result = optimize_image(request.file, request.output_format, request.options, request.id_prefix,
                                 &app.runtime().memory_budget(), stops.token());
      },
      [result, reply = std::move(reply)](std::optional<std::string> failure) {
        // A failure text or a missing result both reject, the second with a fixed reason.
        if (failure || !*result) {
          reply(reject(failure.value_or("the optimisation job ended without a result")));
        } else if ((*result)->ok()) {
          reply(answer(write_optimize_answer((*result)->value())));
        } else {
          reply(reject((*result)->error().message()));
        }
      });
}

void run_save_files(AppHandle& app, const json& args, const CommandReply& reply) {
  constexpr std::string_view kCommand = "save_files";
  // Checks run in the order images, saveType, newFileNameSuffix, sourceIds, and the first failure
  // is the reply.
  auto images = required_arg(args, kCommand, "images", read_image_list);
  if (!images.ok()) return reply(reject(images.error().message()));
  auto mode = required_arg(args, kCommand, "saveType", read_save_type);
  if (!mode.ok()) return reply(reject(mode.error().message()));
  auto suffix = optional_arg(args, kCommand, "newFileNameSuffix", read_text);
  if (!suffix.ok()) return reply(reject(suffix.error().message()));
  // Only new names use the suffix; the other modes save whatever the settings hold.
  if (*mode == SaveType::AutoNewName && *suffix) {
    // A suffix given with any other mode is not checked at all.
    if (const Status usable = check_name_suffix(**suffix); !usable.ok()) {
      return reply(reject(invalid_args(kCommand, "newFileNameSuffix", usable.error().message()).message()));
    }
  }
  auto sources = optional_arg(args, kCommand, "sourceIds", read_text_list);
  if (!sources.ok()) return reply(reject(sources.error().message()));
  // When present, sourceIds must pair one-to-one with images: 2 ids for 3 images is refused.
  if (*sources && (*sources)->size() != images->size()) {
    const std::string count =
        std::to_string((*sources)->size()) + " ids for " + std::to_string(images->size()) + " images";
    return reply(reject(invalid_args(kCommand, "sourceIds", count).message()));
  }
  reply(answer(write_save_answer(save_files(app, *images, *mode, *suffix, *sources))));
}

// The page clears the files of the images it let go of, the added image's own id among them: its source is
// no longer held.
void run_clear_files(AppHandle& app, const json& args, const CommandReply& reply) {
  auto ids = required_arg(args, "clear_files", "ids", read_text_list);
  if (!ids.ok()) return reply(reject(ids.error().message()));
  {
    auto added = app.added_images().lock();
    // The source entries are dropped first, then the jobs are stopped, then the files deleted.
    for (const std::string& id : *ids) added->sources.erase(id);
  }
  app.runtime().job_stops().stop(*ids);
  clear_store_files(*ids);
  reply(answer_null());
}

// A task command: the call moves into a task; a stop inside it ends the task, and the call is rejected.
void spawn_task(AppHandle& app, json args, CommandReply reply,
                void (*body)(AppHandle&, const json&, CommandReply)) {
  // The app is captured by reference and must outlive the task.
  app.runtime().spawn([&app, args = std::move(args), reply = std::move(reply), body]() mutable {
    auto answered = std::make_shared<bool>(false);
    // once forwards only the first outcome, so a body that replied and then throws sends nothing
    // more.
    CommandReply once = [reply, answered](CommandOutcome outcome) {
      if (*answered) return;
      *answered = true;
      reply(std::move(outcome));
    };
    try {
      body(app, args, once);
    } catch (const std::exception& stop) {
      logging::error("Tavu::commands", "{}", stop.what());
      // The exception's text becomes the rejection reason.
      once(reject(stop.what()));
    }
  });
}

// ---- Inline commands --------------------------------------------------------------------------------------

CommandOutcome get_app_options(AppHandle& app) {
  std::optional<AppOptions> options;
  {
    auto config = app.app_config().lock();
    // The options are copied out so the lock is released before the answer is written.
    options = config->app_options;
  }
  return options ? answer(write_app_options_compact(*options)) : answer_null();
}

CommandOutcome set_app_options(AppHandle& app, const json& args) {
  auto options = required_arg(args, "set_app_options", "options", read_app_options);
  if (!options.ok()) return reject(options.error().message());
  // Any suffix is stored: it is only text until a save under a new name uses it, and that save refuses one
  // holding "/" or NUL. Refusing it here would drop every other setting of the record with it.
  auto config = app.app_config().lock();
  // The lock is held across the file write, and memory changes only after the write succeeds; a
  // failed write rejects and keeps the old settings in memory.
  const Status written = write_settings_file(config->options_path, *options);
  if (!written.ok()) return reject(written.error().message());
  config->app_options = std::move(options).value();
  return answer_null();
}

CommandOutcome set_has_tasks(AppHandle& app, const json& args) {
  auto has_tasks = required_arg(args, "set_has_tasks", "hasTasks", read_boolean);
  if (!has_tasks.ok()) return reject(has_tasks.error().message());
  // This flag is what the main window's close handling reads.
  app.close_state().lock()->has_tasks = *has_tasks;
  return answer_null();
}

CommandOutcome frontend_ready(AppHandle& app) {
  std::vector<std::filesystem::path> pending;
  {
    // The ready flag is set and the pending paths taken under one lock; the batch starts only
    // after the lock is released.
    auto opened = app.opened_files().lock();
    opened->ready = true;
    pending.swap(opened->pending_paths);
  }
  if (!pending.empty()) add_paths_in_background(app, std::move(pending));
  return answer_null();
}

}  // namespace

// Gives, for example, "invalid args `ids` for command `clear_files`: " followed by the reason.
Error invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return Error(std::move(text));
}

bool dispatch_command(AppHandle& app, std::string_view name, nlohmann::json args, CommandReply reply) {
  if (name == "optimize") {
    // Each task body is a lambda without captures, so it converts to the function pointer
    // spawn_task takes.
    spawn_task(app, std::move(args), std::move(reply), [](AppHandle& a, const json& j, CommandReply r) {
      run_optimize(a, j, std::move(r));
    });
    return true;
  }
  if (name == "save_files") {
    spawn_task(app, std::move(args), std::move(reply), [](AppHandle& a, const json& j, CommandReply r) {
      run_save_files(a, j, r);
    });
    return true;
  }
  if (name == "clear_files") {
    spawn_task(app, std::move(args), std::move(reply), [](AppHandle& a, const json& j, CommandReply r) {
      run_clear_files(a, j, r);
    });
    return true;
  }
  if (name == "clear_all") {
    spawn_task(app, std::move(args), std::move(reply), [](AppHandle& a, const json&, CommandReply r) {
      // clear_all ignores its arguments, drops every source, stops every job and empties the
      // store.
      a.added_images().lock()->sources.clear();
      a.runtime().job_stops().stop_all();
      clear_store();
      r(answer_null());
    });
    return true;
  }

  // The inline commands share one pointer type, and lambdas without captures convert to it.
  CommandOutcome (*inline_command)(AppHandle&, const json&) = nullptr;
  if (name == "pick_files") {
    inline_command = [](AppHandle& a, const json&) { pick_files(a); return answer_null(); };
  } else if (name == "pick_folders") {
    inline_command = [](AppHandle& a, const json&) { pick_folders(a); return answer_null(); };
  } else if (name == "get_app_options") {
    inline_command = [](AppHandle& a, const json&) { return get_app_options(a); };
  } else if (name == "set_app_options") {
    inline_command = set_app_options;
  } else if (name == "set_has_tasks") {
    inline_command = set_has_tasks;
  } else if (name == "frontend_ready") {
    inline_command = [](AppHandle& a, const json&) { return frontend_ready(a); };
  } else {
    return false;
  }
  // Inline commands reply on the calling thread before dispatch returns true.
  run_or_end_process([&] { reply(inline_command(app, args)); });
  return true;
}

}  // namespace tavu
