#include "pfhmake/work_dir.h"

namespace tovrank::pfhmake {

WorkDir::~WorkDir() {
  for (const std::string& path : held_) {
    os_.remove_file(path);
    os_.keep_at_exit(path);
  }
  if (!made_) return;
  os_.remove_dir(dir_);
  os_.keep_at_exit(dir_);
}

int WorkDir::make(std::string& fault) {
  // Left empty by a run that ended before it could remove it; anything else
  // standing there makes the directory fail below.
  os_.remove_dir(dir_);
  made_ = os_.make_private_dir(dir_) == 0;
  if (!made_) {
    fault = "cannot make the work directory " + dir_ + ": " + os_.last_error();
    return -1;
  }
  os_.remove_at_exit(dir_, Platform::Exit::OnSignal);
  return 0;
}

std::string WorkDir::path_of(std::string_view name) const { return dir_ + "/" + std::string(name); }

void WorkDir::hold(const std::string& path) {
  os_.remove_at_exit(path, Platform::Exit::OnSignal);
  held_.push_back(path);
}

}  // namespace tovrank::pfhmake
