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
  // file (`image.file.name`) is replaced only while it holds what was added; otherwise it is kept and the
  // copy takes a free name beside it.
  std::optional<std::string> source_id = std::nullopt;
};

// `file.name` with its extension replaced by the format's store extension unless it already names the format.
[[nodiscard]] std::string adjusted_path(const ImageObject& image);

// The targets of a mode without dialog (AUTO_NEW_NAME, OVERRIDE).
[[nodiscard]] std::vector<SaveTarget> targets_beside_sources(const std::vector<ImageObject>& images, SaveType mode,
                                                             const std::optional<std::string>& suffix);
// The targets of SAVE_TO_DIR in the chosen folder.
[[nodiscard]] std::vector<SaveTarget> targets_in_folder(const std::vector<ImageObject>& images,
                                                        const std::filesystem::path& folder);

// Copies one target; the path written, or the error ("read file data from id {} error", "write file data to
// {} error") with the operating system's error as its cause.
[[nodiscard]] Result<std::filesystem::path> copy_store_file(const SaveTarget& target);
// `copy_store_file` with the failure logged: the path written on success, none on failure.
[[nodiscard]] std::optional<std::filesystem::path> save_store_file(const SaveTarget& target);

// Refuses a suffix for new names that could place the file elsewhere or cut its name short: one holding a
// path separator or a NUL character; the error names the character.
[[nodiscard]] Status check_name_suffix(std::string_view suffix);

// The whole command after its arguments were read; blocks on the dialogs. Answers the saved ids in order.
// Within one call no file is replaced that the call itself wrote: a later image aimed at it gets a free name.
// `source_ids`, when given, holds the store id each image was made from (one per image): a save in place
// then keeps a source that changed since it was added.
[[nodiscard]] std::vector<std::string> save_files(AppHandle& app, const std::vector<ImageObject>& images, SaveType mode,
                                                  const std::optional<std::string>& suffix,
                                                  const std::optional<std::vector<std::string>>& source_ids);

}  // namespace tavu
