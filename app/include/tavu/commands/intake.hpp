// Path intake: turning paths into stored images. The two pickers with their completions, the folder walk
// with its admission rules, the preparation of paths handed in from elsewhere, and `prepare_image`, which
// reads one file, recognises its content and copies it into the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tavu/app_handle.hpp"
#include "tavu/commands/records.hpp"
#include "tavu/walk.hpp"

namespace tavu {

struct AddProgress;

// The largest file taken in as an image; larger ones are refused with a message naming the file and this
// size before anything is read.
inline constexpr std::uint64_t kMaxImageFileBytes = 1024ull * 1024 * 1024;

// A file opened to be taken in as an image, and its size.
struct ImageFile {
  OwnedFd file;
  std::uint64_t size = 0;
};
// Opens a file by the rules of intake: a regular file (folders, devices and pipes are refused without
// waiting on them) that states at most `max_bytes` (kMaxImageFileBytes in the application). The errors
// name the file.
[[nodiscard]] Result<ImageFile> open_image_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// Reads a whole file opened by the rules of intake. The reading stops at `max_bytes` whatever size the file
// states: files under /proc state 0, and /proc/self/pagemap runs on for ever.
[[nodiscard]] Result<tavu_shared::Bytes> read_image_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The digest text of the store id that the file open at `fd` gets when it is added from `path` (it is read
// from where it stands): SHA-512 of its bytes, then of the raw path bytes. At most `max_bytes` are read; each
// piece of the bytes is handed to `piece` as well, for a second digest in the same pass.
[[nodiscard]] Result<std::string> added_file_digest(int fd, const std::filesystem::path& path, std::uint64_t max_bytes,
                                                    const std::function<void(tavu_shared::ByteView)>& piece);

// Recognises the file's format from its first bytes, copies it into the store a piece at a time under the id
// of SHA-512(bytes, raw path bytes) and returns its record (resolution absent). Any failure, running out of
// memory included, is returned as that file's error; only a FatalStop is thrown.
[[nodiscard]] Result<ImageObject> prepare_image(const std::filesystem::path& path);

// Folders (links followed) are walked; anything else is prepared as a file. Failures are logged and skipped.
[[nodiscard]] std::vector<ImageObject> prepare_paths(std::span<const std::filesystem::path> paths,
                                                     AddProgress& progress);
// Every path prepared as a file, whatever its extension.
[[nodiscard]] std::vector<ImageObject> prepare_picked_files(std::span<const std::filesystem::path> paths,
                                                            AddProgress& progress);
[[nodiscard]] std::vector<ImageObject> walk_folder_images(const std::filesystem::path& folder,
                                                          AddProgress& progress);
[[nodiscard]] std::optional<ImageObject> prepare_walk_entry(const Result<WalkEntry>& item, AddProgress& progress);

// The pickers: request the dialog and return; the batch runs in the completion, on the dialog's own thread.
void pick_files(AppHandle& app);
void pick_folders(AppHandle& app);
void on_files_picked(AppHandle& app, const DialogAnswer& answer);
void on_folders_picked(AppHandle& app, const DialogAnswer& answer);

// The file picker's settings: several files, one filter "image".
[[nodiscard]] OpenDialogOptions file_picker_options();
[[nodiscard]] OpenDialogOptions folder_picker_options();

}  // namespace tavu
