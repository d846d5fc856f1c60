// The trial tool as a user runs it: its outputs for inputs that share a name, what a run killed while writing
// leaves behind, inputs it must refuse unread, and running out of memory or disk, which must fail that file's
// line and not end the tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "raster/codecs.hpp"
#include "raster/codecs/bmp.hpp"
#include "raster/codecs/png.hpp"
#include "tavu_test/files.hpp"

namespace {

namespace fs = std::filesystem;

using tavu_test::TempDir;

void write_file(const fs::path& path, const tavu_shared::Bytes& bytes) {
  fs::create_directories(path.parent_path());
  tavu_test::write_file(path, bytes);
}

// Random pixels, so that the output does not compress to almost nothing.
raster::Image noise(std::uint32_t width, std::uint32_t height) {
  auto image = raster::Image::create(width, height, raster::PixelLayout::Rgb8).value();
  std::mt19937 random(width * 31 + height);
  for (auto& sample : image.u8()) sample = static_cast<std::uint8_t>(random());
  return image;
}

struct ToolRun {
  int status = 0;  // as waitpid gives it
  std::string output;
};

// Runs the tool with `arguments`, under a resource limit when one is given. With `limit_fails_writes`, a write
// beyond RLIMIT_FSIZE fails (as on a full disk) instead of ending the tool.
ToolRun run_tool(const std::vector<std::string>& arguments, std::optional<std::pair<int, rlim_t>> limit = std::nullopt,
                 bool limit_fails_writes = false) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TAVU_OPTIMIZE_PATH));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    if (limit) {
      const rlimit value{limit->second, limit->second};
      ::setrlimit(limit->first, &value);
    }
    if (limit_fails_writes) std::signal(SIGXFSZ, SIG_IGN);  // kept across exec
    ::execv(TAVU_OPTIMIZE_PATH, argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  ToolRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  ::waitpid(child, &run.status, 0);
  return run;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(TavuOptimize, InputsWithTheSameStemGetOutputsOfTheirOwn) {
  TempDir dir;
  write_file(dir.path() / "a/pic.png", raster::png::write(noise(3, 2)).value());
  write_file(dir.path() / "b/pic.bmp", raster::bmp::write(noise(5, 4)).value());
  write_file(dir.path() / "c/pic-2.png", raster::png::write(noise(7, 6)).value());
  const fs::path out = dir.path() / "out";
  const ToolRun run = run_tool({"--format", "PNG", "--fastest", "--jobs", "1", "--out", out.string(),
                            (dir.path() / "a/pic.png").string(), (dir.path() / "b/pic.bmp").string(),
                            (dir.path() / "c/pic-2.png").string()});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_EQ(run.output.find("error"), std::string::npos) << run.output;
  EXPECT_EQ(names_in(out), (std::set<std::string>{"pic.png", "pic-2.png", "pic-2-2.png"}));
  // Each output holds its own input's pixels: the first input keeps the plain name.
  const std::pair<const char*, std::uint32_t> expected[] = {{"pic.png", 3}, {"pic-2.png", 5}, {"pic-2-2.png", 7}};
  for (const auto& [name, width] : expected) {
    const std::string bytes = tavu_test::read_text_file(out / name);
    const auto info = raster::read_info(
        tavu_shared::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), raster::Format::Png);
    ASSERT_TRUE(info.ok()) << name;
    EXPECT_EQ(info->width, width) << name;
  }
}

