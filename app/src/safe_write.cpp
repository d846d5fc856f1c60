/*
 * Writes new file contents to a temporary file in the target's folder, then gives it the target
 * name, either replacing what is there or only claiming a free name. TemporaryFile prefers an
 * unnamed O_TMPFILE file, which can get a name only by linking its /proc/self/fd entry. Where that
 * open fails, it creates a hidden, randomly named file, and the destructor unlinks that path until
 * a rename or move clears it. The calls go create, write, then replace or claim.
 */
#include "tavu/safe_write.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tavu {
namespace {

constexpr std::string_view kHiddenPrefix = "tavu-save-";

// These error numbers are taken as the file system lacking the operation, so the next method is
// tried; any other error is returned.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EPERM; }

// Moves `from` to `to` unless `to` exists: rename without replace; where the file system lacks that, a hard
// link; where it lacks those too, the name is claimed by creating it exclusively and then replaced by the
// rename. False when `to` was taken.
Result<bool> move_unless_taken(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (!unsupported(errno)) return last_os_error();
  // Linking leaves `from` in place, so it is unlinked once `to` names the same file.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (!unsupported(errno)) return last_os_error();
  // O_EXCL makes creating the placeholder fail with EEXIST when the name is taken; the rename that
  // follows then replaces only this empty placeholder.
  const int placeholder = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (placeholder < 0) {
    if (errno == EEXIST) return false;
    return last_os_error();
  }
  ::close(placeholder);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const Error error = last_os_error();
    ::unlink(to.c_str());
    return error;
  }
  return true;
}

}  // namespace

FileState file_state(const struct stat& info) {
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  const auto nanoseconds = [](const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; };
  return FileState{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::optional<FileState> state_at(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return file_state(info);
}

std::optional<FileState> state_of_open(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return file_state(info);
}

std::string folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().native();
  // A bare name such as "a.txt" has an empty parent, so the current folder is used.
  return folder.empty() ? std::string(".") : folder;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status TemporaryFile::create(const std::string& folder) {
  folder_ = folder;
  file_.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (file_.fd >= 0) return kOk;
  const OwnedFd directory(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0) return last_os_error();
  TAVU_TRY_ASSIGN(HiddenFile hidden, create_hidden_file(directory.fd, kHiddenPrefix));
  std::swap(file_.fd, hidden.file.fd);
  path_ = folder + "/" + hidden.name;
  return kOk;
}

Status TemporaryFile::write(tavu_shared::ByteView bytes, const std::optional<mode_t>& mode, Sync sync) {
  TAVU_TRY(write_all(file_.fd, bytes));
  // Only the permission and special bits of the mode are applied.
  if (mode && ::fchmod(file_.fd, *mode & 07777) != 0) return last_os_error();
  if (sync == Sync::ToDisk && ::fsync(file_.fd) != 0) return last_os_error();
  // An unnamed file stays open until it is linked; that is its only way to a name.
  if (unnamed()) return kOk;
  TAVU_TRY(file_.close());
  // A path-only handle kept after closing lets written_state still fstat the written file.
  written_.fd = ::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  return kOk;
}

int TemporaryFile::link_as(const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(file_.fd);
  // Returns 0 on success or the errno; following the /proc link gives the unnamed file itself a
  // name.
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

Status TemporaryFile::name_for_rename() {
  if (!unnamed()) return kOk;
  // rename needs a source name, so an unnamed file is first linked under a fresh hidden name;
  // EEXIST means another file has it and a new name is tried, up to 16 times.
  for (int attempt = 0; attempt < 16; ++attempt) {
    TAVU_TRY_ASSIGN(const std::string name, random_hidden_name(kHiddenPrefix));
    std::string path = folder_ + "/" + name;
    const int error = link_as(path);
    if (error == 0) {
      path_ = std::move(path);
      return kOk;
    }
    if (error != EEXIST) return os_error(error);
  }
  return os_error(EEXIST);
}

Result<bool> TemporaryFile::claim(const std::string& to) {
  if (unnamed()) {
    const int error = link_as(to);
    if (error == EEXIST) return false;
    if (error != 0) return os_error(error);
  } else {
    TAVU_TRY_ASSIGN(const bool moved, move_unless_taken(path_, to));
    if (!moved) return false;
    // The file now lives at `to`, so the destructor must not unlink it.
    path_.clear();
  }
  return true;
}

Status TemporaryFile::replace(const std::string& to) {
  TAVU_TRY(name_for_rename());
  if (::rename(path_.c_str(), to.c_str()) != 0) return last_os_error();
  path_.clear();
  return kOk;
}

std::optional<FileState> TemporaryFile::written_state() const {
  const int fd = file_.fd >= 0 ? file_.fd : written_.fd;
  if (fd < 0) return std::nullopt;
  return state_of_open(fd);
}

Status replace_file(const std::string& target, tavu_shared::ByteView bytes, const std::optional<mode_t>& mode,
                    Sync sync) {
  TemporaryFile temporary;
  // The temporary file sits in the target's folder, so the final rename stays on one file system.
  TAVU_TRY(temporary.create(folder_of(target)));
  TAVU_TRY(temporary.write(bytes, mode, sync));
  return temporary.replace(target);
}

}  // namespace tavu
