// Writing a file the user sees so that it is complete or absent: the bytes go to a temporary file in the
// target's folder, which gets the target's name only once it is complete and on disk. A process killed while
// writing leaves nothing behind where the file system offers unnamed files, and a failed write never
// shortens an existing file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tavu/utils.hpp"

namespace tavu {

// Whether a written file is synced to disk before it gets its name: a user's saved file is, so that a crash
// leaves the old file or the new one; throwaway outputs skip the few milliseconds it costs.
enum class Sync : std::uint8_t { ToDisk, No };

// A file as two looks at it compare: a replacement by rename changes its inode, a rewrite in place its size
// or its times.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

[[nodiscard]] FileState file_state(const struct stat& info);
// The state of the file at `path` (links followed), or of the file open at `fd`; none when it cannot be read.
[[nodiscard]] std::optional<FileState> state_at(const std::string& path);
[[nodiscard]] std::optional<FileState> state_of_open(int fd);

// The folder part of a path; "." when it has none.
[[nodiscard]] std::string folder_of(const std::string& path);

// The file being written, in the target's folder. Where the file system allows, it has no name until it is
// complete (O_TMPFILE); elsewhere it is a hidden named file, removed again unless it was moved into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&&) = delete;
  ~TemporaryFile();

  [[nodiscard]] Status create(const std::string& folder);
  // Writes the bytes; `mode` sets the permissions (else the creation's 0666 less the umask).
  [[nodiscard]] Status write(tavu_shared::ByteView bytes, const std::optional<mode_t>& mode, Sync sync);
  // Gives the complete file the name `to` unless an entry of that name exists: false when it does.
  [[nodiscard]] Result<bool> claim(const std::string& to);
  // An unnamed file gets a hidden name of its own, which a rename needs. `replace` does it when it has not
  // been done; a caller that looks at the target one last time does it first, so that only the rename
  // follows that look.
  [[nodiscard]] Status name_for_rename();
  // Gives the complete file the name `to`, replacing what was there.
  [[nodiscard]] Status replace(const std::string& to);
  // The written file's state as it stands now: after `claim` or `replace`, under its new name (a rename
  // changes its change time).
  [[nodiscard]] std::optional<FileState> written_state() const;

 private:
  [[nodiscard]] bool unnamed() const { return path_.empty() && file_.fd >= 0; }
  // 0, or the error number (EEXIST when `to` exists).
  int link_as(const std::string& to);

  OwnedFd file_;
  // A named file is closed once written, to learn of a failed write; this handle (O_PATH) keeps following it
  // through its rename.
  OwnedFd written_;
  std::string folder_;
  std::string path_;
};

// Writes `bytes` as the file `target`, replacing it when it exists; `mode` and `sync` as for
// TemporaryFile::write.
[[nodiscard]] Status replace_file(const std::string& target, tavu_shared::ByteView bytes,
                                  const std::optional<mode_t>& mode, Sync sync);

}  // namespace tavu
