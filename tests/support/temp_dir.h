// A fresh directory per test and small file helpers for looking at what a
// program left in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrank::test {

// Created under $TMPDIR (or /tmp). Removed when the test passed; kept, with
// its path printed, when it failed, so the files can be looked at.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// These fail the running test (without stopping it) when the file system
// says no, and then return an empty result.
std::string read_file(const std::string& path);  // binary, whole file
void write_file(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);  // anything, even a dangling link
std::vector<std::string> list_dir(const std::string& path);  // sorted names

}  // namespace tovrank::test
