// tavu-optimize: runs the image library over files or folders, for trials and benchmarks.
//   tavu-optimize --format WEBP --quality 75 [--lossless] [--indexed] [--fastest]
//                 [--resize 1000x0:DOWNSIZE_CONTAIN] [--jobs N] [--stages] --out DIR FILE_OR_FOLDER...
// Prints one tab-separated line per input: path, input bytes, output bytes, input WxH, output WxH, ms;
// or the path and "error: " with the message. Exits 0 when every file was written. With --stages, four more
// columns split a PNG output's time (ms) into decode (and resize), pixel preparation (conversion or
// palette quantisation), writing the PNG and optimising it, taken from the library's log records.
// Inputs are taken as the application takes them in: regular files only, none larger than it accepts.
// Outputs are written as the application saves, complete or not at all, so an interrupted run leaves neither
// a truncated file under an output's name nor a temporary; inputs whose names would give the same output name
// get "-2", "-3", ... after the stem.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/safe_write.hpp"
#include "vostrane/lib.hpp"

namespace {

namespace fs = std::filesystem;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using tavu_shared::types::ResizeOptions;
using tavu_shared::types::ResizeType;

struct Arguments {
  ImageFormat format = ImageFormat::WebP;
  OptimizeOptions options;
  unsigned jobs = std::max(std::thread::hardware_concurrency(), 3u) - 1;
  bool stages = false;
  fs::path out;
  std::vector<fs::path> inputs;
};

std::optional<ImageFormat> parse_format(std::string_view text) {
  for (const auto format : tavu_shared::types::kAllImageFormats) {
    const auto name = tavu_shared::types::format_display_name(format);
    if (std::equal(name.begin(), name.end(), text.begin(), text.end(),
                   [](char a, char b) { return std::toupper(a) == std::toupper(b); })) {
      return format;
    }
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "WxH:TYPE", either side 0 for "not given".
std::optional<ResizeOptions> parse_resize(std::string_view text) {
  const auto x = text.find('x');
  const auto colon = text.find(':');
  if (x == std::string_view::npos || colon == std::string_view::npos || colon < x) return std::nullopt;
  const auto width = parse_number<std::uint32_t>(text.substr(0, x));
  const auto height = parse_number<std::uint32_t>(text.substr(x + 1, colon - x - 1));
  const auto type_text = text.substr(colon + 1);
  std::optional<ResizeType> type;
  if (type_text == "EXACT") type = ResizeType::Exact;
  if (type_text == "DOWNSIZE_CONTAIN") type = ResizeType::DownsizeContain;
  if (type_text == "DOWNSIZE_COVER") type = ResizeType::DownsizeCover;
  if (!width || !height || !type) return std::nullopt;
  return ResizeOptions{*width, *height, *type};
}

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "tavu-optimize: " << problem << "\n"
            << "usage: tavu-optimize --format WEBP --quality 75 [--lossless] [--indexed] [--fastest]\n"
            << "                     [--resize 1000x0:DOWNSIZE_CONTAIN] [--jobs N] [--stages] --out DIR FILE...\n";
  std::exit(2);
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--format") {
      const auto format = parse_format(value());
      if (!format) usage("unknown format");
      args.format = *format;
    } else if (arg == "--quality") {
      const auto quality = parse_number<std::uint8_t>(value());
      if (!quality) usage("--quality takes 0 to 255");
      args.options.quality = *quality;
    } else if (arg == "--lossless") {
      args.options.lossless = true;
    } else if (arg == "--indexed") {
      args.options.indexed = true;
    } else if (arg == "--fastest") {
      args.options.fastest = true;
    } else if (arg == "--resize") {
      args.options.resize = parse_resize(value());
      if (!args.options.resize) usage("--resize takes WxH:EXACT|DOWNSIZE_CONTAIN|DOWNSIZE_COVER");
    } else if (arg == "--jobs") {
      const auto jobs = parse_number<unsigned>(value());
      if (!jobs || *jobs == 0) usage("--jobs takes a positive number");
      args.jobs = *jobs;
    } else if (arg == "--stages") {
      args.stages = true;
    } else if (arg == "--out") {
      args.out = value();
    } else if (arg.starts_with("--")) {
      usage(fmt::format("unknown option {}", arg));
    } else {
      args.inputs.emplace_back(arg);
    }
  }
  if (args.out.empty()) usage("--out is required");
  if (args.inputs.empty()) usage("no input files");
  return args;
}

