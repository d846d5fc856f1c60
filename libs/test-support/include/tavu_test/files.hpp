// Files for tests: whole files read and written (a failure fails the running test), temporary folders and
// files removed with their owner, and a scratch path of the running test's own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tavu_shared/bytes.hpp"

namespace tavu_test {

[[nodiscard]] tavu_shared::Bytes read_file(const std::filesystem::path& path);
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, tavu_shared::ByteView bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

// A fresh folder under the system's temporary folder, removed with the object (folders a test made
// unreadable included).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file named `name` holding `bytes`, alone in a fresh temporary folder; both go with the object.
class TempFile {
 public:
  TempFile(const std::string& name, tavu_shared::ByteView bytes);
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

// `name` in a folder of the running test's own inside a temporary folder of the test process's own, so
// that neither parallel tests nor test runs of other checkouts ever share a file. The process's folder goes
// when the process ends.
[[nodiscard]] std::filesystem::path test_temp_path(const std::string& name);

}  // namespace tavu_test
