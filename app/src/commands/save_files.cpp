#include "tavu/commands/save_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <variant>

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

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto first = state_at(a);
  const auto second = state_at(b);
  return first && second && first->device == second->device && first->inode == second->inode;
}

// The files that the images the app holds were added from, each with the ids of the images added from it. A
// save in place replaces one of them only with the result of an image added from it: photo.png saved as WebP
// must not replace the photo.webp another image came from, whether or not that image is in the save.
class HeldSources {
 public:
  void add(const std::string& path, const std::string& image) {
    owners_[FileKey(path)].insert(image);
    if (const auto state = state_at(path)) owners_[FileKey(std::pair{state->device, state->inode})].insert(image);
  }

  // The images added from `path`: by the file found there and by the path itself, which also holds for a
  // source gone from disk or replaced by another file.
  [[nodiscard]] std::set<std::string> owners_of(const std::string& path) const {
    std::set<std::string> owners;
    const auto take = [&](const FileKey& key) {
      if (const auto found = owners_.find(key); found != owners_.end()) {
        owners.insert(found->second.begin(), found->second.end());
      }
    };
    take(FileKey(path));
    if (const auto state = state_at(path)) take(FileKey(std::pair{state->device, state->inode}));
    return owners;
  }

  // Whether `path` is the source of an image other than `own`.
  [[nodiscard]] bool held_by_other(const std::string& path, const std::set<std::string>& own) const {
    return std::ranges::any_of(owners_of(path), [&](const std::string& image) { return !own.contains(image); });
  }

 private:
  using FileKey = std::variant<std::string, std::pair<dev_t, ino_t>>;
  std::map<FileKey, std::set<std::string>> owners_;
};

// Where the images of a save in place came from, taken before anything is copied: the images the page holds
// and the images of this save, each by its source id (the call's own images by their place in it when the
// page sent no ids).
struct SaveSources {
  HeldSources held;
  std::vector<std::set<std::string>> own;  // per image of the save: the ids that count as that image
};

SaveSources save_sources(AppHandle& app, const std::vector<ImageObject>& images,
                         const std::optional<std::vector<std::string>>& source_ids) {
  std::map<std::string, std::string> added;
  {
    auto held = app.added_images().lock();
    added = held->sources;
  }
  SaveSources sources;
  for (const auto& [id, path] : added) sources.held.add(path, id);
  const auto image_id = [&](std::size_t i) { return source_ids ? (*source_ids)[i] : "image #" + std::to_string(i); };
  for (std::size_t i = 0; i < images.size(); ++i) sources.held.add(images[i].file.name, image_id(i));
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Without its id, an image is every image added from its own source.
    sources.own.push_back(source_ids ? std::set{(*source_ids)[i]} : sources.held.owners_of(images[i].file.name));
  }
  return sources;
}

// The source as found, when it may be replaced: it holds what was added under `source_id` (its store id
// digests the file's bytes and its path, as adding computed it), what the last save of this process wrote
// there (untouched since, or the same bytes), or the result about to be saved (its digest `result`). None
// when it is gone, cannot be read, holds something else or was written to while it was read.
std::optional<FileState> replaceable_source(const std::string& source, std::string_view source_id,
                                            const std::optional<WrittenFile>& last_written,
                                            const Sha512Digest& result) {
  auto opened = open_image_file(source, kMaxImageFileBytes);
  if (!opened.ok()) return std::nullopt;
  const int fd = opened->file.fd;
  const auto before = state_of_open(fd);
  if (!before) return std::nullopt;
  // Nothing has touched it since a save wrote it, down to its change time: no need to read it.
  if (last_written && last_written->state == *before) return before;
  Sha512 content;
  const auto digest = added_file_digest(fd, source, kMaxImageFileBytes,
                                        [&content](tavu_shared::ByteView piece) { content.update(piece); });
  if (!digest.ok() || state_of_open(fd) != before) return std::nullopt;
  if (source_id.starts_with(*digest + ".")) return before;
  const Sha512Digest holds = content.finish();
  if (last_written && holds == last_written->digest) return before;
  if (holds == result) return before;
  return std::nullopt;
}

// Notes what a save left at `path` (bytes of digest `digest`): a later save in place may replace it while it
// still holds that.
void record_written(SavedFilesState& saved, const std::string& path, const TemporaryFile& file,
                    const Sha512Digest& digest) {
  if (const auto state = file.written_state()) {
    saved.files.insert_or_assign(path, WrittenFile{*state, digest});
  } else {
    saved.files.erase(path);  // an earlier record no longer tells what the file holds
  }
}

