#include "pfhmake/work_dir.h"

namespace tovrank::pfhmake {

WorkDir::~WorkDir() {
  for (const std::string& path : held_) {
    os_.remove_file(path);
    os_.keep_at_exit(path);
  }
  if (made_) os_.run_program(rmdir_, {"rmdir", "--", os_.absolute_path(dir_)});
}

int WorkDir::make(std::string& fault) {
  const std::string mkdir = os_.find_program("mkdir");
  rmdir_ = os_.find_program("rmdir");
  if (mkdir.empty() || rmdir_.empty()) {
    fault = "mkdir and rmdir, which make the work directory, are not on PATH";
    return -1;
  }
  // Left by a run that a signal ended; rmdir takes nothing but an empty
  // directory, so whatever else stands there makes mkdir fail below.
  FileIdentity left;
  if (os_.file_identity(dir_, left) == 0)
    os_.run_program(rmdir_, {"rmdir", "--", os_.absolute_path(dir_)});
  os_.end_if_signalled();
  const int status = os_.run_program(mkdir, {"mkdir", "-m", "700", "--", os_.absolute_path(dir_)});
  os_.end_if_signalled();
  made_ = status == 0;
  if (!made_) fault = "cannot make the work directory " + dir_;
  return made_ ? 0 : -1;
}

std::string WorkDir::path_of(std::string_view name) const { return dir_ + "/" + std::string(name); }

void WorkDir::hold(const std::string& path) {
  os_.remove_at_exit(path, Platform::Exit::OnSignal);
  held_.push_back(path);
}

}  // namespace tovrank::pfhmake
