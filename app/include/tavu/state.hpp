// The process-wide states the commands share with the window and menu handling, each behind a mutex of its
// own. A holder that ends abnormally poisons its state, and every later lock of it stops the operation
// that meets it.
#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tavu/safe_write.hpp"
#include "tavu/utils.hpp"

namespace tavu {

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    explicit Lock(Guarded& owner) : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner_.poisoned_) fatal_stop("poisoned lock: another task failed inside");
    }
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  [[nodiscard]] Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

struct OpenedFilesState {
  std::vector<std::filesystem::path> pending_paths;  // in arrival order, while the page is not ready
  bool ready = false;
};

struct CloseState {
  bool has_tasks = false;
};

// A file as a save left it: its state right after the rename that gave it its name, and the digest of the
// bytes written.
struct WrittenFile {
  FileState state;
  Sha512Digest digest{};
};

// Every file the saves of this process wrote, by the path written (links resolved), each as the last save
// there left it. A save in place may replace a source that still holds what a save wrote there. A save holds
// this state's lock from its first copy to its last, so saves run one at a time: the second of two saves
// started together finds the first one's files recorded and replaces them rather than writing beside them.
struct SavedFilesState {
  std::map<std::string, WrittenFile> files;
  // Where a save in place put an image's result when it kept the target: by the store id of the image
  // (its source id) and the target kept. A later save of that image in place replaces that copy while it
  // still holds what was written there, rather than adding one more beside it.
  std::map<std::pair<std::string, std::string>, std::string> moved_copies;
};

// The images handed to the page and not cleared since: the store id of each, and the path it was added
// from. A save in place never replaces the source of one of them with another image's result.
struct AddedImagesState {
  std::map<std::string, std::string> sources;
};

}  // namespace tavu
