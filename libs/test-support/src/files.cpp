/*
 * Whole-file reads and writes report failure through EXPECT_TRUE, so the running test fails but
 * carries on with whatever was read. TempDir makes its folder with mkdtemp and removes the whole
 * tree when destroyed. TempFile owns one TempDir and writes its file into it. test_temp_path keeps
 * one TempDir for the whole process and gives each test its own subfolder in it.
 */
#include "tavu_test/files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tavu_test {

namespace fs = std::filesystem;

tavu_shared::Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, tavu_shared::ByteView bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  EXPECT_TRUE(out) << "cannot write " << path;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tavu-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, which is why the pattern is a writable string.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Owner permissions are restored first so that folders a test made unreadable do not stop
    // remove_all; a symlinked folder's target is left alone.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

// dir_ is declared before path_, so it is built first and path_ can be formed inside it.
TempFile::TempFile(const std::string& name, tavu_shared::ByteView bytes) : path_(dir_ / name) {
  write_file(path_, bytes);
}

fs::path test_temp_path(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string folder = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : folder) {
    if (c == '/') c = '_';
  }
  // Built on the first call and destroyed at process exit, which removes every test's folder.
  static const TempDir process_dir;
  const fs::path dir = process_dir / folder;
  std::filesystem::create_directories(dir);
  return dir / name;
}

}  // namespace tavu_test
