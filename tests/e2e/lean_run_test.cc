// The system calls of a stored run, as strace sees them: none that the run
// does not need (no O_NONBLOCK cleared on regular files, no listing of its
// own work directory, no second look at a name already known to be
// missing, no readlink of its own executable), and case forms probed only
// where that costs less than a listing, and then once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

// The lines of strace -f for one run of tovrank with `args`, or empty with
// the reason in `why` when strace cannot run here.
std::vector<std::string> traced_run(const Station& station, const std::vector<std::string>& args,
                                    std::string& why) {
#ifdef TOVRANK_SANITIZED
  why = "a sanitizer build: its runtime's system calls are not the run's";
  return {};
#endif
  const std::string trace = station.path("trace.txt");
  std::vector<std::string> argv = {"strace", "-f", "-o", trace, bin("tovrank")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessSpec request;
  request.argv = argv;
  request.cwd = station.root();
  request.env = {{"TOVRANK_DRIVE_C", station.root()}, {"TZ", "UTC"}};
  request.timeout_seconds = 60;
  const ProcessResult run = run_process(request);
  if (run.exit_code == 127 || !exists(trace)) {
    why = "strace cannot run here: " + run.err;
    return {};
  }
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> lines;
  const std::string text = read_file(trace);
  std::filesystem::remove(trace);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& needle) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find(needle) != std::string::npos;
  }));
}

TEST(LeanRun, AStoredRunMakesOnlyTheCallsItNeeds) {
  Station station(with_limit("4000"));
  write_file(station.in("Q9ABC.IN"), export_message(2048));
  std::string why;
  const std::vector<std::string> lines = traced_run(station, {"Q9ABC.IN"}, why);
  if (lines.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(count_of(lines, "F_SETFL"), 0u) << "O_NONBLOCK cleared on a regular file";
  EXPECT_EQ(count_of(lines, "F_GETFL"), 0u);
  EXPECT_EQ(count_of(lines, "readlink(\"/proc/self/exe\""), 0u) << "no archiver is looked for";
  EXPECT_EQ(count_of(lines, "getdents64"), 6u) << "IN, OUT and the start directory, once each";
  EXPECT_EQ(count_of(lines, "dup("), 0u) << "the work directory is not listed";
  // The BBS lock file: one look before the listing, one as it is made, one
  // before it is removed; the missing tovrank.dat is not looked for again.
  EXPECT_LE(count_of(lines, "Q9ABC.LCK\", 0x"), 2u);
  EXPECT_EQ(count_of(lines, "mmap(NULL, 135168"), 0u) << "the copy buffer";
  // Every call, the program's start and strace's exit lines included: 178
  // before the calls were cut, about 133 now; a little room for a check
  // that a rule may add, none for a call in every open or listing.
  EXPECT_LE(lines.size(), 140u);
}

// In a directory of few entries the lock file's case forms are found by
// reading the directory once; in one of thousands, by asking for each form,
// once a run however often the name is looked for.
TEST(LeanRun, CaseFormsAreProbedOnlyWhereThatCostsLessAndOnlyOnce) {
  struct Case {
    const char* what;
    int others;
    bool probes;
  };
  const Case cases[] = {
      {"500 other files: one listing", 500, false},
      {"6000 other files: the forms, once", 6000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station station(with_limit("4000"));
    write_file(station.in("Q9ABC.IN"), export_message(2048));
    for (int i = 0; i < c.others; ++i) {
      write_file(station.in("X" + std::to_string(100000 + i) + ".IN"), "");
    }
    std::string why;
    const std::vector<std::string> lines = traced_run(station, {"Q9ABC.IN"}, why);
    if (lines.empty()) GTEST_SKIP() << why;
    // A lower-case form of the lock file's name, asked for relative to the
    // directory's descriptor.
    const std::size_t probes = count_of(lines, "\"q9abc.lck\"");
    const std::size_t first_form = count_of(lines, "\"Q9ABC.LCK\", 0x");
    if (c.probes) {
      EXPECT_EQ(probes, 1u) << "the forms are asked for once";
      EXPECT_LE(first_form, 3u);
    } else {
      EXPECT_EQ(probes, 0u);
    }
  }
}

}  // namespace
}  // namespace tovrank::test
