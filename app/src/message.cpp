/*
 * Sends file-adding events to the client page. start_add_batch announces a batch,
 * report_add_progress sends throttled progress for it, and emit_file_add records the images' names
 * and delivers them. open_paths holds paths back until the opened-files state is ready; otherwise
 * add_paths runs that sequence on a blocking runtime task. A failed send in add_paths stops the
 * process through fatal_stop.
 */
#include "tavu/message.hpp"

#include <memory>
#include <optional>

#include "batch_id.hpp"
#include "logging/log.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {

namespace sj = tavu_shared::json;

AddProgress make_add_progress(AppHandle& app, std::string batch_id, MonotonicClock clock) {
  AddProgress progress;
  progress.batch_id = std::move(batch_id);
  progress.last_emit = clock();
  progress.app = &app;
  progress.clock = std::move(clock);
  return progress;
}

std::string start_add_batch(AppHandle& app, std::uint64_t total_size) {
  std::string id = new_batch_id();
  sj::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.string(id);
  payload.key("total_size");
  payload.unsigned_number(total_size);
  payload.end_object();
  if (!app.emit("file-add-start", payload.take()).ok()) fatal_stop("send file-add-start to client");
  return id;
}

void report_add_progress(AddProgress& progress, std::string_view name) {
  const auto now = progress.clock();
  // If the clock went backwards, nothing is sent and last_emit is kept, so progress resumes only
  // once time passes it again.
  if (now < progress.last_emit) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.last_emit);
  // Names arriving within the interval are dropped, not queued. For example, if the last emit was
  // 100 ms ago and kProgressInterval is longer than that, this name is skipped.
  if (elapsed < kProgressInterval) return;
  const std::string text = lossy_utf8(name);
  logging::debug("Tavu::message", "file-add-processing: {}", text);
  // The clock is read again rather than reusing now, so the next interval counts from after the
  // logging.
  progress.last_emit = progress.clock();
  sj::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.string(progress.batch_id);
  payload.key("file_name");
  payload.string(text);
  payload.end_object();
  if (!progress.app->emit("file-add-progress", payload.take()).ok()) {
    fatal_stop("send file-add-progress to client");
  }
}

Status emit_file_add(AppHandle& app, std::string_view batch_id, std::span<const ImageObject> images) {
  {
    // Known before the page can ask to save them.
    auto added = app.added_images().lock();
    // insert_or_assign means an id that is already recorded takes the newer name.
    for (const ImageObject& image : images) added->sources.insert_or_assign(image.file.id, image.file.name);
  }
  sj::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.string(batch_id);
  payload.key("images");
  write(payload, images);
  payload.end_object();
  return app.emit("file-add", payload.take());
}

void add_paths(AppHandle& app, std::span<const std::filesystem::path> paths) {
  // paths.size() is what goes out as total_size, so the batch announces a count of paths.
  const std::string id = start_add_batch(app, paths.size());
  AddProgress progress = make_add_progress(app, id);
  const std::vector<ImageObject> images = prepare_paths(paths, progress);
  logging::debug("Tavu", "add paths: {}, to: {}", debug_paths(paths), debug_image_objects(images));
  if (!emit_file_add(app, id, images).ok()) fatal_stop("send file-add to client");
}

void open_paths(AppHandle& app, std::vector<std::filesystem::path> paths) {
  {
    auto opened = app.opened_files().lock();
    if (!opened->ready) {
      // Paths that arrive before ready are appended to pending_paths and not processed here. The
      // lock is released before any spawn.
      std::move(paths.begin(), paths.end(), std::back_inserter(opened->pending_paths));
      return;
    }
  }
  add_paths_in_background(app, std::move(paths));
}

void add_paths_in_background(AppHandle& app, std::vector<std::filesystem::path> paths) {
  // The paths are moved into a shared_ptr so the copied task owns them. app is captured by
  // reference and must outlive the task.
  auto owned = std::make_shared<std::vector<std::filesystem::path>>(std::move(paths));
  app.runtime().spawn_blocking([&app, owned] { add_paths(app, *owned); },
                               [](const std::optional<std::string>& failure) {
                                 // A failure of the task is only logged.
                                 if (failure) logging::error("Tavu", "{}", *failure);
                               });
}

Status emit_save(AppHandle& app, SaveType mode) {
  sj::Writer payload;
  // The payload is a bare JSON string, not an object.
  payload.string(save_type_name(mode));
  return app.emit("save", payload.take());
}

}  // namespace tavu
