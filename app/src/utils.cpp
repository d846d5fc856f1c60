/*
 * Collects low-level helpers: error values built from errno text, SHA-512 digests through
 * OpenSSL's EVP interface, text operations on file names, and descriptor reading, writing, mapping
 * and random naming. Reading goes read_whole_file, read_whole_fd, then regular_file_size and
 * read_up_to, capping the result at a given byte count. Random naming goes os_random,
 * random_hidden_name, then create_hidden_file, whose files callers later rename into place.
 * Unrecoverable failures throw FatalStop through fatal_stop.
 */
#include "tavu/utils.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace tavu {

void fatal_stop(std::string message) { throw FatalStop(std::move(message)); }

// Logs the message, echoes it to stderr and aborts without unwinding.
void end_process_after(const char* what) noexcept {
  logging::error("Tavu", "{}", what);
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// ---- Operating-system errors ------------------------------------------------------------------------------

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  // Example: error 2 gives "No such file or directory (os error 2)".
  std::string result = text != nullptr ? text : "Unknown error";
  result += " (os error ";
  result += std::to_string(error_number);
  result += ')';
  return result;
}

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

Error last_os_error() { return os_error(errno); }

Error file_error(std::string_view action, const std::filesystem::path& path, const Error& cause) {
  std::string text = "cannot ";
  text += action;
  text += ' ';
  text += path_text(path);
  text += ": ";
  text += cause.full_text();
  // The text reads "cannot <action> <path>: <cause>", with the cause's full text.
  return Error(std::move(text));
}

// ---- Text -------------------------------------------------------------------------------------------------

std::string debug_paths(std::span<const std::filesystem::path> paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(paths[i].native());
  }
  out += ']';
  return out;
}

// ---- Digests ----------------------------------------------------------------------------------------------

Sha512::Sha512() : context_(EVP_MD_CTX_new()) {
  // Allocation failure of the context is the only way these calls fail; it ends the operation.
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha512(), nullptr) != 1) fatal_stop("SHA-512 unavailable");
}

Sha512::~Sha512() { EVP_MD_CTX_free(context_); }

void Sha512::update(std::span<const std::uint8_t> part) {
  constexpr std::size_t kPiece = 8192;
  // Feeds the span in pieces of at most 8192 bytes: 20000 bytes go in as 8192, 8192 and 3616.
  for (std::size_t at = 0; at < part.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, part.size() - at);
    if (EVP_DigestUpdate(context_, part.data() + at, length) != 1) fatal_stop("SHA-512 update failed");
  }
}

Sha512Digest Sha512::finish() {
  Sha512Digest digest{};
  unsigned int length = 0;
  // A reported length other than the digest's size counts as a failure too.
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
    fatal_stop("SHA-512 final failed");
  }
  return digest;
}

Sha512Digest sha512(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Sha512 hash;
  for (const auto part : parts) hash.update(part);
  return hash.finish();
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string digest_text(const Sha512Digest& digest) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Only the first 16 digest bytes are written, two lowercase hex digits each, so the text is 32
  // characters; a byte 0xa7 gives "a7".
  text.reserve(32);
  for (std::size_t i = 0; i < 16; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

// ---- File names -------------------------------------------------------------------------------------------

namespace {

// The last component after dropping trailing separators and "." components; empty when there is none.
std::string_view last_component(std::string_view path, std::size_t* start = nullptr) {
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {};
    const std::size_t slash = path.rfind('/');
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(begin);
    if (name == "." && begin > 0) {
      path = path.substr(0, begin);
      continue;
    }
    if (start != nullptr) *start = begin;
    return name;
  }
}

}  // namespace

std::optional<std::string> final_name(std::string_view path) {
  const std::string_view name = last_component(path);
  // An empty result, "." or ".." names no file.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::optional<std::string_view> name_extension(std::string_view name) {
  // Without this, rfind would find the second dot of ".." and give an empty extension.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot (".bashrc") marks a hidden name, not an extension; "a.tar.gz" gives "gz" and
  // "a." an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view name_stem(std::string_view name) {
  const auto extension = name_extension(name);
  if (!extension) return name;
  // Drops the extension and its dot: "a.tar.gz" becomes "a.tar".
  return name.substr(0, name.size() - extension->size() - 1);
}

std::string with_file_name(std::string_view path, std::string_view name) {
  std::size_t start = 0;
  const std::string_view last = last_component(path, &start);
  // With no usable last component the name is appended after a separator: "dir/.." becomes
  // "dir/../new".
  if (last.empty() || last == "." || last == "..") {
    std::string out(path);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
  }
  // Keeps everything before the last component: "dir/old.txt" becomes "dir/new", and "a/b/"
  // becomes "a/" followed by the name.
  std::string out(path.substr(0, start));
  out += name;
  return out;
}

std::string replace_extension(std::string_view path, std::string_view extension) {
  const auto name = final_name(path);
  // Paths without a file name come back unchanged.
  if (!name) return std::string(path);
  std::string new_name(name_stem(*name));
  new_name += '.';
  new_name += extension;
  return with_file_name(path, new_name);
}

// ---- Files ------------------------------------------------------------------------------------------------

OwnedFd::~OwnedFd() {
  if (fd >= 0) ::close(fd);
}

Status OwnedFd::close() {
  const int owned = fd;
  // The descriptor is given up before closing, so the destructor never closes it again, even after
  // a failed close.
  fd = -1;
  if (owned >= 0 && ::close(owned) != 0) return last_os_error();
  return tavu_shared::kOk;
}

Result<std::uint64_t> regular_file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_os_error();
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  // Devices and pipes may never end (/dev/zero); only regular files are read.
  if (!S_ISREG(info.st_mode)) return Error("not a regular file");
  // F_SETFL ignores the access mode and sets the status flags to none, clearing the O_NONBLOCK an
  // opener used so later reads block normally.
  if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) return last_os_error();
  return static_cast<std::uint64_t>(info.st_size);
}

