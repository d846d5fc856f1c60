#include "tavu/commands/save_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "logging/log.hpp"
#include "tavu/app_handle.hpp"
#include "tavu/oss.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {
namespace {

namespace sj = tavu_shared::json;
using tavu_shared::types::extension_for_format;
using tavu_shared::types::format_from_extension;

constexpr std::string_view kTarget = "Tavu::commands::save_files";
constexpr std::string_view kSaveTypeNames[] = {"SAVE_AS", "AUTO_NEW_NAME", "OVERRIDE", "SAVE_TO_DIR"};
constexpr SaveType kSaveTypes[] = {SaveType::SaveAs, SaveType::AutoNewName, SaveType::Override, SaveType::SaveToDir};

// The path with the format's store extension unless its extension already names that format.
std::string with_format_extension(std::string_view path, ImageFormat format) {
  if (const auto name = final_name(path)) {
    if (const auto extension = name_extension(*name)) {
      if (format_from_extension(*extension) == format) return std::string(path);
    }
  }
  return replace_extension(path, extension_for_format(format));
}

bool entry_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().native();
  return folder.empty() ? std::string(".") : folder;
}

std::string random_name(std::string_view prefix) {
  std::uint8_t random[9];
  if (!os_random(random).ok()) return {};
  std::string name(prefix);
  for (const std::uint8_t byte : random) name += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"[byte & 63u];
  return name;
}

// The file being saved, in the target's folder. Where the file system allows, it has no name until it is
// complete (O_TMPFILE), so that a process killed while writing leaves nothing behind; elsewhere it is a
// hidden named file, removed again unless it was moved into place.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status create(const std::string& folder) {
    folder_ = folder;
    file_.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file_.fd >= 0) return tavu_shared::kOk;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string path = folder + "/" + random_name(".tavu-save-");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file_.fd = fd;
        path_ = std::move(path);
        return tavu_shared::kOk;
      }
      if (errno != EEXIST) return last_os_error();
    }
    return os_error(EEXIST);
  }

  // Writes and syncs the bytes. A named temporary is closed; an unnamed one stays open until it is linked.
  Status write(tavu_shared::ByteView bytes, const std::optional<mode_t>& mode) {
    TAVU_TRY(write_all(file_.fd, bytes));
    if (mode && ::fchmod(file_.fd, *mode & 07777) != 0) return last_os_error();
    if (::fsync(file_.fd) != 0) return last_os_error();
    if (unnamed()) return tavu_shared::kOk;
    const int fd = file_.fd;
    file_.fd = -1;
    if (::close(fd) != 0) return last_os_error();
    return tavu_shared::kOk;
  }

  // Gives the complete unnamed file the name `to`; 0, or the error number (EEXIST when `to` exists).
  int link_as(const std::string& to) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }

  // For a replacing save: an unnamed file gets a hidden name of its own first, for the rename over `target`.
  Status name_for_rename() {
    if (!unnamed()) return tavu_shared::kOk;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string path = folder_ + "/" + random_name(".tavu-save-");
      const int error = link_as(path);
      if (error == 0) {
        path_ = std::move(path);
        return tavu_shared::kOk;
      }
      if (error != EEXIST) return os_error(error);
    }
    return os_error(EEXIST);
  }

  [[nodiscard]] bool unnamed() const { return path_.empty() && file_.fd >= 0; }
  [[nodiscard]] const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  OwnedFd file_;
  std::string folder_;
  std::string path_;
};

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EPERM; }

// Moves `from` to `to` unless `to` exists: rename without replace; where the file system lacks that, a hard
// link; where it lacks those too, the name is claimed by creating it exclusively and then replaced by the
// rename. False when `to` was taken.
Result<bool> claim(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (!unsupported(errno)) return last_os_error();
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (!unsupported(errno)) return last_os_error();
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

// An unnamed file is linked under `to` only if `to` does not exist yet.
Result<bool> claim_unnamed(TemporaryFile& file, const std::string& to) {
  const int error = file.link_as(to);
  if (error == 0) return true;
  if (error == EEXIST) return false;
  return os_error(error);
}

Error write_error(const std::string& path, Error cause) {
  return std::move(cause).context("write file data to " + lossy_utf8(path) + " error");
}

}  // namespace

std::string_view save_type_name(SaveType type) { return kSaveTypeNames[static_cast<std::size_t>(type)]; }

Result<SaveType> read_save_type(const nlohmann::json& value) {
  return sj::read_enum<SaveType>(sj::ArgumentView(value), kSaveTypeNames, std::span(kSaveTypes));
}

std::string adjusted_path(const ImageObject& image) { return with_format_extension(image.file.name, image.format); }

std::vector<SaveTarget> targets_beside_sources(const std::vector<ImageObject>& images, SaveType mode,
                                               const std::optional<std::string>& suffix) {
  std::vector<SaveTarget> targets;
  for (const auto& image : images) {
    std::string target = adjusted_path(image);
    if (mode == SaveType::AutoNewName && suffix && !suffix->empty()) {
      const auto name = final_name(target);
      std::string new_name = name ? std::string(name_stem(*name)) : std::string("untitled");
      new_name += *suffix;
      if (name) {
        if (const auto extension = name_extension(*name); extension && !extension->empty()) {
          new_name += '.';
          new_name += *extension;
        }
      }
      target = with_file_name(target, new_name);
    }
    targets.push_back(SaveTarget{image, target, mode == SaveType::Override});
  }
  return targets;
}

