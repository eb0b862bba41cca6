// durable_copy FROM TO: cp with the promise tovrank's exit code 0 makes: the
// copy written under a temporary name, its data synced, renamed into place,
// and its directory synced. The baseline that shows what durability costs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: durable_copy FROM TO\n");
    return 2;
  }
  const std::string to = argv[2];
  const std::string temp = to + ".tmp";
  const std::size_t slash = to.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash + 1);
  const int in = ::open(argv[1], O_RDONLY);
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) return 1;
  char buffer[8192];
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
    if (::write(out, buffer, static_cast<std::size_t>(n)) != n) return 1;
  }
  if (::fdatasync(out) != 0 || ::close(out) != 0 || ::rename(temp.c_str(), to.c_str()) != 0) return 1;
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  return d >= 0 && ::fsync(d) == 0 ? 0 : 1;
}
