/*
 * Walks a folder tree depth first, returning the root and then each entry with its depth and type,
 * one per next() call, while holding at most max_open folder handles. Each opened folder pushes a
 * Level onto a stack. When the bound is reached, the shallowest level still open reads its
 * remaining names into memory and closes its handle. A failure to open a folder is stored and
 * returned by the following call, after the folder's own entry.
 */
#include "tavu/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace tavu {
namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// One folder being read: through an open handle, or, once the handle had to be given up to stay within the
// bound, from the entries read ahead into memory.
struct FolderWalk::Level {
  std::filesystem::path path;
  std::unique_ptr<DIR, DirCloser> handle;
  // Names read ahead with their d_type, used once the handle is closed.
  std::deque<std::pair<std::string, unsigned char>> buffered;

  // Reads the rest of the folder into memory and closes the handle.
  void buffer_rest() {
    while (handle) {
      errno = 0;
      const dirent* entry = ::readdir(handle.get());
      if (entry == nullptr) break;
      buffered.emplace_back(entry->d_name, entry->d_type);
    }
    handle.reset();
  }

  // The next name and its d_type, or none at the end.
  std::optional<std::pair<std::string, unsigned char>> next_name() {
    while (true) {
      if (handle) {
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) {
          handle.reset();
          return std::nullopt;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        return std::pair<std::string, unsigned char>(std::string(name), entry->d_type);
      }
      if (buffered.empty()) return std::nullopt;
      auto item = std::move(buffered.front());
      buffered.pop_front();
      if (item.first == "." || item.first == "..") continue;
      return item;
    }
  }
};

FolderWalk::FolderWalk(std::filesystem::path root, std::size_t max_open)
    : root_(std::move(root)), max_open_(max_open == 0 ? 1 : max_open) {}

FolderWalk::~FolderWalk() = default;

std::size_t FolderWalk::open_handles() const {
  std::size_t count = 0;
  for (const auto& level : stack_) count += level->handle ? std::size_t{1} : std::size_t{0};
  return count;
}

void FolderWalk::open_directory(const std::filesystem::path& path) {
  if (open_handles() >= max_open_) {
    // stack_ runs from the root down, so the shallowest open folder is buffered first: with a
    // bound of 2, opening a grandchild buffers and closes the root.
    for (auto& level : stack_) {
      if (level->handle) {
        level->buffer_rest();
        break;
      }
    }
  }
  // The starting folder is followed through a link; folders below it are entered only as real folders.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (stack_.empty() ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    pending_error_ = last_os_error().context("IO error for operation on " + path_text(path));
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    pending_error_ = last_os_error();
    ::close(fd);
    return;
  }
  auto level = std::make_unique<Level>();
  level->path = path;
  level->handle.reset(dir);
  stack_.push_back(std::move(level));
}

std::optional<Result<WalkEntry>> FolderWalk::next() {
  if (pending_error_) {
    Error error = std::move(*pending_error_);
    pending_error_.reset();
    return Result<WalkEntry>(std::move(error));
  }
  if (!started_) {
    started_ = true;
    struct stat info {};
    // stat follows a link at the root, matching how the root is opened without O_NOFOLLOW.
    if (::stat(root_.c_str(), &info) != 0) {
      return Result<WalkEntry>(last_os_error().context("IO error for operation on " + path_text(root_)));
    }
    WalkEntry entry{root_, 0, type_of_mode(info.st_mode)};
    if (entry.type == EntryType::Directory) open_directory(root_);
    return Result<WalkEntry>(std::move(entry));
  }
  while (!stack_.empty()) {
    Level& level = *stack_.back();
    auto item = level.next_name();
    if (!item) {
      // An exhausted folder is dropped and reading resumes in its parent.
      stack_.pop_back();
      continue;
    }
    // The depth is the stack height before the child is opened, so the root's own entries have
    // depth 1.
    WalkEntry entry{level.path / item->first, stack_.size(), EntryType::Other};
    switch (item->second) {
      case DT_REG: entry.type = EntryType::File; break;
      case DT_DIR: entry.type = EntryType::Directory; break;
      case DT_LNK: entry.type = EntryType::Symlink; break;
      // When readdir gives no type, lstat decides, so a link is reported as Symlink and never
      // entered.
      case DT_UNKNOWN: {
        struct stat info {};
        if (::lstat(entry.path.c_str(), &info) != 0) {
          return Result<WalkEntry>(last_os_error().context("IO error for operation on " + path_text(entry.path)));
        }
        entry.type = type_of_mode(info.st_mode);
        break;
      }
      default: break;
    }
    if (entry.type == EntryType::Directory) open_directory(entry.path);
    return Result<WalkEntry>(std::move(entry));
  }
  return std::nullopt;
}

}  // namespace tavu
