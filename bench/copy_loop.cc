// copy_loop FROM_DIR TO_DIR: the loop a tovrank-batch pass is measured
// against. For each *.IN file of FROM_DIR, in name order, it starts
// durable_copy (beside this program) to copy it into TO_DIR under the same
// name, synced, and then removes it from FROM_DIR, as /k does: one process
// per message, its data and its name on disk before the message goes.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_loop FROM_DIR TO_DIR\n");
    return 2;
  }
  std::string self = argv[0];
  const std::size_t slash = self.rfind('/');
  const std::string copy = (slash == std::string::npos ? "" : self.substr(0, slash + 1)) + "durable_copy";
  DIR* dir = opendir(argv[1]);
  if (!dir) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".IN") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string from = std::string(argv[1]) + "/" + name;
    std::string to = std::string(argv[2]) + "/" + name;
    char* args[] = {const_cast<char*>(copy.c_str()), from.data(), to.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, copy.c_str(), nullptr, nullptr, args, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        unlink(from.c_str()) != 0) {
      std::fprintf(stderr, "copy_loop: %s failed\n", from.c_str());
      return 1;
    }
  }
  return 0;
}