TEST(TavuOptimize, ARunKilledWhileWritingLeavesNoPartOfAFileUnderItsName) {
  TempDir dir;
  write_file(dir.path() / "pic.png", raster::png::write(noise(64, 64)).value());
  const fs::path out = dir.path() / "out";
  write_file(out / "pic.png", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  // The output is about 12 KB; a 4 KiB file size limit kills the tool (SIGXFSZ) in the middle of writing it,
  // as a kill -9 at that moment would.
  const ToolRun run = run_tool({"--format", "PNG", "--fastest", "--out", out.string(), (dir.path() / "pic.png").string()},
                           std::pair{RLIMIT_FSIZE, rlim_t{4096}});
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
  EXPECT_EQ(WTERMSIG(run.status), SIGXFSZ);
  EXPECT_EQ(tavu_test::read_text_file(out / "pic.png"), "earlier");
  EXPECT_EQ(names_in(out), std::set<std::string>{"pic.png"});  // not even a hidden temporary
}

TEST(TavuOptimize, AFailedWriteSaysWhichFileAndWhy) {
  TempDir dir;
  write_file(dir.path() / "pic.png", raster::png::write(noise(64, 64)).value());
  const fs::path out = dir.path() / "out";
  const ToolRun run = run_tool({"--format", "PNG", "--fastest", "--out", out.string(), (dir.path() / "pic.png").string()},
                               std::pair{RLIMIT_FSIZE, rlim_t{4096}}, true);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.output, (dir.path() / "pic.png").string() + "\terror: cannot write " + (out / "pic.png").string() +
                            ": File too large (os error 27)\n");
  EXPECT_TRUE(names_in(out).empty());
}

TEST(TavuOptimize, InputsAreTakenByTheApplicationsRules) {
  // A named pipe would be waited on for ever, and a file above the application's maximum (sparse: a size on
  // paper only) is refused before any of it is read.
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
  write_file(dir.path() / "huge.bmp", raster::bmp::write(noise(2, 2)).value());
  fs::resize_file(dir.path() / "huge.bmp", 1536ull << 20);
  write_file(dir.path() / "fine.png", raster::png::write(noise(3, 2)).value());
  const fs::path out = dir.path() / "out";
  const ToolRun run = run_tool({"--format", "PNG", "--fastest", "--jobs", "1", "--out", out.string(),
                                (dir.path() / "pipe.png").string(), (dir.path() / "huge.bmp").string(),
                                (dir.path() / "fine.png").string()});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_NE(run.output.find((dir.path() / "pipe.png").string() + "\terror: cannot read " +
                            (dir.path() / "pipe.png").string() + ": not a regular file\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\terror: " + (dir.path() / "huge.bmp").string() +
                            " is 1610612736 bytes, larger than the 1073741824 bytes an image file may have\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(names_in(out), std::set<std::string>{"fine.png"});
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitWorks = false;  // the sanitizer reserves terabytes of address space up front
#else
constexpr bool kAddressLimitWorks = true;
#endif

TEST(TavuOptimize, RunningOutOfMemoryFailsTheFileAndNotTheTool) {
  if (!kAddressLimitWorks) GTEST_SKIP() << "an address-space limit cannot be set under the sanitizers";
  TempDir dir;
  write_file(dir.path() / "big.bmp",
             raster::bmp::write(raster::Image::create(1000, 1000, raster::PixelLayout::Rgb8).value()).value());
  // The tool itself starts in about 55 MiB of address space; from there the room grows until the file is
  // written, so that memory runs out in decoding, in the encoder and, for TIFF, inside libtiff's writing.
  for (const char* format : {"PNG", "TIFF"}) {
    bool written = false;
    bool failed = false;
    for (rlim_t mib = 56; mib <= 160 && !written; mib += 4) {
      const ToolRun run = run_tool({"--format", format, "--fastest", "--jobs", "1", "--out",
                                    (dir.path() / "out").string(), (dir.path() / "big.bmp").string()},
                                   std::pair{RLIMIT_AS, mib << 20});
      ASSERT_TRUE(WIFEXITED(run.status)) << format << " with " << mib << " MiB: ended by signal "
                                         << WTERMSIG(run.status);
      if (WEXITSTATUS(run.status) == 127) continue;  // too little room to load the tool's libraries
      written = WEXITSTATUS(run.status) == 0;
      if (!written) {
        failed = true;
        EXPECT_NE(run.output.find("\terror: "), std::string::npos) << run.output;
      }
    }
    EXPECT_TRUE(failed) << format << " never ran out of memory";
    EXPECT_TRUE(written) << format;
  }
}

}  // namespace