// Writes the bytes over `path` through a temporary file and a rename; false, with nothing written, when the
// file no longer stands as `expected` once the copy is ready to be renamed. Errors name `given`.
Result<bool> write_over(const std::string& path, const std::string& given, tavu_shared::ByteView bytes,
                        const std::optional<mode_t>& mode, const std::optional<FileState>& expected,
                        const Sha512Digest& digest, SavedFilesState& saved) {
  TemporaryFile temporary;
  if (Status s = temporary.create(folder_of(path)); !s.ok()) return write_error(given, std::move(s).error());
  if (Status s = temporary.write(bytes, mode, Sync::ToDisk); !s.ok()) return write_error(given, std::move(s).error());
  if (Status s = temporary.name_for_rename(); !s.ok()) return write_error(given, std::move(s).error());
  // The file is looked at once more with the copy complete on disk and ready to be renamed, so that what is
  // written to it meanwhile is kept too.
  if (expected && state_at(path) != expected) return false;
  if (Status s = temporary.replace(path); !s.ok()) return write_error(given, std::move(s).error());
  record_written(saved, path, temporary, digest);
  return true;
}

// The regular file at `path` as found, when it still holds what a save wrote there (`written`): untouched
// since, or the same bytes. None when it is gone, a link, holds something else or changed while it was read.
std::optional<FileState> still_as_written(const std::string& path, const WrittenFile& written) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto opened = open_image_file(path, kMaxImageFileBytes);
  if (!opened.ok()) return std::nullopt;
  const int fd = opened->file.fd;
  const auto before = state_of_open(fd);
  if (!before) return std::nullopt;
  if (written.state == *before) return before;
  Sha512 content;
  std::vector<std::uint8_t> buffer(1024 * 1024);
  std::uint64_t total = 0;
  while (true) {
    const auto read = read_up_to(fd, buffer);
    if (!read.ok()) return std::nullopt;
    if (*read == 0) break;
    total += *read;
    if (total > kMaxImageFileBytes) return std::nullopt;
    content.update(std::span(buffer).first(*read));
  }
  if (state_of_open(fd) != before || content.finish() != written.digest) return std::nullopt;
  return before;
}

