// Line reads of the MS-DOS text stream, as the message check does them
// (fgets with 80), through the fake platform's in-memory files and through
// a real temporary file. Bytes per second count the bytes on disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/fake_platform.h"
#include "platform/posix_platform.h"
#include "platform/text_stream.h"

namespace {

constexpr int kLimit = 80;
constexpr std::size_t kFileSize = 4 << 20;

// Lines of `width` characters and CR LF; widths above 79 arrive in pieces.
std::string lines_of(std::size_t width) {
  std::string line;
  for (std::size_t i = 0; i < width; ++i) line.push_back(static_cast<char>('a' + i % 26));
  line += "\r\n";
  std::string text;
  while (text.size() + line.size() <= kFileSize) text += line;
  return text;
}

long read_all(tovrank::TextStream& stream) {
  std::string line;
  long lines = 0;
  while (stream.read_line(line, kLimit)) ++lines;
  return lines;
}

void BM_ReadLineFake(benchmark::State& state) {
  const std::string text = lines_of(static_cast<std::size_t>(state.range(0)));
  tovrank::FakePlatform os;
  os.add_file("C:\\M.IN", text);
  for (auto _ : state) {
    auto stream = os.open_text("C:\\M.IN", tovrank::TextMode::Read);
    benchmark::DoNotOptimize(read_all(*stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLineFake)->Arg(10)->Arg(60)->Arg(200);

void BM_ReadLineFile(benchmark::State& state) {
  const std::string text = lines_of(static_cast<std::size_t>(state.range(0)));
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tovrank-bench-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write a temporary file");
    return;
  }
  close(fd);
  tovrank::PosixPlatform os;
  for (auto _ : state) {
    auto stream = os.open_text(path, tovrank::TextMode::Read);
    benchmark::DoNotOptimize(read_all(*stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadLineFile)->Arg(10)->Arg(60)->Arg(200);

}  // namespace
