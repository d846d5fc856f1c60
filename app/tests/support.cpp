/*
 * Swaps the program's global operator new and delete for a malloc-based pair that can be told to
 * refuse large allocations, and registers a gtest environment that makes one temporary store root,
 * calls init_store on it once and collects every log record into a list guarded by a mutex. The
 * other free helpers wrap rlimit, ImageMagick and the store folder for the tests. FakeApp keeps
 * its events, dialog requests and scripted answers under a single mutex. It answers the open
 * dialog on a new thread per request and keeps those threads until join_completions or its
 * destructor joins them, while call turns the dispatcher's callback into a blocking future.
 */
#include "support.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "tavu_test/magick.hpp"

namespace {

// The size from which operator new refuses, 0 while it refuses nothing (with_allocations_refused_from).
std::atomic<std::size_t> g_refused_from{0};

// The refusal check comes before malloc, so a refused size throws std::bad_alloc even when memory
// is free. A request of 0 bytes asks malloc for 1 so that new still returns a distinct non-null
// block. Example: with the threshold at 4096, sizes 4096 and up throw, 4095 is served, and a
// threshold of 0 serves every size.
void* allocate(std::size_t size) {
  const std::size_t refused_from = g_refused_from.load(std::memory_order_relaxed);
  if (refused_from != 0 && size >= refused_from) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// Backs the nothrow forms: a refusal or a failed malloc comes back as nullptr instead of an
// exception.
void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// The test program's own operator new and delete, in every form that is not over-aligned, so that each
// allocation goes through `allocate` and each release matches it (a sanitizer build checks the pairs).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
// Each delete form calls free, which pairs with the malloc in allocate. The sized and nothrow
// forms ignore their extra argument.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace tavu::test {
namespace {

// Guarded by its own mutex because the sink may be called from any thread while a test reads or
// clears the lines.
struct LogStore {
  std::mutex mutex;
  std::vector<LogLine> lines;
};

// A function-local static, so the sink, logs and clear_logs all use one store, and it is built on
// first use.
LogStore& log_store() {
  static LogStore store;
  return store;
}

// One store root for the test process (OSS_ROOT is set once), and every log record recorded.
class BackendEnvironment : public ::testing::Environment {
 public:
  // The temporary folder is made before init_store so the root lies inside it. The level is raised
  // to Debug so that debug records reach the sink as well.
  void SetUp() override {
    dir_.emplace();
    root_ = dir_->path() / "oss";
    init_store(root_);
    logging::set_max_level(logging::Level::Debug);
    // The target and message are copied into owned strings, so each stored line keeps its own
    // text.
    logging::set_sinks({[](const logging::Record& record) {
      auto& store = log_store();
      const std::lock_guard lock(store.mutex);
      store.lines.push_back(LogLine{record.level, std::string(record.target), std::string(record.message)});
    }});
  }
  // Resetting the optional deletes the temporary folder, and the store root inside it, after the
  // last test.
  void TearDown() override { dir_.reset(); }

 private:
  std::optional<TempDir> dir_;
  fs::path root_;
};

// Registration runs during static initialisation, before any test. The pointer is kept only so
// that the call happens.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BackendEnvironment);

}  // namespace

// Returns a copy taken under the lock, so the caller can read it while other threads keep logging.
std::vector<LogLine> logs() {
  auto& store = log_store();
  const std::lock_guard lock(store.mutex);
  return store.lines;
}

void clear_logs() {
  auto& store = log_store();
  const std::lock_guard lock(store.mutex);
  store.lines.clear();
}

// Keeps the records whose target matches exactly, in the order they were logged.
std::vector<std::string> log_messages(std::string_view target) {
  std::vector<std::string> messages;
  for (const auto& line : logs()) {
    if (line.target == target) messages.push_back(line.message);
  }
  return messages;
}

// A removal error, such as a root that is already gone, is ignored. create_directories then makes
// both the root and its thumb folder.
void reset_store() {
  std::error_code ignored;
  fs::remove_all(oss_root(), ignored);
  fs::create_directories(oss_root() / "thumb");
}

// Only the soft limit changes. SIGXFSZ is ignored so that a write past the limit fails with an
// error instead of ending the process. If an ASSERT fails, this helper returns before the limit is
// set and before body runs.
void with_file_size_limit(rlim_t bytes, const std::function<void()>& body) {
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  limited.rlim_cur = bytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  body();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, old_handler);
}

// The Refusal guard sets the threshold to 0 again in its destructor, so the refusal also ends when
// body leaves by an exception such as the std::bad_alloc it provoked.
void with_allocations_refused_from(std::size_t bytes, const std::function<void()>& body) {
  struct Refusal {
    explicit Refusal(std::size_t from) { g_refused_from.store(from); }
    ~Refusal() { g_refused_from.store(0); }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
  } refusal(bytes);
  body();
}

void make_image(const fs::path& output, const std::string& arguments) {
  ASSERT_TRUE(tavu_test::magick_make(arguments, output)) << "convert " << arguments << " " << output;
}

// Returns an empty string when identify gives no value.
std::string identify(const fs::path& path, const std::string& format) {
  return tavu_test::magick_identify(path, format).value_or(std::string());
}

// The completion threads are joined before the runtime is waited on, and both happen before any
// member is destroyed.
FakeApp::~FakeApp() {
  join_completions();
  runtime_.wait_idle();
}

// With fail_emit set, the call returns an error before taking the lock, so a failed emit records
// no event.
Status FakeApp::emit(std::string_view event, std::string payload) {
  if (fail_emit) return Error("no webview");
  const std::lock_guard lock(mutex_);
  events_.push_back(Event{std::string(event), std::move(payload)});
  return kOk;
}

// Each request is recorded. The next scripted answer is taken, or a default DialogAnswer when none
// is queued, and the completion runs on its own thread, as a native dialog answers later. The
// thread is stored in completions_ while the lock is held.
void FakeApp::open_dialog(OpenDialogOptions options, std::function<void(DialogAnswer)> completion) {
  const std::lock_guard lock(mutex_);
  open_requests_.push_back(options);
  DialogAnswer answer;
  if (!open_answers_.empty()) {
    answer = std::move(open_answers_.front());
    open_answers_.pop_front();
  }
  completions_.emplace_back([completion = std::move(completion), answer = std::move(answer)] { completion(answer); });
}

// Answers at once from the queue and returns nullopt when the queue is empty. The preset name is
// recorded in either case.
std::optional<DialogEntry> FakeApp::save_file_dialog(std::string preset_name) {
  const std::lock_guard lock(mutex_);
  save_presets_.push_back(std::move(preset_name));
  if (save_answers_.empty()) return std::nullopt;
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}

std::optional<DialogEntry> FakeApp::folder_dialog() {
  const std::lock_guard lock(mutex_);
  ++folder_dialogs_;
  if (folder_answers_.empty()) return std::nullopt;
  auto answer = std::move(folder_answers_.front());
  folder_answers_.pop_front();
  return answer;
}

void FakeApp::answer_open_dialog(DialogAnswer answer) {
  const std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

void FakeApp::answer_save_dialog(std::optional<DialogEntry> answer) {
  const std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}

void FakeApp::answer_folder_dialog(std::optional<DialogEntry> answer) {
  const std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

// The threads are swapped out under the lock and joined after it is released, so a completion that
// takes mutex_, for example through emit, cannot deadlock. Threads started after the swap are left
// for a later call.
void FakeApp::join_completions() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    threads.swap(completions_);
  }
  for (auto& thread : threads) thread.join();
}

std::vector<Event> FakeApp::events() {
  const std::lock_guard lock(mutex_);
  return events_;
}

void FakeApp::clear_events() {
  const std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<OpenDialogOptions> FakeApp::open_requests() {
  const std::lock_guard lock(mutex_);
  return open_requests_;
}

std::vector<std::string> FakeApp::save_presets() {
  const std::lock_guard lock(mutex_);
  return save_presets_;
}

int FakeApp::folder_dialogs() {
  const std::lock_guard lock(mutex_);
  return folder_dialogs_;
}

// The promise is shared with the callback, so it stays alive however long the dispatcher keeps the
// callback. When the dispatcher does not take the command, the outcome is returned without
// waiting, because nothing would ever set the future.
CommandOutcome FakeApp::call(std::string_view name, nlohmann::json args, bool* taken) {
  auto promise = std::make_shared<std::promise<CommandOutcome>>();
  auto future = promise->get_future();
  const bool was_taken =
      dispatch_command(*this, name, std::move(args), [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
  if (taken != nullptr) *taken = was_taken;
  if (!was_taken) return CommandOutcome{false, "<not taken>"};
  return future.get();
}

// Default iteration does not skip dot-files. Sorting makes the result independent of directory
// order, so tests can compare whole vectors.
std::vector<std::string> tree_entries(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(entry.path().lexically_relative(root).native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tavu::test
