// The recursive folder walk of path intake: depth first in the order the system returns directory entries,
// each folder before its contents, the starting folder followed when it is a symbolic link and links below
// it left as entries of their own, with a bound on the directory handles held open at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavu/utils.hpp"

namespace tavu {

enum class EntryType { File, Directory, Symlink, Other };

struct WalkEntry {
  std::filesystem::path path;  // the starting path joined with the names below it
  std::size_t depth = 0;       // 0 for the starting path itself
  EntryType type = EntryType::Other;
};

class FolderWalk {
 public:
  explicit FolderWalk(std::filesystem::path root, std::size_t max_open = 10);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The next entry, or an error for a folder that cannot be read or an entry that vanished; none at the end.
  [[nodiscard]] std::optional<Result<WalkEntry>> next();

  // Directory handles open right now (for tests of the bound).
  [[nodiscard]] std::size_t open_handles() const;

 private:
  struct Level;
  void open_directory(const std::filesystem::path& path);

  std::filesystem::path root_;
  std::size_t max_open_;
  bool started_ = false;
  std::vector<std::unique_ptr<Level>> stack_;
  std::optional<Error> pending_error_;
};

}  // namespace tavu