std::vector<fs::path> expand_inputs(const std::vector<fs::path>& inputs) {
  std::vector<fs::path> files;
  for (const auto& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(input, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(input);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Log records of the file this thread is working on, with the time each arrived: a file runs on one thread
// from decoding to the end of its encoding, so the records of one thread mark that file's stages.
using Clock = std::chrono::steady_clock;
thread_local std::vector<std::pair<std::string, Clock::time_point>> stage_marks;

void record_stage(const logging::Record& record) { stage_marks.emplace_back(record.message, Clock::now()); }

// Milliseconds from one mark to the next of decode finish, pixels ready, PNG written, encode finish.
std::string stage_columns(Clock::time_point start) {
  const std::array<std::array<std::string_view, 2>, 4> ends{{{"decode finish", "resize"},
                                                             {"use rgba encoder", "use indexes encoder"},
                                                             {"PNG encoded", "PNG encoded"},
                                                             {"encode finish", "encode finish"}}};
  std::string columns;
  Clock::time_point from = start;
  for (const auto& names : ends) {
    std::optional<Clock::time_point> at;
    for (const auto& [message, time] : stage_marks)
      if (message.starts_with(names[0]) || message.starts_with(names[1])) at = time;
    if (!at) {
      columns += "\t-";
      continue;
    }
    columns += fmt::format("\t{:.1f}", std::chrono::duration<double, std::milli>(*at - from).count());
    from = *at;
  }
  return columns;
}

// One output name per input, decided before any work so that no output of the run replaces another.
std::vector<fs::path> output_paths(const std::vector<fs::path>& files, const Arguments& args) {
  const std::string extension(tavu_shared::types::extension_for_format(args.format));
  std::set<std::string> taken;
  std::vector<fs::path> outputs;
  for (const auto& file : files) {
    const std::string stem = file.stem().string();
    std::string name = stem + "." + extension;
    for (unsigned n = 2; !taken.insert(name).second; ++n) name = fmt::format("{}-{}.{}", stem, n, extension);
    outputs.push_back(args.out / name);
  }
  return outputs;
}

std::string process(const fs::path& path, const fs::path& target, const Arguments& args,
                    vostrane::MemoryBudget& budget) {
  std::optional<tavu::Result<tavu_shared::Bytes>> input;
  try {
    input = tavu::read_image_file(path, tavu::kMaxImageFileBytes);
  } catch (const std::bad_alloc&) {
    return fmt::format("{}\terror: out of memory while reading the file", path.string());
  }
  if (!input->ok()) return fmt::format("{}\terror: {}", path.string(), input->error().message());
  stage_marks.clear();
  const auto start = std::chrono::steady_clock::now();
  auto result =
      vostrane::optimize_buffer(**input, args.format, args.options, path.string(), raster::Limits{}, &budget);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result) return fmt::format("{}\terror: {}", path.string(), result.error().full_text());
  // Unsynced: outputs of trials are throwaway, and the benchmarks time whole runs against tools that do not sync.
  if (const auto written = tavu::replace_file(target.native(), result->data, std::nullopt, tavu::Sync::No);
      !written.ok()) {
    return fmt::format("{}\terror: {}", path.string(), tavu::file_error("write", target, written.error()).message());
  }
  return fmt::format("{}\t{}\t{}\t{}x{}\t{}x{}\t{:.1f}{}", path.string(), (*input)->size(), result->data.size(),
                     result->source_size.width, result->source_size.height, result->output_size.width,
                     result->output_size.height, ms, args.stages ? stage_columns(start) : "");
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv);
  if (args.stages) {
    logging::set_sinks({record_stage});
    logging::set_max_level(logging::Level::Debug);
  }
  std::error_code ec;
  fs::create_directories(args.out, ec);
  const auto files = expand_inputs(args.inputs);
  const auto outputs = output_paths(files, args);
  vostrane::MemoryBudget budget(vostrane::kDefaultSharedBudget);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> all_ok{true};
  std::mutex output_mutex;
  const auto work = [&] {
    for (std::size_t index = next++; index < files.size(); index = next++) {
      const std::string line = process(files[index], outputs[index], args, budget);
      if (line.find("\terror: ") != std::string::npos) all_ok = false;
      std::lock_guard lock(output_mutex);
      std::cout << line << std::endl;
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < std::min<std::size_t>(args.jobs, files.size()); ++i) {
    // A thread that cannot be started (no memory left for its stack) leaves its files to the others.
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty()) work();
  workers.clear();
  return all_ok ? 0 : 1;
}
