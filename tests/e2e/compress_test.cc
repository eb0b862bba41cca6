// Compressed runs end to end: a message larger than size_limit is packed by
// the pkzip beside tovrank inside out_dir, the archive becomes the body, and
// only the output file stays. The archive is read back with Info-ZIP unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

// Noon UTC on 2 June 1993; with "2 2 " in tovrank.dat the title is FF0203T1.IN.
constexpr std::int64_t kJune2 = 739022400;

// Just over two copy chunks, CR LF lines and bytes above 127, so neither
// the archive nor its read-back can pass by chance.
std::string large_message() {
  std::string text = "SP Q9ABC < F6XYZ\r\n";
  for (int line = 0; text.size() < 17000; ++line) {
    text += "Line " + std::to_string(line) + " de F6XYZ \xE9t\xE9 " +
            std::string(static_cast<std::size_t>(line % 37), static_cast<char>('A' + line % 26)) +
            "\r\n";
  }
  return text + "/EX\r\n";
}

// The run's console from the date lines on; the banner is checked apart.
std::string after_banner(const std::string& out) {
  EXPECT_EQ(out.rfind(kBannerHead, 0), 0u) << out;
  const std::size_t dates = out.find("\n\nDate: ");
  return dates == std::string::npos ? out : out.substr(dates + 1);
}

class CompressedRun : public ::testing::Test {
 protected:
  CompressedRun() {
    write_file(station_.path("tovrank.dat"), "2 2 ");
    write_file(station_.path("IN/Q9ABC.IN"), message_);
  }

  // path_dirs: put ahead of /usr/bin:/bin, where no pkzip lies.
  ProcessResult run(const std::vector<std::string>& args, const std::string& path_dirs = "") {
    return station_.run(args,
                        {{"PATH", path_dirs + (path_dirs.empty() ? "" : ":") + "/usr/bin:/bin"}});
  }

