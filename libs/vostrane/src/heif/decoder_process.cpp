#include "heif/decoder_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "heif/decoder_protocol.hpp"
#include "heif/heif_support.hpp"
#include "logging/log.hpp"
#include "tavu_shared/checked.hpp"

extern char** environ;

namespace vostrane::heif {

using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::Error;
using tavu_shared::Result;
using tavu_shared::Status;
using tavu_shared::types::Size;
namespace protocol = decoder_protocol;

namespace {

constexpr std::string_view kTarget = "vostrane";

// How often a wait for the program looks at the stop.
constexpr std::chrono::milliseconds kStopCheck{50};

// A libheif error message longer than this is no message of libheif's.
constexpr std::uint32_t kLongestMessage = 64 * 1024;

std::string errno_text(int error) { return std::strerror(error); }

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The program's path: beside the running executable (the app, tavu-optimize, a test or a fuzzer).
std::filesystem::path program_path() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / protocol::kProgramName;
}

// A started program, killed and reaped when it is let go before it ended: no program outlives its read, and
// none is left a zombie, on every path out.
class DecoderChild {
 public:
  explicit DecoderChild(pid_t pid) : pid_(pid) {}
  DecoderChild(const DecoderChild&) = delete;
  DecoderChild& operator=(const DecoderChild&) = delete;
  ~DecoderChild() { kill_and_reap(); }

  // Waits for the program's end; its wait status. Reaped once: the pid is not this process's any more.
  int reap() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    status_ = status;
    return status;
  }
  void kill_and_reap() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)reap();
  }

 private:
  pid_t pid_;
  int status_ = 0;
};

// The file as the program's standard input: a memory file it maps.
Result<UniqueFd> memory_file(ByteView bytes) {
  UniqueFd fd(memfd_create("heif-input", MFD_CLOEXEC));
  if (fd.get() < 0) return Error(fmt::format("can not make the HEIF decoder's input: {}", errno_text(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Error(fmt::format("can not make the HEIF decoder's input: {}", errno_text(errno)));
    done += static_cast<std::size_t>(written);
  }
  return fd;
}

// libheif's own size limit from ours, as a line behind the container walk. libheif 1.15 takes one number for
// the width and the height alike, which ours have only where both are set; 0 leaves libheif's default.
std::uint64_t libheif_size_limit(const raster::Limits& limits) {
  if (!limits.max_width || !limits.max_height) return 0;
  constexpr std::uint64_t kLibheifDefault = 32768;
  return std::min<std::uint64_t>(std::uint64_t{std::max(*limits.max_width, *limits.max_height)} + 1,
                                 kLibheifDefault);
}

// This process's environment, with the allocator of the program asked to back its heap with huge pages: every
// page a program touches is fresh, and a 12-megapixel photo takes some 43,000 of them in 4 KiB pages.
std::vector<std::string> program_environment() {
  constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
  std::string tunables = "glibc.malloc.hugetlb=1";
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    if (text.starts_with(kTunables)) {
      tunables = std::string(text.substr(kTunables.size())) + ":" + tunables;
    } else {
      environment.emplace_back(text);
    }
  }
  environment.push_back(std::string(kTunables) + tunables);
  return environment;
}

struct Launch {
  bool decode = false;
  std::uint64_t address_space = 0;
  std::uint64_t max_side = 0;
  Size stated;
};

// Why a read failed, told as the file's error and logged.
Error failure(std::string message) {
  logging::warn(kTarget, "{}", message);
  return Error(std::move(message));
}

std::string end_text(int status, std::chrono::seconds time_limit) {
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU) {
      return fmt::format("the HEIF decoder took more than {} s of processor time", time_limit.count());
    }
    return fmt::format("the HEIF decoder ended with signal {}", WTERMSIG(status));
  }
  const int code = WEXITSTATUS(status);
  if (code == protocol::kExitOutOfMemory) return "the HEIF decoder stopped: out of memory";
  if (code == 0) return "the HEIF decoder answered something malformed";
  return fmt::format("the HEIF decoder ended with status {}", code);
}

