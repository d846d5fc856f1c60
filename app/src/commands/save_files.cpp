#include "tavu/commands/save_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "logging/log.hpp"
#include "tavu/app_handle.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/oss.hpp"
#include "tavu/safe_write.hpp"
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

Error write_error(const std::string& path, Error cause) {
  return std::move(cause).context("write file data to " + lossy_utf8(path) + " error");
}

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

std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

std::optional<FileState> state_of(int stat_result, const struct stat& info) {
  if (stat_result != 0) return std::nullopt;
  return FileState{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::optional<FileState> state_at(const std::string& path) {
  struct stat info {};
  return state_of(::stat(path.c_str(), &info), info);
}

std::optional<FileState> state_of_open(int fd) {
  struct stat info {};
  return state_of(::fstat(fd, &info), info);
}

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto first = state_at(a);
  const auto second = state_at(b);
  return first && second && first->device == second->device && first->inode == second->inode;
}

// The source as it was found to hold what was added under `source_id` (its store id digests the file's bytes
// and its path, as adding computed it), or `result` itself, from an earlier save in place; none when it is
// gone, cannot be read, holds something else or was written to while it was read.
std::optional<FileState> replaceable_source(const std::string& source, std::string_view source_id,
                                            tavu_shared::ByteView result) {
  auto opened = open_image_file(source, kMaxImageFileBytes);
  if (!opened.ok()) return std::nullopt;
  const int fd = opened->file.fd;
  const auto before = state_of_open(fd);
  const auto digest = added_file_digest(fd, source, kMaxImageFileBytes);
  if (!before || !digest.ok() || state_of_open(fd) != before) return std::nullopt;
  if (source_id.starts_with(*digest + ".")) return before;
  if (*digest == digest_text(sha512({result, as_bytes(source)}))) return before;
  return std::nullopt;
}

// Writes the copy over the target; none, with nothing written, when the target is the image's source and
// that holds neither what was added nor this copy.
Result<std::optional<std::filesystem::path>> replace_target(const SaveTarget& save, tavu_shared::ByteView bytes) {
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
  std::optional<FileState> source;
  if (save.source_id && same_file(given, save.image.file.name)) {
    source = replaceable_source(save.image.file.name, *save.source_id, bytes);
    if (!source) return std::optional<std::filesystem::path>();
  }
  TemporaryFile temporary;
  if (Status s = temporary.create(folder_of(target)); !s.ok()) return write_error(given, std::move(s).error());
  if (Status s = temporary.write(bytes, mode, Sync::ToDisk); !s.ok()) return write_error(given, std::move(s).error());
  // The source is looked at once more with the copy complete on disk, right before the rename, so that what
  // is written to it while the source is hashed and the copy written is kept too.
  if (source && state_at(target) != source) return std::optional<std::filesystem::path>();
  if (Status s = temporary.replace(target); !s.ok()) return write_error(given, std::move(s).error());
  return std::optional<std::filesystem::path>(target);
}

}  // namespace

std::string_view save_type_name(SaveType type) { return kSaveTypeNames[static_cast<std::size_t>(type)]; }

Result<SaveType> read_save_type(const nlohmann::json& value) {
  return sj::read_enum<SaveType>(sj::ArgumentView(value), kSaveTypeNames, std::span(kSaveTypes));
}

Status check_name_suffix(std::string_view suffix) {
  // "/../../escaped" would save a copy two folders up; a NUL would end the name early in every system call.
  if (suffix.find('/') != std::string_view::npos) {
    return Error("the file name suffix " + debug_quote(suffix) + " holds the path separator \"/\"");
  }
  if (suffix.find('\0') != std::string_view::npos) {
    return Error("the file name suffix " + debug_quote(suffix) + " holds a NUL character (\\0)");
  }
  return kOk;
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
    TAVU_TRY_ASSIGN(std::optional<std::filesystem::path> replaced, replace_target(save, *bytes));
    if (replaced) return std::move(*replaced);
    logging::warn(kTarget, "{} no longer holds the image that was added: its result is saved under a free name",
                  lossy_utf8(save.image.file.name));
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
  if (Status s = temporary.write(*bytes, std::nullopt, Sync::ToDisk); !s.ok()) {
    return write_error(candidate, std::move(s).error());
  }
  while (true) {
    auto claimed = temporary.claim(candidate);
    if (!claimed.ok()) return write_error(candidate, std::move(claimed).error());
    if (*claimed) break;
    next_free();  // another writer took the name between the test and the claim
  }
  return std::filesystem::path(candidate);
}

std::optional<std::filesystem::path> save_store_file(const SaveTarget& target) {
  auto written = copy_store_file(target);
  if (!written.ok()) {
    // The cause too: "write file data to ... error" alone does not say that the disk is full.
    logging::warn(kTarget, "save file error: {}", written.error().full_text());
    return std::nullopt;
  }
  return std::move(written).value();
}

std::vector<std::string> save_files(AppHandle& app, const std::vector<ImageObject>& images, SaveType mode,
                                    const std::optional<std::string>& suffix,
                                    const std::optional<std::vector<std::string>>& source_ids) {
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
  if (mode == SaveType::Override && source_ids) {
    for (std::size_t i = 0; i < targets.size() && i < source_ids->size(); ++i) targets[i].source_id = (*source_ids)[i];
  }
  // The files this call has written. A later image aimed at one of them (photo.jxl and photo.qoi both saved in
  // place as WebP) takes a free name instead of replacing the earlier image's result.
  std::set<std::pair<dev_t, ino_t>> written;
  const auto file_of = [](const std::filesystem::path& path) -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
  };
  std::vector<std::string> saved;
  for (SaveTarget& target : targets) {
    if (target.overwrite) {
      const auto existing = file_of(target.target);
      if (existing && written.contains(*existing)) target.overwrite = false;
    }
    if (const auto path = save_store_file(target)) {
      if (const auto file = file_of(*path)) written.insert(*file);
      saved.push_back(target.image.file.id);
    }
  }
  return saved;
}

}  // namespace tavu
