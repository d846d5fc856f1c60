// The image store: one directory of files named by digests of what produced them, its root OSS_ROOT set once
// at start, and the reading, writing and removing of store files by store id. Ids come back from the page, so
// an id that would reach outside the store is refused.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "tavu/utils.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/types.hpp"

namespace tavu {

// Sets OSS_ROOT; only the first call has an effect (it returns false for any later one).
bool set_oss_root(std::filesystem::path root);
// OSS_ROOT; reading it before it was set stops the operation.
[[nodiscard]] const std::filesystem::path& oss_root();

// digest text + "." + the format's store extension.
[[nodiscard]] std::string stored_file_name(std::string_view digest_text, tavu_shared::types::ImageFormat format);

// The store root joined with `id`. Refused: an empty or absolute id, one with a "." or ".." component or a
// NUL byte.
[[nodiscard]] Result<std::filesystem::path> store_path(std::string_view id);

// Writes the store file through a temporary and a rename, so that a failed write (a full disk) leaves no
// partial file under the id, where a later read would take it for a result; the folder holding it is not
// created. The error names the file and keeps the system's cause.
[[nodiscard]] Status write_store_file(std::string_view id, tavu_shared::ByteView bytes);
[[nodiscard]] Result<tavu_shared::Bytes> read_store_file(std::string_view id);
// The store file of `id` opened for reading; the error is the operating system's.
[[nodiscard]] Result<OwnedFd> open_store_file(std::string_view id);

// A store file written piece by piece under a hidden temporary name, which gets its id only once complete
// (the id may depend on everything written); dropped before that, the temporary is removed.
class StoreWriter {
 public:
  [[nodiscard]] static Result<StoreWriter> create();
  StoreWriter(StoreWriter&& other) noexcept = default;
  StoreWriter& operator=(StoreWriter&&) = delete;
  ~StoreWriter();

  [[nodiscard]] Status write(tavu_shared::ByteView bytes);
  // Closes the file and renames it to `id`, replacing an earlier file of that id.
  [[nodiscard]] Status finish(std::string_view id);

 private:
  StoreWriter(OwnedFd root, HiddenFile file);
  OwnedFd root_;
  OwnedFd file_;
  std::string name_;  // empty once the file has its id
};

// Removes the store root and everything in it; errors are ignored.
void remove_store_root();

// Empties the store, leaving the root with an empty thumb folder as the start leaves it; errors are ignored.
void clear_store();

// Removes each store file named; every error (missing, a folder, a refused id) is ignored.
void clear_store_files(std::span<const std::string> ids);

// The start of the store: removes whatever `root` holds, creates `root`/thumb, and sets OSS_ROOT. A failure
// to create stops start-up through `oss_root_failed`.
void init_store(const std::filesystem::path& root);
[[noreturn]] void oss_root_failed(const std::filesystem::path& root);

}  // namespace tavu
