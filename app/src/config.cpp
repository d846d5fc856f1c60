#include "tavu/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "tavu_shared/json.hpp"

namespace tavu {
namespace {

namespace sj = tavu_shared::json;

std::string write_app_options(const AppOptions& options, sj::Writer::Layout layout) {
  sj::Writer w(layout);
  w.begin_object();
  w.key("skipSaveType");
  w.string(settings::kSkipSaveTypeNames[static_cast<std::size_t>(options.skip_save_type)]);
  w.key("skipSaveMinRatio");
  w.float_number(options.skip_save_min_ratio);
  w.key("newFileNameSuffix");
  w.string(options.new_file_name_suffix);
  w.key("globalDefaultOptions");
  w.begin_array();
  for (const auto& profile : options.global_default_options) {
    w.begin_object();
    w.key("inputFormats");
    w.begin_array();
    for (const ImageFormat format : profile.input_formats) write(w, format);
    w.end_array();
    w.key("outputFormat");
    if (profile.output_format) {
      write(w, *profile.output_format);
    } else {
      w.null();
    }
    w.key("options");
    write(w, profile.options);
    w.end_object();
  }
  w.end_array();
  w.key("appTheme");
  w.string(settings::kAppThemeNames[static_cast<std::size_t>(options.app_theme)]);
  w.key("confirmOnClose");
  w.boolean(options.confirm_on_close);
  w.end_object();
  return w.take();
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `path` and its missing ancestors with mkdir itself, so that a failure is the error mkdir gave (a
// file in the way is "File exists", not a substituted "Not a directory"). An existing folder is no error.
Status create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return tavu_shared::kOk;
  if (::mkdir(path.c_str(), 0777) == 0) return tavu_shared::kOk;
  const int error = errno;
  if (error != ENOENT) {
    if (is_folder(path)) return tavu_shared::kOk;
    return os_error(error);
  }
  const std::filesystem::path parent = path.parent_path();
  if (parent == path) return os_error(error);
  TAVU_TRY(create_dir_all(parent));
  if (::mkdir(path.c_str(), 0777) == 0 || is_folder(path)) return tavu_shared::kOk;
  return last_os_error();
}

}  // namespace

std::string write_app_options_compact(const AppOptions& options) { return write_app_options(options, sj::Writer::Layout::Compact); }

std::string write_app_options_indented(const AppOptions& options) {
  return write_app_options(options, sj::Writer::Layout::Indented);
}

Result<AppOptions> read_app_options(const nlohmann::json& value) {
  return settings::read_app_options(sj::ArgumentView(value));
}

Result<AppOptions> read_app_options_text(std::string_view text) {
  TAVU_TRY_ASSIGN(const TextValue tree, parse_json_text(text));
  return settings::read_app_options(TextView(tree));
}

std::filesystem::path settings_temporary_path(const std::filesystem::path& settings_path) {
  return std::filesystem::path(settings_path).replace_extension("json.tmp");
}

Status write_settings_file(const std::filesystem::path& settings_path, const AppOptions& options) {
  // Setup resolves the path before the page exists; an empty one would write into the working directory.
  if (settings_path.empty() || !settings_path.has_filename()) return Error("the settings path is not set");
  const std::filesystem::path parent = settings_path.parent_path();
  // JSON has no NaN or infinity: such a value would be written as null, which the reader refuses at the next
  // start, losing every setting.
  if (!std::isfinite(options.skip_save_min_ratio)) return Error("skipSaveMinRatio is not a finite number");
  TAVU_TRY(create_dir_all(parent));
  const std::string text = write_app_options_indented(options);
  const std::filesystem::path temporary = settings_temporary_path(settings_path);
  {
    // Created afresh and never through a link, so that nothing planted at the temporary name receives the
    // settings or ends up renamed into place. A leftover of an interrupted write (or a planted link) is
    // removed itself, not what it points at.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    OwnedFd file{::open(temporary.c_str(), flags, 0666)};
    if (file.fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) {
      file.fd = ::open(temporary.c_str(), flags, 0666);
    }
    if (file.fd < 0) return last_os_error();
    TAVU_TRY(write_all(file.fd, as_bytes(text)));
    // On disk before the rename, so that a crash leaves the old file or the new one, never a torn one.
    if (::fsync(file.fd) != 0) return last_os_error();
    TAVU_TRY(file.close());
  }
  if (::rename(temporary.c_str(), settings_path.c_str()) != 0) return last_os_error();
  // Make the rename itself durable; a failure here no longer endangers either version.
  OwnedFd directory{::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd >= 0) (void)::fsync(directory.fd);
  return tavu_shared::kOk;
}

std::optional<AppOptions> read_settings_file(const std::filesystem::path& settings_path) {
  auto bytes = read_whole_file(settings_path, kMaxTextFileBytes);
  if (!bytes.ok()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return std::nullopt;
  auto options = read_app_options_text(text);
  if (!options.ok()) return std::nullopt;
  return std::move(options).value();
}

void load_app_config(Guarded<AppConfig>& config, std::filesystem::path options_path) {
  std::optional<AppOptions> options = read_settings_file(options_path);
  auto state = config.lock();
  state->options_path = std::move(options_path);
  state->app_options = std::move(options);
}

}  // namespace tavu