// Writes the copy over `path`, the copy of the same image that an earlier save in place wrote beside the
// target it kept, while that copy still holds what was written and may be written to; false, with nothing
// written, when not.
Result<bool> replace_earlier_copy(const std::string& path, tavu_shared::ByteView bytes, const Sha512Digest& digest,
                                  SavedFilesState& saved) {
  const auto found = saved.files.find(path);
  if (found == saved.files.end()) return false;
  const auto state = still_as_written(path, found->second);
  if (!state || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return write_over(path, path, bytes, info.st_mode, state, digest, saved);
}

// Writes the copy over the target; none, with nothing written, when the target is the image's source and
// that may not be replaced (see replaceable_source). `digest` is the copy's.
Result<std::optional<SavedCopy>> replace_target(const SaveTarget& save, tavu_shared::ByteView bytes,
                                                const Sha512Digest& digest, SavedFilesState& saved) {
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
    std::optional<WrittenFile> last_written;
    if (const auto found = saved.files.find(target); found != saved.files.end()) last_written = found->second;
    source = replaceable_source(save.image.file.name, *save.source_id, last_written, digest);
    if (!source) return std::optional<SavedCopy>();
  }
  TAVU_TRY_ASSIGN(const bool written, write_over(target, given, bytes, mode, source, digest, saved));
  if (!written) return std::optional<SavedCopy>();
  return std::optional<SavedCopy>(SavedCopy{target, true});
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

Result<SavedCopy> copy_store_file(const SaveTarget& save, SavedFilesState& saved) {
  // The system's calls end a path at its first NUL byte: such a name would save somewhere else.
  if (save.target.native().find('\0') != std::string::npos) {
    return write_error(save.target.native(), Error("the path holds a NUL byte"));
  }
  auto bytes = read_store_file(save.image.file.id);
  if (!bytes.ok()) {
    return std::move(bytes).error().context("read file data from id " + save.image.file.id + " error");
  }
  // What is written is recorded by its digest, and a source already holding it may be replaced.
  const Sha512Digest digest = sha512({*bytes});

  if (save.overwrite) {
    TAVU_TRY_ASSIGN(std::optional<SavedCopy> replaced, replace_target(save, *bytes, digest, saved));
    if (replaced) return std::move(*replaced);
  }
  if (save.earlier_copy) {
    TAVU_TRY_ASSIGN(const bool replaced, replace_earlier_copy(save.earlier_copy->native(), *bytes, digest, saved));
    if (replaced) return SavedCopy{*save.earlier_copy, false};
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
  if (save.target_reserved || entry_exists(candidate)) next_free();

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
  record_written(saved, candidate, temporary, digest);
  return SavedCopy{candidate, candidate == target};
}

std::optional<SavedCopy> save_store_file(const SaveTarget& target, SavedFilesState& saved) {
  auto written = copy_store_file(target, saved);
  if (!written.ok()) {
    // The cause too: "write file data to ... error" alone does not say that the disk is full.
    logging::warn(kTarget, "save file error: {}", written.error().full_text());
    return std::nullopt;
  }
  return std::move(written).value();
}

std::string write_save_answer(const SaveAnswer& answer) {
  sj::Writer out;
  out.begin_object();
  out.key("saved");
  out.begin_array();
  for (const std::string& id : answer.saved) out.string(id);
  out.end_array();
  out.key("moved");
  out.begin_array();
  for (const MovedResult& moved : answer.moved) {
    out.begin_object();
    out.key("id");
    out.string(moved.id);
    out.key("kept");
    out.string(lossy_utf8(moved.kept.native()));
    out.key("savedAs");
    out.string(lossy_utf8(moved.saved_as.native()));
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.take();
}

SaveAnswer save_files(AppHandle& app, const std::vector<ImageObject>& images, SaveType mode,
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
  // One save at a time, from the first copy to the last: a save started meanwhile waits here, and then finds
  // this one's files recorded.
  auto saved = app.saved_files().lock();
  // Taken before anything is copied, while each source is the file its image was added from.
  std::optional<SaveSources> sources;
  if (mode == SaveType::Override) sources = save_sources(app, images, source_ids);
  // The files this call has written. A later image aimed at one of them (photo.jxl and photo.qoi both saved in
  // place as WebP) takes a free name instead of replacing the earlier image's result.
  std::set<std::pair<dev_t, ino_t>> written;
  const auto file_of = [](const std::string& path) -> std::optional<std::pair<dev_t, ino_t>> {
    const auto state = state_at(path);
    if (!state) return std::nullopt;
    return std::pair{state->device, state->inode};
  };
  const auto written_here = [&](const std::string& path) {
    const auto file = file_of(path);
    return file && written.contains(*file);
  };
  SaveAnswer answer;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SaveTarget& target = targets[i];
    const std::string& aimed_at = target.target.native();
    // Why the target is kept, when it is kept before the copy.
    std::string_view kept_because = "no longer holds the image that was added nor what was saved there";
    std::optional<std::pair<std::string, std::string>> copy_key;
    if (sources) {
      const std::set<std::string>& own = sources->own[i];
      if (written_here(aimed_at)) {
        target.overwrite = false;
        kept_because = "was written by this save";
      } else if (sources->held.held_by_other(aimed_at, own)) {
        target.overwrite = false;
        target.target_reserved = true;
        kept_because = "is the source of another added image";
      }
      // Where this image's result went the last time this target was kept: it goes there again.
      if (target.source_id) {
        copy_key.emplace(*target.source_id, aimed_at);
        if (const auto found = saved->moved_copies.find(*copy_key); found != saved->moved_copies.end()) {
          const std::string& copy = found->second;
          if (!written_here(copy) && !sources->held.held_by_other(copy, own)) target.earlier_copy = copy;
        }
      }
    }
    const auto copy = save_store_file(target, *saved);
    if (!copy) continue;
    if (const auto file = file_of(copy->path.native())) written.insert(*file);
    answer.saved.push_back(target.image.file.id);
    if (mode == SaveType::Override && !copy->at_target) {
      logging::warn(kTarget, "{} {}: it is kept, and the result of {} is saved as {}", lossy_utf8(aimed_at),
                    kept_because, lossy_utf8(target.image.file.name), lossy_utf8(copy->path.native()));
      answer.moved.push_back(MovedResult{target.image.file.id, target.target, copy->path});
      if (copy_key) saved->moved_copies.insert_or_assign(*copy_key, copy->path.native());
    }
  }
  return answer;
}

}  // namespace tavu
