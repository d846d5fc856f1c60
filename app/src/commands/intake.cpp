#include "tavu/commands/intake.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "tavu/message.hpp"
#include "tavu/oss.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/format.hpp"

namespace tavu {
namespace {

// "message" then each cause on a line of its own.
std::string debug_error(const Error& error) {
  std::string text = error.message();
  if (error.chain().size() > 1) {
    text += "\n\nCaused by:";
    for (std::size_t i = 1; i < error.chain().size(); ++i) text += "\n    " + error.chain()[i];
  }
  return text;
}

std::string report_name(const std::filesystem::path& path, bool whole_path_when_unnamed) {
  if (auto name = final_name(path.native())) return *name;
  return whole_path_when_unnamed ? path.native() : std::string();
}

// Enough for every format test of detect_format, which reads only a file's first boxes and signatures.
constexpr std::size_t kFormatHeadBytes = 64 * 1024;
constexpr std::size_t kCopyBufferBytes = 1024 * 1024;

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::filesystem::path> local_paths(const std::vector<DialogEntry>& entries) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : entries) {
    if (entry.path) paths.push_back(*entry.path);
  }
  return paths;
}

// Whether the stored copy asks for its picture to be turned for showing. The copy is mapped, so that only the
// pages holding the metadata are read (a WebP's EXIF follows its image data); that is safe because nothing
// rewrites a store file in place: adding the same file again renames a new copy over it. The answer only
// chooses how the page shows the original, so a copy that cannot be looked at is added all the same, shown
// as stored.
bool asks_to_be_turned(std::string_view id, ImageFormat format) {
  auto file = open_store_file(id);
  auto copy = file.ok() ? MappedFile::map(file->fd) : Result<MappedFile>(file.error());
  if (!copy.ok()) {
    logging::warn("Tavu::oss", "cannot look at the stored copy {} for its turn: {}", id, copy.error().full_text());
    return false;
  }
  return vostrane::decoder_for(format)->read_orientation(copy->bytes()) != raster::Orientation::Identity;
}

// Runs a picker's batch on its completion thread; a fatal stop there ends that batch alone.
template <typename F>
void run_completion(F&& body) {
  try {
    body();
  } catch (const std::exception& stop) {
    logging::error("Tavu::commands", "{}", stop.what());
  }
}

std::string larger_than_allowed(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return fmt::format("{} is larger than the {} bytes an image file may have", path_text(path), max_bytes);
}

struct FileDigest {
  std::string text;
  std::uint64_t size = 0;
};

// Hashes a file's bytes as its store id has them, the `filled` bytes already in `buffer` first, then the rest
// of `fd` a buffer at a time, each piece handed to `take` too; the raw path bytes come last. A file that
// grows while it is read, or states less than it holds, is cut at `max_bytes` rather than followed.
template <typename Take>
Result<FileDigest> digest_image_file(int fd, const std::filesystem::path& path, std::span<std::uint8_t> buffer,
                                     std::size_t filled, std::uint64_t max_bytes, Take&& take) {
  Sha512 hash;
  FileDigest digest;
  while (filled > 0) {
    const tavu_shared::ByteView piece(buffer.data(), filled);
    hash.update(piece);
    TAVU_TRY(take(piece));
    digest.size += filled;
    if (digest.size > max_bytes) return Error(larger_than_allowed(path, max_bytes));
    auto next = read_up_to(fd, buffer);
    if (!next.ok()) return file_error("read", path, next.error());
    filled = *next;
  }
  hash.update(as_bytes(path.native()));
  digest.text = digest_text(hash.finish());
  return digest;
}

}  // namespace

Result<ImageFile> open_image_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking open, so that a named pipe cannot hold the caller up before it is refused below.
  ImageFile image{OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), 0};
  if (image.file.fd < 0) return file_error("read", path, last_os_error());
  auto size = regular_file_size(image.file.fd);
  if (!size.ok()) return file_error("read", path, size.error());
  image.size = *size;
  if (image.size > max_bytes) {
    return Error(fmt::format("{} is {} bytes, larger than the {} bytes an image file may have", path_text(path),
                             image.size, max_bytes));
  }
  return image;
}

