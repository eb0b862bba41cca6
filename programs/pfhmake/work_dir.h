// The private directory in which pkzip packs FILE: a copy of FILE under the
// user file name, where no other file of that name can stand and no other
// user can read or swap it, and the archive pkzip makes of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovrank::pfhmake {

// Made new, mode 700; it and its files go on every way out, a signal's too.
class WorkDir {
 public:
  WorkDir(Platform& os, std::string dir) : os_(os), dir_(std::move(dir)) {}
  // Removes the files held and the directory.
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // Makes the directory, mode 700. 0, or -1 with `fault` set.
  int make(std::string& fault);
  const std::string& path() const { return dir_; }
  // The path of `name` inside.
  std::string path_of(std::string_view name) const;
  // `path` goes with the directory, and on a signal.
  void hold(const std::string& path);

 private:
  Platform& os_;
  std::string dir_;
  bool made_ = false;
  std::vector<std::string> held_;
};

}  // namespace tovrank::pfhmake
