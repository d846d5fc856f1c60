#include "tavu/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "tavu_shared/json.hpp"

namespace tavu {
namespace {

namespace sj = tavu_shared::json;

// Writes JSON either compactly or with the settings file's layout: each member or element on a line of its
// own, two spaces per level, ": " after keys, empty arrays and objects as [] and {}.
class Writer {
 public:
  explicit Writer(bool indented) : indented_(indented) {}

  void begin(char bracket) {
    value_prefix();
    out_ += bracket;
    first_.push_back(true);
  }
  void end(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (indented_ && !empty) newline();
    out_ += bracket;
  }
  void key(std::string_view name) {
    element_prefix();
    sj::append_json_string(out_, name);
    out_ += indented_ ? ": " : ":";
    after_key_ = true;
  }
  // A scalar already in JSON form.
  void raw(std::string_view json) {
    value_prefix();
    out_ += json;
  }
  void string(std::string_view text) {
    value_prefix();
    sj::append_json_string(out_, text);
  }
  void null() { raw("null"); }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void optional_bool(std::optional<bool> value) {
    if (value) {
      boolean(*value);
    } else {
      null();
    }
  }
  void number(std::uint64_t value) {
    std::string text;
    sj::append_unsigned(text, value);
    raw(text);
  }

  std::string take() { return std::move(out_); }

 private:
  void newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  // Separator and indentation before an array element or an object key.
  void element_prefix() {
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    if (indented_) newline();
  }
  void value_prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    element_prefix();
  }

  bool indented_;
  bool after_key_ = false;
  std::vector<bool> first_;
  std::string out_;
};

void write_optimize_options(Writer& w, const OptimizeOptions& options) {
  w.begin('{');
  w.key("indexed");
  w.optional_bool(options.indexed);
  w.key("quality");
  w.number(options.quality);
  w.key("lossless");
  w.optional_bool(options.lossless);
  w.key("preserve_metadata");
  w.optional_bool(options.preserve_metadata);
  w.key("resize");
  if (options.resize) {
    w.begin('{');
    w.key("width");
    w.number(options.resize->width);
    w.key("height");
    w.number(options.resize->height);
    w.key("type");
    w.string(sj::resize_type_name(options.resize->type));
    w.end('}');
  } else {
    w.null();
  }
  w.key("speed");
  if (options.speed) {
    w.number(*options.speed);
  } else {
    w.null();
  }
  w.key("fastest");
  w.optional_bool(options.fastest);
  w.end('}');
}

std::string write_app_options(const AppOptions& options, bool indented) {
  Writer w(indented);
  w.begin('{');
  w.key("skipSaveType");
  w.string(settings::kSkipSaveTypeNames[static_cast<std::size_t>(options.skip_save_type)]);
  w.key("skipSaveMinRatio");
  w.raw(write_float(options.skip_save_min_ratio));
  w.key("newFileNameSuffix");
  w.string(options.new_file_name_suffix);
  w.key("globalDefaultOptions");
  w.begin('[');
  for (const auto& profile : options.global_default_options) {
    w.begin('{');
    w.key("inputFormats");
    w.begin('[');
    for (const ImageFormat format : profile.input_formats) w.string(sj::image_format_name(format));
    w.end(']');
    w.key("outputFormat");
    if (profile.output_format) {
      w.string(sj::image_format_name(*profile.output_format));
    } else {
      w.null();
    }
    w.key("options");
    write_optimize_options(w, profile.options);
    w.end('}');
  }
  w.end(']');
  w.key("appTheme");
  w.string(settings::kAppThemeNames[static_cast<std::size_t>(options.app_theme)]);
  w.key("confirmOnClose");
  w.boolean(options.confirm_on_close);
  w.end('}');
  return w.take();
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

std::string write_float(double value) {
  // JSON has no form for these; the readers never produce them.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  // buffer: "[-]d[.ddd]e[+-]xx" with the shortest digits that read back.
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return out + "0.0";
  const auto length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::string write_app_options_compact(const AppOptions& options) { return write_app_options(options, false); }

std::string write_app_options_indented(const AppOptions& options) { return write_app_options(options, true); }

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
  TAVU_TRY(create_dir_all(parent));
  const std::string text = write_app_options_indented(options);
  const std::filesystem::path temporary = settings_temporary_path(settings_path);
  {
    Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) return last_os_error();
    TAVU_TRY(write_all(file.fd, as_bytes(text)));
    // On disk before the rename, so that a crash leaves the old file or the new one, never a torn one.
    if (::fsync(file.fd) != 0) return last_os_error();
    if (::close(file.fd) != 0) {
      file.fd = -1;
      return last_os_error();
    }
    file.fd = -1;
  }
  if (::rename(temporary.c_str(), settings_path.c_str()) != 0) return last_os_error();
  // Make the rename itself durable; a failure here no longer endangers either version.
  Fd directory{::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd >= 0) (void)::fsync(directory.fd);
  return tavu_shared::kOk;
}

std::optional<AppOptions> read_settings_file(const std::filesystem::path& settings_path) {
  auto bytes = read_whole_file(settings_path);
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