Result<tavu_shared::Bytes> read_image_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TAVU_TRY_ASSIGN(const ImageFile input, open_image_file(path, max_bytes));
  const std::string too_large = larger_than_allowed(path, max_bytes);
  auto bytes = read_whole_fd(input.file.fd, max_bytes, too_large);
  // The refusal names the file already; the system's read error does not.
  if (!bytes.ok() && bytes.error().message() != too_large) return file_error("read", path, bytes.error());
  return bytes;
}

namespace {

// Reads, recognises and stores one file; `prepare_image` turns whatever this throws into the file's error.
Result<ImageObject> copy_into_store(const std::filesystem::path& path) {
  TAVU_TRY_ASSIGN(const ImageFile input, open_image_file(path, kMaxImageFileBytes));
  const int fd = input.file.fd;
  const auto read_failed = [&](const Error& cause) { return file_error("read", path, cause); };
  const auto store_failed = [&](const Error& cause) { return file_error("store a copy of", path, cause); };

  // The format from the first bytes; the file is then copied into the store a piece at a time, never held
  // whole, and hashed on the way for its store id.
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  auto head = read_up_to(fd, std::span(buffer).first(kFormatHeadBytes));
  if (!head.ok()) return read_failed(head.error());
  std::size_t filled = *head;
  const auto format = vostrane::detect_format(tavu_shared::ByteView(buffer.data(), filled));
  if (!format) {
    const std::string& raw = path.native();
    return Error("unknown file format: " + (is_valid_utf8(raw) ? raw : std::string()));
  }
  auto copy = StoreWriter::create();
  if (!copy.ok()) return store_failed(copy.error());
  TAVU_TRY_ASSIGN(const FileDigest digest,
                  digest_image_file(fd, path, buffer, filled, kMaxImageFileBytes, [&](tavu_shared::ByteView piece) {
                    const Status written = copy->write(piece);
                    return written.ok() ? written : Status(store_failed(written.error()));
                  }));
  std::string id = stored_file_name(digest.text, *format);
  if (const Status finished = copy->finish(id); !finished.ok()) return store_failed(finished.error());
  ImageObject image;
  image.turned = asks_to_be_turned(id, *format);
  image.file = FileObject{std::move(id), digest.size, path_text(path)};
  image.format = *format;
  return image;
}

}  // namespace

// One file's preparation failing in any way fails that file alone: its batch logs it and goes on with the
// others, and still ends with "file-add", which the page waits for. Only a fatal stop ends the batch. Nothing
// below throws other than standard exceptions today; a foreign one is still this file's failure, as it is a
// job's failure at the runtime's boundary.
Result<ImageObject> prepare_image(const std::filesystem::path& path) {
  try {
    return copy_into_store(path);
  } catch (const FatalStop&) {
    throw;
  } catch (const std::bad_alloc&) {
    return Error(fmt::format("out of memory while reading {}", path_text(path)));
  } catch (const std::exception& failure) {
    return Error(fmt::format("cannot add {}: {}", path_text(path), failure.what()));
  } catch (...) {
    return Error(fmt::format("cannot add {}: unknown failure", path_text(path)));
  }
}

Result<std::string> added_file_digest(int fd, const std::filesystem::path& path, std::uint64_t max_bytes,
                                      const std::function<void(tavu_shared::ByteView)>& piece) {
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  auto first = read_up_to(fd, buffer);
  if (!first.ok()) return file_error("read", path, first.error());
  TAVU_TRY_ASSIGN(const FileDigest digest,
                  digest_image_file(fd, path, buffer, *first, max_bytes, [&](tavu_shared::ByteView bytes) {
                    piece(bytes);
                    return Status(kOk);
                  }));
  return digest.text;
}

std::optional<ImageObject> prepare_walk_entry(const Result<WalkEntry>& item, AddProgress& progress) {
  if (!item.ok()) return std::nullopt;
  const WalkEntry& entry = item.value();
  report_add_progress(progress, report_name(entry.path, true));
  if (entry.type != EntryType::File) return std::nullopt;
  const std::string name = final_name(entry.path.native()).value_or(std::string());
  if (is_valid_utf8(name) && !name.empty() && name.front() == '.') return std::nullopt;
  const auto extension = name_extension(name);
  if (!extension) return std::nullopt;
  if (!tavu_shared::types::format_from_extension(*extension)) return std::nullopt;
  auto image = prepare_image(entry.path);
  if (!image.ok()) {
    logging::error("Tavu::oss", "prepare image failed: {}", debug_error(image.error()));
    return std::nullopt;
  }
  return std::move(image).value();
}