std::vector<SaveTarget> targets_in_folder(const std::vector<ImageObject>& images,
                                          const std::filesystem::path& folder) {
  std::vector<SaveTarget> targets;
  for (const auto& image : images) {
    const std::string name = final_name(image.file.name).value_or("untitled");
    const std::string target = with_format_extension((folder / name).native(), image.format);
    targets.push_back(SaveTarget{image, target, false});
  }
  return targets;
}

Result<std::filesystem::path> copy_store_file(const SaveTarget& save) {
  // The system's calls end a path at its first NUL byte: such a name would save somewhere else.
  if (save.target.native().find('\0') != std::string::npos) {
    return write_error(save.target.native(), Error("the path holds a NUL byte"));
  }
  auto bytes = read_store_file(save.image.file.id);
  if (!bytes.ok()) {
    return std::move(bytes).error().context("read file data from id " + save.image.file.id + " error");
  }

  if (save.overwrite) {
    // Errors name the target as given, even when the write goes to the file a link points at.
    const std::string& given = save.target.native();
    std::string target = given;
    // A link is written through, as writing into it would: the file it names is replaced.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      std::error_code error;
      const auto resolved = std::filesystem::canonical(target, error);
      if (!error) target = resolved.native();
    }
    std::optional<mode_t> mode;
    if (::stat(target.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode)) mode = info.st_mode;
      // Replacing by rename needs only the folder to be writable; a file the user may not write is left
      // alone, as a plain write would leave it.
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return write_error(given, last_os_error());
    }
    TemporaryFile temporary;
    if (Status s = temporary.create(folder_of(target)); !s.ok()) return write_error(given, std::move(s).error());
    if (Status s = temporary.write(*bytes, mode); !s.ok()) return write_error(given, std::move(s).error());
    if (Status s = temporary.name_for_rename(); !s.ok()) return write_error(given, std::move(s).error());
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return write_error(given, last_os_error());
    temporary.release();
    return std::filesystem::path(target);
  }

  const std::string target = save.target.native();
  const auto name = final_name(target);
  const std::string stem = name ? std::string(name_stem(*name)) : std::string("untitled");
  const std::string extension = name ? std::string(name_extension(*name).value_or("")) : std::string();
  std::string candidate = target;
  std::uint64_t n = 1;
  const auto next_free = [&] {
    do {
      std::string numbered = stem + "(" + std::to_string(n++) + ")";
      if (!extension.empty()) numbered += "." + extension;
      candidate = with_file_name(target, numbered);
    } while (entry_exists(candidate));
  };
  if (entry_exists(candidate)) next_free();

  TemporaryFile temporary;
  if (Status s = temporary.create(folder_of(candidate)); !s.ok()) return write_error(candidate, std::move(s).error());
  if (Status s = temporary.write(*bytes, std::nullopt); !s.ok()) return write_error(candidate, std::move(s).error());
  while (true) {
    auto claimed = temporary.unnamed() ? claim_unnamed(temporary, candidate) : claim(temporary.path(), candidate);
    if (!claimed.ok()) return write_error(candidate, std::move(claimed).error());
    if (*claimed) break;
    next_free();  // another writer took the name between the test and the claim
  }
  temporary.release();
  return std::filesystem::path(candidate);
}

std::optional<std::string> save_store_file(const SaveTarget& target) {
  auto written = copy_store_file(target);
  if (!written.ok()) {
    logging::debug(kTarget, "save file error: {}", written.error().message());
    return std::nullopt;
  }
  return target.image.file.id;
}

std::vector<std::string> save_files(AppHandle& app, const std::vector<ImageObject>& images, SaveType mode,
                                    const std::optional<std::string>& suffix) {
  std::vector<SaveTarget> targets;
  switch (mode) {
    case SaveType::SaveAs: {
      if (images.size() != 1) {
        logging::error(kTarget, "`save as` only support single image, but got {}", images.size());
      }
      if (images.empty()) return {};
      const std::string preset = final_name(adjusted_path(images.front())).value_or("untitled");
      const std::optional<DialogEntry> answer = app.save_file_dialog(preset);
      logging::debug(kTarget, "save as: {}", answer ? "Some(" + debug_dialog_entry(*answer) + ")" : "None");
      if (!answer || !answer->path) return {};
      targets.push_back(SaveTarget{images.front(), *answer->path, true});
      break;
    }
    case SaveType::SaveToDir: {
      const std::optional<DialogEntry> answer = app.folder_dialog();
      logging::debug(kTarget, "save to dir: {}", answer ? "Some(" + debug_dialog_entry(*answer) + ")" : "None");
      if (!answer || !answer->path) return {};
      targets = targets_in_folder(images, *answer->path);
      break;
    }
    case SaveType::AutoNewName:
    case SaveType::Override: targets = targets_beside_sources(images, mode, suffix); break;
  }
  std::vector<std::string> saved;
  for (const auto& target : targets) {
    if (auto id = save_store_file(target)) saved.push_back(std::move(*id));
  }
  return saved;
}

}  // namespace tavu
