// Add batches and the events they send to the page: "file-add-start", the throttled
// "file-add-progress", "file-add" with the image records, the batch over a list of paths, and the "save"
// event of the File menu.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavu/app_handle.hpp"
#include "tavu/commands/records.hpp"
#include "tavu/commands/save_files.hpp"

namespace tavu {

inline constexpr std::chrono::milliseconds kProgressInterval{16};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The progress reporter of one batch; used only by the thread that runs the batch.
struct AddProgress {
  std::string batch_id;
  std::chrono::steady_clock::time_point last_emit;
  AppHandle* app = nullptr;
  MonotonicClock clock;
};

// A reporter whose interval starts now.
[[nodiscard]] AddProgress make_add_progress(AppHandle& app, std::string batch_id,
                                            MonotonicClock clock = std::chrono::steady_clock::now);

// Makes a batch id and emits "file-add-start"; a failed emission is a fatal stop.
[[nodiscard]] std::string start_add_batch(AppHandle& app, std::uint64_t total_size);

// Emits "file-add-progress" with `name` (raw bytes of a path or path component) when 16 ms have passed since
// the last one; a clock that went backwards suppresses it.
void report_add_progress(AddProgress& progress, std::string_view name);

// Notes the images' sources as held (AddedImagesState) and emits "file-add"; callers treat an error as fatal
// ("send file-add to client").
[[nodiscard]] Status emit_file_add(AppHandle& app, std::string_view batch_id, std::span<const ImageObject> images);

// One batch over the paths: start, preparation of every path (folders walked), "file-add". Runs on the
// caller's thread; a failed emission stops it with FatalStop.
void add_paths(AppHandle& app, std::span<const std::filesystem::path> paths);

// `add_paths` on the runtime's blocking pool, so that reading and copying files never holds up the thread
// that handed them in (the window's, for drops and launches). A stop inside it ends only the batch.
void add_paths_in_background(AppHandle& app, std::vector<std::filesystem::path> paths);

// Paths from outside (launch arguments, opened documents, second launches, drops): queued until the page's
// first frontend_ready, added as one batch in the background afterwards. The lock is held only to test and
// append.
void open_paths(AppHandle& app, std::vector<std::filesystem::path> paths);

// Emits "save" with the mode's name as a JSON string.
[[nodiscard]] Status emit_save(AppHandle& app, SaveType mode);

}  // namespace tavu
