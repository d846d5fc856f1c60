// Saving results: copying stored images out of the store in the four save modes. Every copy goes through a
// temporary file in the target's folder and a rename, so a failed write never leaves a shortened file; the
// modes that keep existing files claim their free name atomically, so concurrent saves never overwrite.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavu/commands/records.hpp"
#include "tavu/state.hpp"

namespace tavu {

class AppHandle;

enum class SaveType : std::uint8_t { SaveAs = 0, AutoNewName = 1, Override = 2, SaveToDir = 3 };

[[nodiscard]] std::string_view save_type_name(SaveType type);
[[nodiscard]] Result<SaveType> read_save_type(const nlohmann::json& value);

struct SaveTarget {
  ImageObject image;
  std::filesystem::path target;
  bool overwrite = false;
  // The store id of the added image that `image` was made from, when known. A target that is that image's
  // file (`image.file.name`) is replaced only while it holds what was added or what a save of this process
  // last wrote there; otherwise it is kept and the copy takes a free name beside it.
  std::optional<std::string> source_id = std::nullopt;
  // The target is another added image's source (perhaps gone from disk): the copy takes a numbered free name
  // even when the target is free, so that the other image's result gets it whatever the order of the copies.
  bool target_reserved = false;
  // Where an earlier save in place put this image's result when it kept the same target. When the target is
  // kept again, the copy replaces that file while it holds what was written there, instead of taking a new
  // free name.
  std::optional<std::filesystem::path> earlier_copy = std::nullopt;
};

// Where a copy went.
struct SavedCopy {
  std::filesystem::path path;  // the file written; for a target that is a link, the file it names
  bool at_target = true;       // false: the target was kept and `path` is a free name beside it
};

// A result that a save meant to write over its target but wrote under a free name beside it, keeping the
// target as it was.
struct MovedResult {
  std::string id;
  std::filesystem::path kept;
  std::filesystem::path saved_as;
};

struct SaveAnswer {
  std::vector<std::string> saved;  // the ids of the copies written, in the order of the targets
  std::vector<MovedResult> moved;  // in the same order
};

// The answer as the page reads it: {"saved": [ids], "moved": [{"id", "kept", "savedAs"}]}, paths as text.
[[nodiscard]] std::string write_save_answer(const SaveAnswer& answer);

// `file.name` with its extension replaced by the format's store extension unless it already names the format.
[[nodiscard]] std::string adjusted_path(const ImageObject& image);

// The targets of a mode without dialog (AUTO_NEW_NAME, OVERRIDE).
[[nodiscard]] std::vector<SaveTarget> targets_beside_sources(const std::vector<ImageObject>& images, SaveType mode,
                                                             const std::optional<std::string>& suffix);
// The targets of SAVE_TO_DIR in the chosen folder.
[[nodiscard]] std::vector<SaveTarget> targets_in_folder(const std::vector<ImageObject>& images,
                                                        const std::filesystem::path& folder);

// Copies one target and records the file written in `saved`, which the caller holds locked; where it went,
// or the error ("read file data from id {} error", "write file data to {} error") with the operating
// system's error as its cause.
[[nodiscard]] Result<SavedCopy> copy_store_file(const SaveTarget& target, SavedFilesState& saved);
// `copy_store_file` with the failure logged: where it went on success, none on failure.
[[nodiscard]] std::optional<SavedCopy> save_store_file(const SaveTarget& target, SavedFilesState& saved);

// Refuses a suffix for new names that could place the file elsewhere or cut its name short: one holding a
// path separator or a NUL character; the error names the character.
[[nodiscard]] Status check_name_suffix(std::string_view suffix);

// The whole command after its arguments were read; blocks on the dialogs, then on a save still copying.
// Answers the saved ids in order, and the results a save in place wrote beside the target it kept. Within one
// call no file is replaced that the call itself wrote, nor, in place, the source of another image the app
// holds (AddedImagesState) or of another image of the call: such a target gets a free name, or the copy an
// earlier save of the same image put beside it. `source_ids`, when given, holds the store id each image was
// made from (one per image): a save in place then keeps a source that changed since it was added.
[[nodiscard]] SaveAnswer save_files(AppHandle& app, const std::vector<ImageObject>& images, SaveType mode,
                                    const std::optional<std::string>& suffix,
                                    const std::optional<std::vector<std::string>>& source_ids);

}  // namespace tavu
