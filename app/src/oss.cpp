#include "tavu/oss.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace tavu {
namespace {

// Written once during start-up, then only read; the path object is never freed.
std::atomic<const std::filesystem::path*> g_oss_root{nullptr};

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.fd < 0) return last_os_error();
  TAVU_TRY(write_all(file.fd, bytes));
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return last_os_error();
  return tavu_shared::kOk;
}

Result<tavu_shared::Bytes> read_store_file(std::string_view id) {
  TAVU_TRY_ASSIGN(const std::filesystem::path path, store_path(id));
  return read_whole_file(path);
}

void remove_store_root() {
  std::error_code ignored;
  std::filesystem::remove_all(oss_root(), ignored);
}

void clear_store_files(std::span<const std::string> ids) {
  for (const std::string& id : ids) {
    const auto path = store_path(id);
    // unlink, not remove: an id naming a folder (such as "thumb") must remove nothing.
    if (path.ok()) (void)::unlink(path->c_str());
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
