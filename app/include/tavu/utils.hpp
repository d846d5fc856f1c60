// Small helpers the backend's modules share: operating-system error texts, lossy UTF-8 text of raw path
// bytes, SHA-512 digests, the file-name terms of saving and intake, and the fatal stop that ends an
// operation which met a condition that must not happen.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/text.hpp"

struct evp_md_ctx_st;

namespace tavu {

using tavu_shared::Error;
using tavu_shared::Result;
using tavu_shared::Status;
using tavu_shared::kOk;

// ---- Fatal stops ------------------------------------------------------------------------------------------

// Thrown by `fatal_stop`; caught only at the boundaries of the threads that run backend work (runtime tasks,
// dialog completions). On the main thread it ends the process.
class FatalStop : public std::exception {
 public:
  explicit FatalStop(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void fatal_stop(std::string message);

// Logs `what` at Error level and aborts the process.
[[noreturn]] void end_process_after(const char* what) noexcept;

// Runs `body`; a FatalStop (or any other exception) escaping it is logged and ends the process. For work on
// the main thread, where such a stop must take the application down.
template <typename F>
void run_or_end_process(F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& stop) {
    end_process_after(stop.what());
  } catch (...) {
    end_process_after("unknown failure");
  }
}

// ---- Operating-system errors ------------------------------------------------------------------------------

// "No such file or directory (os error 2)": the system's description of the error number and the number.
[[nodiscard]] std::string os_error_text(int error_number);
[[nodiscard]] Error os_error(int error_number);
// The error of the last failed system call (errno).
[[nodiscard]] Error last_os_error();
// "cannot write /a/b.png: No space left on device (os error 28)": what failed, on which file and why, in one
// message, for the places that show an error's message alone (a log line, a command's rejection).
[[nodiscard]] Error file_error(std::string_view action, const std::filesystem::path& path, const Error& cause);

// ---- Text -------------------------------------------------------------------------------------------------

using tavu_shared::debug_quote;
using tavu_shared::is_valid_utf8;
using tavu_shared::lossy_utf8;

[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// ["a", "b"], each path as quoted lossy text.
[[nodiscard]] std::string debug_paths(std::span<const std::filesystem::path> paths);

// ---- Digests ----------------------------------------------------------------------------------------------

using Sha512Digest = std::array<std::uint8_t, 64>;

// SHA-512 fed piece by piece (in pieces of at most 8,192 bytes), for data too large to hold at once.
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  void update(std::span<const std::uint8_t> part);
  [[nodiscard]] Sha512Digest finish();

 private:
  evp_md_ctx_st* context_;
};

// SHA-512 over the concatenation of the parts.
[[nodiscard]] Sha512Digest sha512(std::initializer_list<std::span<const std::uint8_t>> parts);
[[nodiscard]] std::span<const std::uint8_t> as_bytes(std::string_view text);
// The first 16 bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string digest_text(const Sha512Digest& digest);

// ---- File names -------------------------------------------------------------------------------------------

// The path's final name when it is a normal name (not "/", "..", or empty); "a/b/" gives "b", "a/." gives "a".
[[nodiscard]] std::optional<std::string> final_name(std::string_view path);
// Text after the last "." of a file name, provided that dot is not its first character; "" for "a.".
[[nodiscard]] std::optional<std::string_view> name_extension(std::string_view name);
// The file name without its extension and that dot.
[[nodiscard]] std::string_view name_stem(std::string_view name);
// The path with the final name's extension replaced (or appended); unchanged without a final name.
[[nodiscard]] std::string replace_extension(std::string_view path, std::string_view extension);
// The path with its final name replaced by `name` (appended when it has none).
[[nodiscard]] std::string with_file_name(std::string_view path, std::string_view name);

// ---- Files ------------------------------------------------------------------------------------------------

// Owns a file descriptor and closes it; -1 owns nothing.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int value) : fd(value) {}
  OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd();
  // Closes now and says whether that worked: some file systems report a failed write only here.
  [[nodiscard]] Status close();
};

// The size of the regular file open at `fd` (opened with O_NONBLOCK, so that a named pipe cannot hold the
// opener up), which is then made blocking again. Folders, devices and pipes are refused, since they may
// never end.
[[nodiscard]] Result<std::uint64_t> regular_file_size(int fd);
// The most read of a settings or translation file: ours hold a few KiB.
inline constexpr std::uint64_t kMaxTextFileBytes = 16ull * 1024 * 1024;
// Reads a whole regular file (following links) of at most `max_bytes`; the error is the operating system's,
// or "{path} is larger than the {max_bytes} bytes it may have". Devices and pipes are refused, since they may
// never end.
[[nodiscard]] Result<tavu_shared::Bytes> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The same for a file already opened (with O_NONBLOCK, for the same reason); the descriptor stays open. A
// file that states or yields more than `max_bytes` fails with the error `too_large`, and the reading stops
// there: the size a file states is no bound, since files under /proc state 0 and some never end.
[[nodiscard]] Result<tavu_shared::Bytes> read_whole_fd(int fd, std::uint64_t max_bytes, std::string_view too_large);
// Reads until `buffer` is full or the file ends; the count read, short only at the end of the file.
[[nodiscard]] Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> buffer);
// Writes `bytes` to a file descriptor, retrying short writes.
[[nodiscard]] Status write_all(int fd, tavu_shared::ByteView bytes);

// A regular file mapped read-only: only the pages that are touched get read, so a few bytes of a large file
// can be read wherever they lie. Reading faults when the file shrinks meanwhile: map only a file that
// nothing rewrites in place.
class MappedFile {
 public:
  [[nodiscard]] static Result<MappedFile> map(int fd);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  [[nodiscard]] tavu_shared::ByteView bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Random bytes straight from the kernel's entropy source.
[[nodiscard]] Status os_random(std::span<std::uint8_t> out);

// "." + `prefix` + twelve random characters: a name for a file that nobody is meant to see, which no other
// writer picks by chance.
[[nodiscard]] Result<std::string> random_hidden_name(std::string_view prefix);

// A new empty file for writing under a random hidden name in the folder open at `folder`, created exclusively,
// so that neither an existing file nor a link planted under that name is ever opened.
struct HiddenFile {
  OwnedFd file;
  std::string name;
};
[[nodiscard]] Result<HiddenFile> create_hidden_file(int folder, std::string_view prefix);

}  // namespace tavu