  // A pkzip on PATH that runs `body` (sh) in the directory tovrank gave it.
  // It records that directory in keep/cwd.
  std::string wrapper(const std::string& body) {
    const std::string dir = scratch_ / "bin";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(scratch_ / "keep");
    const std::string script = dir + "/pkzip";
    write_file(script, "#!/bin/sh\npwd -P > '" + (scratch_ / "keep/cwd") + "'\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    return dir;
  }

  std::string body_of(const std::string& output_file) {
    return pfhinfo_body(output_file, scratch_ / "body");
  }

  // The archive holds exactly the staged copy under the title's name.
  void expect_archive_of_message(const std::string& archive) {
    const ProcessResult test = unzip({"-t", archive});
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
    EXPECT_EQ(unzip({"-Z1", archive}).out, "FF0203T1.IN\n");
    const ProcessResult content = unzip({"-p", archive, "FF0203T1.IN"});
    EXPECT_EQ(content.exit_code, 0) << content.err;
    EXPECT_TRUE(content.out == message_) << "unpacked " << content.out.size() << " bytes";
  }

  const std::string message_ = large_message();
  const Station station_{plain_config(), {kJune2, "UTC0"}};
  TempDir scratch_;
};

constexpr const char* kPackedConsole =
    "\nDate: Wed Jun 02 12:00:00 1993\nUTC : Wed Jun 02 12:00:00 1993\n"
    "\nInput file: C:\\IN\\Q9ABC.IN\nSP Q9ABC < F6XYZ\n\n/EX"
    "\nMessage title: FF0203T1.IN\nExecuting shell: pkzip FF0203T1 FF0203T1.IN\n"
    "\nOutput file: C:\\OUT\\FF0203T1.OUT";

TEST_F(CompressedRun, ArchiveBesideTovrankBecomesTheBody) {
  const ProcessResult result = run({"Q9ABC.IN"});
  EXPECT_EQ(after_banner(result.out), kPackedConsole);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  // The staged copy and the archive are gone; the message file stays.
  EXPECT_EQ(list_dir(station_.path("OUT")), std::vector<std::string>{"FF0203T1.OUT"});
  EXPECT_EQ(read_file(station_.path("IN/Q9ABC.IN")), message_);

  const std::string body = body_of(station_.path("OUT/FF0203T1.OUT"));
  EXPECT_EQ(body.rfind("PK\x03\x04", 0), 0u);
  EXPECT_LT(body.size(), message_.size());
  write_file(scratch_ / "FF0203T1.ZIP", body);
  expect_archive_of_message(scratch_ / "FF0203T1.ZIP");
}

// PKZIP_EFFORT reaches pkzip through the run: best (the default) packs the
// message smaller than fast, with the same console; a value pkzip does not
// know fails the run, which keeps the message and leaves no output.
TEST_F(CompressedRun, PkzipEffortChoosesTheStreamAndAnUnknownOneFailsTheRun) {
  const auto packed_size = [&](const std::string& output) {
    return little_endian(body_of(station_.path("OUT/" + output)).substr(18, 4));
  };
  const ProcessResult best = station_.run({"Q9ABC.IN"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(best.exit_code, 0) << best.err;
  const ProcessResult fast =
      station_.run({"Q9ABC.IN"}, {{"PATH", "/usr/bin:/bin"}, {"PKZIP_EFFORT", "fast"}});
  EXPECT_EQ(fast.exit_code, 0) << fast.err;
  // The same console, but for the next title.
  std::string console = after_banner(fast.out);
  for (std::size_t at; (at = console.find("FF0204T1")) != std::string::npos;) {
    console.replace(at, 8, "FF0203T1");
  }
  EXPECT_EQ(console, after_banner(best.out));
  EXPECT_EQ(after_banner(best.out), kPackedConsole);
  EXPECT_LT(packed_size("FF0203T1.OUT"), packed_size("FF0204T1.OUT"));

  const ProcessResult unknown =
      station_.run({"Q9ABC.IN", "/k"}, {{"PATH", "/usr/bin:/bin"}, {"PKZIP_EFFORT", "most"}});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "pkzip: PKZIP_EFFORT: most is neither fast nor best\n");
  EXPECT_NE(unknown.out.find("Error while running TOVRANK program!"), std::string::npos)
      << unknown.out;
  EXPECT_EQ(list_dir(station_.path("OUT")),
            (std::vector<std::string>{"FF0203T1.OUT", "FF0204T1.OUT"}));
  EXPECT_EQ(read_file(station_.path("IN/Q9ABC.IN")), message_);
}

// A batch driver that ignores SIGCHLD passes that on to tovrank; pkzip's
// end must still be seen, not taken for an archiver that never started.
TEST_F(CompressedRun, ArchiverEndIsSeenWhenSigchldWasIgnoredAtStart) {
  ProcessSpec command = station_.request({"Q9ABC.IN"});
  command.argv.insert(command.argv.begin(),
                      {"perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or exit 126"});
  const ProcessResult result = run_process(command);
  EXPECT_EQ(after_banner(result.out), kPackedConsole);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(list_dir(station_.path("OUT")), std::vector<std::string>{"FF0203T1.OUT"});
}

// The archive as it stood in the run's work directory inside out_dir,
// taken by a pkzip on PATH that hands over to the real one.
TEST_F(CompressedRun, ArchiveIsMadeInTheWorkDirectoryAndIsTheBodyByteForByte) {
  const std::string keep = scratch_ / "keep";
  const std::string dir =
      wrapper("'" + bin("pkzip") + "' \"$@\" || exit $?\ncp \"$1.ZIP\" '" + keep + "/'");
  const ProcessResult result = run({"Q9ABC.IN", "/k"}, dir);
  EXPECT_EQ(after_banner(result.out), std::string(kPackedConsole) + "\nRemoved C:\\IN\\Q9ABC.IN\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  std::string cwd = read_file(keep + "/cwd");
  if (!cwd.empty()) cwd.pop_back();
  EXPECT_EQ(cwd, std::filesystem::canonical(station_.path("OUT")).string() + "/.FF0203T1.work");
  const std::string archive = read_file(keep + "/FF0203T1.ZIP");
  EXPECT_TRUE(body_of(station_.path("OUT/FF0203T1.OUT")) == archive);
  expect_archive_of_message(keep + "/FF0203T1.ZIP");
  EXPECT_EQ(list_dir(station_.path("OUT")), std::vector<std::string>{"FF0203T1.OUT"});
  EXPECT_EQ(list_dir(station_.path("IN")), std::vector<std::string>{});
}

// The archive is a work file of the run, removed after it was read into
// the output (which is synced itself): pkzip is told so in its
// environment, and gets the command line of the console all the same.
TEST_F(CompressedRun, PkzipIsToldThatTheArchiveIsAWorkFile) {
  const std::string keep = scratch_ / "keep";
  const std::string dir = wrapper("printf '%s\\n' \"${PKZIP_WORK_ARCHIVE-unset}\" \"$@\" > '" +
                                  keep + "/args'\nexec '" + bin("pkzip") + "' \"$@\"");
  ProcessSpec command = station_.request({"Q9ABC.IN"}, {{"PATH", dir + ":/usr/bin:/bin"}});
  command.unset_env.push_back("PKZIP_WORK_ARCHIVE");
  const ProcessResult result = run_process(command);
  EXPECT_EQ(after_banner(result.out), kPackedConsole);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(keep + "/args"), "1\nFF0203T1\nFF0203T1.IN\n");
  EXPECT_EQ(list_dir(station_.path("OUT")), std::vector<std::string>{"FF0203T1.OUT"});
  write_file(scratch_ / "FF0203T1.ZIP", body_of(station_.path("OUT/FF0203T1.OUT")));
  expect_archive_of_message(scratch_ / "FF0203T1.ZIP");
}

// Whatever archive lies there after a failed pkzip, part of a new one or
// one left in out_dir by an earlier run, never becomes a body; the earlier
// run's file is not this run's to touch.
TEST_F(CompressedRun, FailedArchiverLeavesNoOutputAndKeepsTheMessage) {
  const struct {
    const char* name;
    const char* pkzip;   // the wrapper's body
    const char* before;  // left in out_dir by an earlier run, or nullptr
    const char* err;
  } cases[] = {
      {"fails after writing part of its archive",
       "printf 'PK\\003\\004 partial' > \"$1.ZIP\"\necho 'pkzip: disk full' >&2\nexit 2", nullptr,
       "pkzip: disk full\n"},
      {"fails; an archive of an earlier run is there", "exit 3", "PK stale archive", ""},
      {"succeeds without making an archive", "exit 0", "PK stale archive", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(station_.path("OUT"));
    std::filesystem::create_directory(station_.path("OUT"));
    write_file(station_.path("tovrank.dat"), "2 2 ");
    if (c.before) write_file(station_.path("OUT/FF0203T1.ZIP"), c.before);
    const std::string dir = wrapper(c.pkzip);

    const ProcessResult result = run({"Q9ABC.IN", "/k"}, dir);
    const std::string console = kPackedConsole;
    EXPECT_EQ(after_banner(result.out),
              console.substr(0, console.rfind("\nOutput file:")) +
                  "\nfile FF0203T1.ZIP not found !\nOutput file: C:\\OUT\\FF0203T1.OUT" + kFatal);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(list_dir(station_.path("OUT")),
              c.before ? std::vector<std::string>{"FF0203T1.ZIP"} : std::vector<std::string>{});
    if (c.before) {
      EXPECT_EQ(read_file(station_.path("OUT/FF0203T1.ZIP")), c.before);
    }
    EXPECT_EQ(read_file(station_.path("IN/Q9ABC.IN")), message_);
  }
}

}  // namespace
}  // namespace tovrank::test
