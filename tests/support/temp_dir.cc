/*
 * Makes a uniquely named directory for a test and, when the object goes out of scope, deletes the
 * tree if the test has no failure so far or leaves it in place if it has. The reading, writing and
 * listing helpers report trouble through ADD_FAILURE, which marks the test failed and lets it run
 * on, so their failures also keep the directory.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace tovrank::test {
namespace {

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Tests take write permission away to provoke failures; give it back
// everywhere so the tree can go.
void make_removable(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  // The walk enters a directory only on increment, after the body has opened its permissions. The
  // increment also overwrites ec, so one failed change doesn't end the walk.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, so a linked directory is passed over; its target may lie
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ec);
    }
  }
}

}  // namespace

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/tovrank-test-XXXXXX";
  // mkdtemp writes the final name over the X's in place. path_ is set only on success, and the
  // destructor takes an empty one as nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << system_error("mkdtemp " + pattern);
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (::testing::Test::HasFailure()) {
    std::cerr << "Kept the files of the failed test in " << path_ << "\n";
    return;
  }
  make_removable(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << system_error("cannot open " + path);
    return {};
  }
  std::string bytes{std::istreambuf_iterator<char>(in),
                    std::istreambuf_iterator<char>()};
  if (in.bad()) ADD_FAILURE() << "cannot read " << path;
  return bytes;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    ADD_FAILURE() << system_error("cannot create " + path);
    return;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error shows in the check below.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    ADD_FAILURE() << system_error("cannot list " + path);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovrank::test
