// The HEIF decoder program: libheif reads one file, outside the app's process, under caps set before it
// reads a byte. A file that makes libheif abort, loop or allocate without bound ends this process only; the
// app reads its answer (decoder_protocol.hpp) and tells the file's failure.
#include <libheif/heif.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "heif/decoder_protocol.hpp"

namespace {

namespace protocol = vostrane::heif::decoder_protocol;

// Set when an allocation of libheif's fails under the cap. libheif 1.15 goes on without an image plane it
// could not allocate and refuses whatever it meets next; the program then names memory as the reason.
std::atomic<bool> allocation_failed{false};

void* allocate(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) allocation_failed = true;
  return block;
}

struct Arguments {
  bool decode = false;
  pid_t parent = 0;
  std::uint64_t address_space = 0;
  std::uint64_t cpu_seconds = 0;
  std::uint64_t max_side = 0;
  std::uint64_t stated_width = 0;
  std::uint64_t stated_height = 0;
};

bool parse_number(const char* text, std::uint64_t& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

bool parse_arguments(int argc, char** argv, Arguments& arguments) {
  if (argc != 8) return false;
  const std::string_view mode = argv[1];
  if (mode != "header" && mode != "decode") return false;
  arguments.decode = mode == "decode";
  std::uint64_t parent = 0;
  return parse_number(argv[2], parent) && (arguments.parent = static_cast<pid_t>(parent)) > 0 &&
         parse_number(argv[3], arguments.address_space) && parse_number(argv[4], arguments.cpu_seconds) &&
         parse_number(argv[5], arguments.max_side) && parse_number(argv[6], arguments.stated_width) &&
         parse_number(argv[7], arguments.stated_height);
}

void cap_address_space(std::uint64_t bytes) {
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
}

// The caps, and the tie to the app: the kernel ends this process when the app's thread that started it ends
// (the app quitting or crashing included), and a parent that is already gone is caught by its pid.
bool set_caps(const Arguments& arguments) {
  // RLIMIT_AS counts address space: one arena keeps glibc from reserving 64 MiB for each decoding thread.
  mallopt(M_ARENA_MAX, 1);
  if (arguments.address_space != 0) cap_address_space(arguments.address_space);
  if (arguments.cpu_seconds != 0) {
    const rlimit cpu{arguments.cpu_seconds, arguments.cpu_seconds + 1};  // SIGXCPU, then SIGKILL
    setrlimit(RLIMIT_CPU, &cpu);
  }
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return getppid() == arguments.parent;
}

bool write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_u32(std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return write_all(bytes, 4);
}

bool write_tag(char tag) { return write_all(&tag, 1); }

// libheif's refusal, for the app to print as it prints libheif's errors.
int report(const heif_error& error) {
  if (allocation_failed) return protocol::kExitOutOfMemory;
  const std::string_view message = error.message ? error.message : "";
  const bool written = write_tag(protocol::kError) && write_u32(static_cast<std::uint32_t>(error.code)) &&
                       write_u32(static_cast<std::uint32_t>(error.subcode)) &&
                       write_u32(static_cast<std::uint32_t>(message.size())) &&
                       write_all(message.data(), message.size());
  return written ? 0 : EXIT_FAILURE;
}

std::uint32_t dimension(int value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

// The header: the primary image's size and its Exif block as libheif hands it over.
bool write_header(const heif_image_handle* handle) {
  const std::uint32_t width = dimension(heif_image_handle_get_width(handle));
  const std::uint32_t height = dimension(heif_image_handle_get_height(handle));
  if (!(write_tag(protocol::kHeader) && write_u32(width) && write_u32(height))) return false;
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) >= 1) {
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size > 0 && size < protocol::kNoExif) {
      auto* block = static_cast<std::uint8_t*>(std::malloc(size));
      if (block != nullptr && heif_image_handle_get_metadata(handle, id, block).code == heif_error_Ok) {
        const bool written = write_u32(static_cast<std::uint32_t>(size)) && write_all(block, size);
        std::free(block);
        return written;
      }
      std::free(block);
    }
  }
  return write_u32(protocol::kNoExif);
}

// Lowers the cap to what an image of the size now known needs: a file whose canvas or frame turns out far
// larger than its header says runs out of memory here rather than in the budget of the app.
void cap_for_image(const Arguments& arguments, std::uint64_t input_bytes, const heif_image_handle* handle) {
  const std::uint64_t width = std::max<std::uint64_t>(dimension(heif_image_handle_get_width(handle)),
                                                      arguments.stated_width);
  const std::uint64_t height = std::max<std::uint64_t>(dimension(heif_image_handle_get_height(handle)),
                                                       arguments.stated_height);
  const std::uint64_t cap = protocol::address_space_cap(input_bytes, width * height * 4);
  if (arguments.address_space == 0 || cap < arguments.address_space) cap_address_space(cap);
}

int decode_pixels(const heif_image_handle* handle) {
  heif_image* image = nullptr;
  const heif_error decoded =
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (decoded.code != heif_error_Ok) return report(decoded);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const std::uint32_t width = plane ? dimension(heif_image_get_width(image, heif_channel_interleaved)) : 0;
  const std::uint32_t height = plane ? dimension(heif_image_get_height(image, heif_channel_interleaved)) : 0;
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (plane != nullptr && std::size_t{dimension(stride)} < row_bytes) {
    heif_image_release(image);
    return report(heif_error{heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                             "can not get interleaved plane"});
  }
  bool written = write_tag(protocol::kPixels) && write_u32(width) && write_u32(height);
  for (std::size_t y = 0; written && y < height; ++y) {
    written = write_all(plane + y * static_cast<std::size_t>(stride), row_bytes);
  }
  heif_image_release(image);
  return written ? 0 : EXIT_FAILURE;
}

int run(const Arguments& arguments) {
  struct stat input {};
  if (fstat(STDIN_FILENO, &input) != 0) return protocol::kExitUnreadableInput;
  const auto input_bytes = static_cast<std::size_t>(input.st_size);
  // An empty file maps nothing; libheif refuses it like any other input it cannot read.
  void* mapped = input_bytes == 0 ? nullptr : mmap(nullptr, input_bytes, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
  if (mapped == MAP_FAILED) return protocol::kExitUnreadableInput;
  static const std::uint8_t kNothing = 0;
  const void* bytes = mapped != nullptr ? mapped : &kNothing;

  heif_init(nullptr);
  heif_context* context = heif_context_alloc();
  if (context == nullptr) return report(heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""});
  if (arguments.max_side != 0) heif_context_set_maximum_image_size_limit(context, static_cast<int>(arguments.max_side));
  heif_error status = heif_context_read_from_memory_without_copy(context, bytes, input_bytes, nullptr);
  if (status.code != heif_error_Ok) return report(status);
  heif_image_handle* handle = nullptr;
  status = heif_context_get_primary_image_handle(context, &handle);
  if (status.code != heif_error_Ok) return report(status);
  if (!write_header(handle)) return EXIT_FAILURE;
  if (!arguments.decode) return 0;
  cap_for_image(arguments, input_bytes, handle);
  // The process ends after its answer: the kernel frees what libheif holds.
  return decode_pixels(handle);
}

}  // namespace

// The allocation functions of the whole program, libheif's included, as the standard library's, but noting a
// failure.
void* operator new(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse_arguments(argc, argv, arguments)) return protocol::kExitUsage;
  if (!set_caps(arguments)) return protocol::kExitParentGone;
  try {
    return run(arguments);
  } catch (const std::bad_alloc&) {
    return protocol::kExitOutOfMemory;
  }
}
