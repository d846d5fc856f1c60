#include "tavu/oss.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace tavu {
namespace {

// Written once during start-up, then only read; the path object is never freed.
std::atomic<const std::filesystem::path*> g_oss_root{nullptr};

// The folder that holds a store id's file, opened beneath the store root one component at a time without
// following a link, and the file's name in it. An entry of the store that is a link (to a folder or a file
// elsewhere) therefore never lets an id reach outside the store.
struct StoreEntry {
  OwnedFd folder;
  std::string name;
};

Result<StoreEntry> open_store_entry(std::string_view id) {
  TAVU_TRY(store_path(id));
  StoreEntry entry;
  entry.folder.fd = ::open(oss_root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (entry.folder.fd < 0) return last_os_error();
  std::size_t start = 0;
  for (std::size_t slash = id.find('/'); slash != std::string_view::npos; slash = id.find('/', start)) {
    const std::string component(id.substr(start, slash - start));
    start = slash + 1;
    if (component.empty()) continue;
    OwnedFd next(::openat(entry.folder.fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return last_os_error();
    std::swap(entry.folder.fd, next.fd);
  }
  entry.name = std::string(id.substr(start));
  if (entry.name.empty()) return os_error(EISDIR);
  return entry;
}

bool id_stays_inside(std::string_view id) {
  if (id.empty() || id.front() == '/' || id.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= id.size()) {
    const std::size_t slash = id.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? id.size() : slash;
    const std::string_view component = id.substr(start, end - start);
    if (component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// The entries of a folder, listed before any is removed; an unreadable folder lists what could be read.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

bool set_oss_root(std::filesystem::path root) {
  auto* value = new std::filesystem::path(std::move(root));
  const std::filesystem::path* expected = nullptr;
  if (g_oss_root.compare_exchange_strong(expected, value)) return true;
  delete value;
  return false;
}

const std::filesystem::path& oss_root() {
  const std::filesystem::path* root = g_oss_root.load(std::memory_order_acquire);
  if (root == nullptr) fatal_stop("the image store is used before it was set up");
  return *root;
}

std::string stored_file_name(std::string_view digest_text, tavu_shared::types::ImageFormat format) {
  std::string name(digest_text);
  name += '.';
  name += tavu_shared::types::extension_for_format(format);
  return name;
}

Result<std::filesystem::path> store_path(std::string_view id) {
  if (!id_stays_inside(id)) return Error("store id " + debug_quote(id) + " does not name a file inside the image store");
  return oss_root() / std::filesystem::path(std::string(id));
}

Status write_store_file(std::string_view id, tavu_shared::ByteView bytes) {
  TAVU_TRY_ASSIGN(const std::filesystem::path path, store_path(id));
  const Status written = [&]() -> Status {
    TAVU_TRY_ASSIGN(StoreWriter writer, StoreWriter::create());
    TAVU_TRY(writer.write(bytes));
    return writer.finish(id);
  }();
  if (!written.ok()) return file_error("write", path, written.error());
  return kOk;
}

Result<tavu_shared::Bytes> read_store_file(std::string_view id) {
  TAVU_TRY_ASSIGN(const OwnedFd file, open_store_file(id));
  // A store file gets its name only once it is complete, so it holds what it states; more is not followed,
  // as a file under /proc, which states 0, could go on for ever.
  TAVU_TRY_ASSIGN(const std::uint64_t size, regular_file_size(file.fd));
  return read_whole_fd(file.fd, size, fmt::format("the stored file holds more than the {} bytes it states", size));
}

Result<OwnedFd> open_store_file(std::string_view id) {
  TAVU_TRY_ASSIGN(const StoreEntry entry, open_store_entry(id));
  OwnedFd file(::openat(entry.folder.fd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return last_os_error();
  return file;
}

Result<StoreWriter> StoreWriter::create() {
  OwnedFd root(::open(oss_root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return last_os_error();
  TAVU_TRY_ASSIGN(HiddenFile file, create_hidden_file(root.fd, "adding-"));
  return StoreWriter(std::move(root), std::move(file));
}

StoreWriter::StoreWriter(OwnedFd root, HiddenFile file)
    : root_(std::move(root)), file_(std::move(file.file)), name_(std::move(file.name)) {}

StoreWriter::~StoreWriter() {
  if (root_.fd >= 0 && !name_.empty()) (void)::unlinkat(root_.fd, name_.c_str(), 0);
}

Status StoreWriter::write(tavu_shared::ByteView bytes) { return write_all(file_.fd, bytes); }

Status StoreWriter::finish(std::string_view id) {
  TAVU_TRY_ASSIGN(const StoreEntry entry, open_store_entry(id));
  TAVU_TRY(file_.close());
  if (::renameat(root_.fd, name_.c_str(), entry.folder.fd, entry.name.c_str()) != 0) return last_os_error();
  name_.clear();
  return kOk;
}

void remove_store_root() {
  std::error_code ignored;
  std::filesystem::remove_all(oss_root(), ignored);
}

void clear_store() {
  // The folders themselves stay: every add and optimisation writes into them, and nothing else creates them
  // again while the application runs.
  const std::filesystem::path& root = oss_root();
  std::error_code ignored;
  for (const std::filesystem::path& entry : folder_entries(root)) {
    const bool thumb =
        entry.filename() == "thumb" && std::filesystem::is_directory(std::filesystem::symlink_status(entry, ignored));
    for (const std::filesystem::path& inside : thumb ? folder_entries(entry) : std::vector{entry}) {
      std::filesystem::remove_all(inside, ignored);
    }
  }
  std::filesystem::create_directories(root / "thumb", ignored);
}

void clear_store_files(std::span<const std::string> ids) {
  for (const std::string& id : ids) {
    const auto entry = open_store_entry(id);
    // unlink, not remove: an id naming a folder (such as "thumb") must remove nothing.
    if (entry.ok()) (void)::unlinkat(entry->folder.fd, entry->name.c_str(), 0);
  }
}

void init_store(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::remove_all(root, error);
  error.clear();
  std::filesystem::create_directories(root / "thumb", error);
  if (error) oss_root_failed(root);
  set_oss_root(root);
}

void oss_root_failed(const std::filesystem::path& root) {
  fatal_stop("can not create oss path: " + path_text(root));
}

}  // namespace tavu