Result<tavu_shared::Bytes> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking open, so that a named pipe cannot hold the caller up before it is refused below.
  const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return last_os_error();
  return read_whole_fd(file.fd, max_bytes,
                       fmt::format("{} is larger than the {} bytes it may have", path_text(path), max_bytes));
}

Result<tavu_shared::Bytes> read_whole_fd(int fd, std::uint64_t max_bytes, std::string_view too_large) {
  TAVU_TRY_ASSIGN(const std::uint64_t size, regular_file_size(fd));
  if (size > max_bytes) return Error(std::string(too_large));
  tavu_shared::Bytes bytes;
  // The stated size only reserves memory; the loop below decides how much is read.
  if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
  std::uint8_t buffer[65536];
  while (true) {
    TAVU_TRY_ASSIGN(const std::size_t count, read_up_to(fd, buffer));
    // bytes.size() never exceeds max_bytes, so the subtraction cannot wrap; reading past the cap
    // fails instead of growing the result.
    if (count > max_bytes - bytes.size()) return Error(std::string(too_large));
    bytes.insert(bytes.end(), buffer, buffer + count);
    // A short fill means end of file: a 100000-byte file is read as 65536 then 34464 bytes, while
    // one of exactly 65536 bytes needs a second read that returns 0.
    if (count < sizeof buffer) return bytes;
  }
}

Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (count < 0) {
      // An interrupted read is retried; fewer bytes than the buffer holds are returned only at end
      // of file.
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

Status write_all(int fd, tavu_shared::ByteView bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // A short write goes on from where it stopped.
    at += static_cast<std::size_t>(count);
  }
  return tavu_shared::kOk;
}

Result<MappedFile> MappedFile::map(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return os_error(EINVAL);
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return MappedFile(nullptr, 0);  // nothing to map, and mmap refuses a length of 0
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return last_os_error();
  return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

// The source is left empty, so only one object unmaps the region.
MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Status os_random(std::span<std::uint8_t> out) {
  std::size_t at = 0;
  while (at < out.size()) {
    const ssize_t count = ::getrandom(out.data() + at, out.size() - at, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    at += static_cast<std::size_t>(count);
  }
  return tavu_shared::kOk;
}

Result<std::string> random_hidden_name(std::string_view prefix) {
  constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  std::uint8_t random[12];
  TAVU_TRY(os_random(random));
  std::string name = ".";
  name += prefix;
  // The low six bits of each random byte pick one of the 64 characters, so the 12 characters carry
  // 72 random bits; the leading dot hides the name from plain listings.
  for (const std::uint8_t byte : random) name += kAlphabet[byte & 63u];
  return name;
}

Result<HiddenFile> create_hidden_file(int folder, std::string_view prefix) {
  // Sixteen collisions in a row mean something other than chance is taking the names.
  for (int attempt = 0; attempt < 16; ++attempt) {
    TAVU_TRY_ASSIGN(std::string name, random_hidden_name(prefix));
    // O_EXCL makes the call create a new file rather than reuse one, and O_NOFOLLOW refuses a link
    // standing at the name.
    OwnedFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd >= 0) return HiddenFile{std::move(file), std::move(name)};
    if (errno != EEXIST) return last_os_error();
  }
  return os_error(EEXIST);
}

}  // namespace tavu