// One run of the program: its output is read against the deadline and the stop.
class DecoderRun {
 public:
  static Result<DecoderRun> start(ByteView file, const Launch& launch, const DecoderProcessOptions& options) {
    const std::filesystem::path path = program_path();
    TAVU_TRY_ASSIGN(UniqueFd input, memory_file(file));
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
      return failure(fmt::format("can not start the HEIF decoder: {}", errno_text(errno)));
    }
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // Larger pipe buffers move the pixels in fewer turns; the default still works.
    (void)fcntl(read_end.get(), F_SETPIPE_SZ, 1 << 20);

    std::vector<std::string> arguments = {
        path.string(),
        launch.decode ? "decode" : "header",
        std::to_string(getpid()),
        std::to_string(launch.address_space),
        std::to_string(options.time_limit.count()),
        std::to_string(launch.max_side),
        std::to_string(launch.stated.width),
        std::to_string(launch.stated.height)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = program_environment();
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    // The program gets the file as its input and the pipe as its output; every other descriptor of this
    // process is closed in it, whether or not it was opened close-on-exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      return failure(fmt::format("can not start the HEIF decoder {}: {}", path.string(), errno_text(spawned)));
    }
    return DecoderRun(std::make_unique<DecoderChild>(pid), std::move(read_end), options);
  }

  // Reads `size` bytes of the answer; the failure that ended the program when it ended first.
  Status read(void* into, std::size_t size) {
    TAVU_TRY_ASSIGN(const bool complete, read_or_end(into, size));
    if (!complete) return failure(end_text(child_->reap(), time_limit_));
    return tavu_shared::kOk;
  }

  Result<std::uint32_t> read_u32() {
    std::array<std::uint8_t, 4> bytes{};
    TAVU_TRY(read(bytes.data(), bytes.size()));
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  }

  Result<char> read_tag() {
    char tag = 0;
    TAVU_TRY(read(&tag, 1));
    return tag;
  }

  // The rest of an 'E' message: libheif's error as this process prints libheif's errors.
  Error read_libheif_error() {
    auto code = read_u32();
    auto subcode = code.ok() ? read_u32() : Result<std::uint32_t>(code.error());
    auto size = subcode.ok() ? read_u32() : Result<std::uint32_t>(subcode.error());
    if (!size.ok()) return std::move(size).error();
    if (*size > kLongestMessage) return malformed();
    std::string message(*size, '\0');
    if (auto read_message = read(message.data(), message.size()); !read_message.ok()) return std::move(read_message).error();
    if (auto finished = finish(); !finished.ok()) return std::move(finished).error();
    const heif_error error{static_cast<heif_error_code>(*code), static_cast<heif_suberror_code>(*subcode),
                           message.c_str()};
    return check(error).error();
  }

  Result<HeaderAnswer> read_header(std::size_t file_size) {
    TAVU_TRY_ASSIGN(const char tag, read_tag());
    if (tag == protocol::kError) return read_libheif_error();
    if (tag != protocol::kHeader) return malformed();
    HeaderAnswer header;
    TAVU_TRY_ASSIGN(header.size.width, read_u32());
    TAVU_TRY_ASSIGN(header.size.height, read_u32());
    TAVU_TRY_ASSIGN(const std::uint32_t exif_size, read_u32());
    if (exif_size != protocol::kNoExif) {
      // libheif reads the block from the file: it is never larger.
      if (exif_size > file_size) return malformed();
      header.exif.emplace(exif_size);
      TAVU_TRY(read(header.exif->data(), exif_size));
    }
    return header;
  }

  // The program's end after its last message: it ends of itself, with success.
  Status finish() {
    std::uint8_t extra = 0;
    TAVU_TRY_ASSIGN(const bool more, read_or_end(&extra, 1));
    if (more) return malformed();
    const int status = child_->reap();
    if (status != 0) return failure(end_text(status, time_limit_));
    return tavu_shared::kOk;
  }

  // A run whose answer is not needed any more.
  void abandon() { child_->kill_and_reap(); }

  Error malformed() { return end_now("the HEIF decoder answered something malformed"); }

  Error end_now(std::string message) {
    child_->kill_and_reap();
    return failure(std::move(message));
  }

 private:
  // Whether `size` bytes were read before the program closed its output; the deadline and the stop end the
  // program.
  Result<bool> read_or_end(void* into, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(into);
    while (size > 0) {
      if (stop_.stop_requested()) return end_now("the HEIF decoding was cancelled");
      const auto left = deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        return end_now(fmt::format("the HEIF decoder took longer than {} s", time_limit_.count()));
      }
      const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kStopCheck);
      pollfd ready{output_.get(), POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
      if (polled < 0 && errno != EINTR) {
        return end_now(fmt::format("can not read the HEIF decoder's answer: {}", errno_text(errno)));
      }
      if (polled <= 0) continue;
      const ssize_t got = ::read(output_.get(), bytes, size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return end_now(fmt::format("can not read the HEIF decoder's answer: {}", errno_text(errno)));
      if (got == 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  DecoderRun(std::unique_ptr<DecoderChild> child, UniqueFd output, const DecoderProcessOptions& options)
      : child_(std::move(child)),
        output_(std::move(output)),
        stop_(options.stop),
        time_limit_(options.time_limit),
        deadline_(std::chrono::steady_clock::now() + options.time_limit) {}

  // Declared first, destroyed last: the program is killed and reaped after its pipe closed.
  std::unique_ptr<DecoderChild> child_;
  UniqueFd output_;
  std::stop_token stop_;
  std::chrono::seconds time_limit_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

std::uint64_t header_address_space(std::uint64_t input_bytes) {
  return protocol::address_space_cap(input_bytes, 0);
}

std::uint64_t decoding_address_space(std::uint64_t input_bytes, Size size) {
  const std::uint64_t rgba = tavu_shared::checked_product(size.width, size.height, 4u).value_or(UINT64_MAX / 8);
  return protocol::address_space_cap(input_bytes, rgba);
}

Result<HeaderAnswer> read_header_by_program(ByteView file, const raster::Limits& limits,
                                            const DecoderProcessOptions& options) {
  const Launch launch{false, header_address_space(file.size()), libheif_size_limit(limits), {}};
  TAVU_TRY_ASSIGN(DecoderRun run, DecoderRun::start(file, launch, options));
  TAVU_TRY_ASSIGN(HeaderAnswer header, run.read_header(file.size()));
  TAVU_TRY(run.finish());
  return header;
}

Result<PixelsAnswer> decode_by_program(ByteView file, const raster::Limits& limits, StatedSize stated,
                                       const std::function<Status(const HeaderAnswer&)>& accept_header,
                                       const DecoderProcessOptions& options) {
  // Until the header is read the program may map what an image at the limits needs; then it lowers its cap
  // to what the image it found needs.
  const std::uint64_t address_space =
      limits.max_alloc ? protocol::address_space_cap(file.size(), *limits.max_alloc) : 0;
  const Launch launch{true, address_space, libheif_size_limit(limits), stated.value_or(Size{})};
  TAVU_TRY_ASSIGN(DecoderRun run, DecoderRun::start(file, launch, options));
  PixelsAnswer answer;
  TAVU_TRY_ASSIGN(answer.header, run.read_header(file.size()));
  if (auto accepted = accept_header(answer.header); !accepted.ok()) {
    run.abandon();  // refused before decoding
    return std::move(accepted).error();
  }
  TAVU_TRY_ASSIGN(const char tag, run.read_tag());
  if (tag == protocol::kError) return run.read_libheif_error();
  if (tag != protocol::kPixels) return run.malformed();
  TAVU_TRY_ASSIGN(answer.width, run.read_u32());
  TAVU_TRY_ASSIGN(answer.height, run.read_u32());
  if (answer.width != 0 && answer.height != 0) {
    // The decoded image may differ from the size the header announced: checked before its buffer exists.
    TAVU_TRY_ASSIGN(const std::uint64_t bytes,
                    raster::check_limits(limits, answer.width, answer.height, raster::PixelLayout::Rgba8));
    answer.rgba.resize(static_cast<std::size_t>(bytes));
    TAVU_TRY(run.read(answer.rgba.data(), answer.rgba.size()));
  }
  TAVU_TRY(run.finish());
  return answer;
}

}  // namespace vostrane::heif