std::vector<ImageObject> walk_folder_images(const std::filesystem::path& folder, AddProgress& progress) {
  std::vector<ImageObject> images;
  FolderWalk walk(folder);
  while (auto item = walk.next()) {
    if (auto image = prepare_walk_entry(*item, progress)) images.push_back(std::move(*image));
  }
  return images;
}

std::vector<ImageObject> prepare_paths(std::span<const std::filesystem::path> paths, AddProgress& progress) {
  std::vector<ImageObject> images;
  for (const auto& path : paths) {
    if (is_folder(path)) {
      auto found = walk_folder_images(path, progress);
      std::move(found.begin(), found.end(), std::back_inserter(images));
      continue;
    }
    report_add_progress(progress, report_name(path, false));
    auto image = prepare_image(path);
    if (image.ok()) {
      images.push_back(std::move(image).value());
    } else {
      logging::error("Tavu", "prepare image failed: {}", debug_error(image.error()));
    }
  }
  return images;
}

std::vector<ImageObject> prepare_picked_files(std::span<const std::filesystem::path> paths, AddProgress& progress) {
  std::vector<ImageObject> images;
  for (const auto& path : paths) {
    report_add_progress(progress, report_name(path, false));
    auto image = prepare_image(path);
    if (image.ok()) {
      images.push_back(std::move(image).value());
    } else {
      logging::error("Tavu::oss", "prepare image failed: {}", debug_error(image.error()));
    }
  }
  return images;
}

OpenDialogOptions file_picker_options() {
  OpenDialogOptions options;
  options.multiple = true;
  options.filters.push_back(
      FileFilter{"image", {"png", "jpg", "jpeg", "gif", "webp", "avif", "heic", "heif", "jxl"}});
  return options;
}

OpenDialogOptions folder_picker_options() {
  OpenDialogOptions options;
  options.directories = true;
  options.multiple = true;
  return options;
}

void on_files_picked(AppHandle& app, const DialogAnswer& answer) {
  if (!answer) return;
  const std::string id = start_add_batch(app, answer->size());
  AddProgress progress = make_add_progress(app, id);
  const std::vector<std::filesystem::path> paths = local_paths(*answer);
  const std::vector<ImageObject> images = prepare_picked_files(paths, progress);
  const std::string line = "add_files_to_images: " + debug_image_objects(images) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  logging::debug("Tavu::commands", "select files: {}, to {}", debug_dialog_answer(answer), debug_image_objects(images));
  if (!emit_file_add(app, id, images).ok()) fatal_stop("send file-add to client");
}

void on_folders_picked(AppHandle& app, const DialogAnswer& answer) {
  logging::debug("Tavu::commands", "select folders: {}", debug_dialog_answer(answer));
  if (!answer) return;
  const std::string id = start_add_batch(app, 0);
  AddProgress progress = make_add_progress(app, id);
  std::vector<ImageObject> images;
  for (const auto& folder : local_paths(*answer)) {
    auto found = walk_folder_images(folder, progress);
    std::move(found.begin(), found.end(), std::back_inserter(images));
  }
  logging::debug("Tavu::commands", "select {} images from folders", images.size());
  if (!emit_file_add(app, id, images).ok()) fatal_stop("send file-add to client");
}

void pick_files(AppHandle& app) {
  app.open_dialog(file_picker_options(), [&app](DialogAnswer answer) {
    run_completion([&] { on_files_picked(app, answer); });
  });
}

void pick_folders(AppHandle& app) {
  app.open_dialog(folder_picker_options(), [&app](DialogAnswer answer) {
    run_completion([&] { on_folders_picked(app, answer); });
  });
}

std::string debug_dialog_entry(const DialogEntry& entry) {
  if (entry.path) return "Path(" + debug_quote(entry.path->native()) + ")";
  return "Url(" + debug_quote(entry.url) + ")";
}

std::string debug_dialog_answer(const DialogAnswer& answer) {
  if (!answer) return "None";
  std::string out = "Some([";
  for (std::size_t i = 0; i < answer->size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_dialog_entry((*answer)[i]);
  }
  out += "])";
  return out;
}

}  // namespace tavu
