// The archiver stand-in, run as tovrank runs it, its archives checked with
// Info-ZIP's unzip and zipinfo as the independent reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

namespace tovrank::test {
namespace {

// Runs pkzip as a child process in a temporary directory and checks what its caller can see: exit
// code, output, the files left behind, and the archive as unzip and zipinfo read it. A test writes
// its input, runs pkzip to its end through the run helpers or, for signals, holds it in a class
// that owns the running child, and then compares. The tests with a case table make a new directory
// per case, so no case sees another's files. Exit code 1 is expected for bad usage and 2 for a
// file that cannot be read, stored or written.
ProcessResult pkzip(const TempDir& dir, std::vector<std::string> args,
                    const std::string& tz = "UTC") {
  args.insert(args.begin(), bin("pkzip"));
  return run_process({args, dir.path(), {{"TZ", tz}}, {}, ""});
}

ProcessResult run_in(const TempDir& dir, std::vector<std::string> argv) {
  return run_process({std::move(argv), dir.path(), {}, {}, ""});
}

// Sets access and modification time to the same whole second. A failed ASSERT in a void helper
// returns from the helper alone, so the calling test carries on with the failure recorded.
void set_mtime(const std::string& path, std::int64_t epoch) {
  const timespec times[2] = {{static_cast<time_t>(epoch), 0},
                             {static_cast<time_t>(epoch), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The value of the first "label: value" line of zipinfo -v.
std::string zipinfo_field(const std::string& report, const std::string& label) {
  // The two leading spaces and the colon keep a label from matching in the middle of a longer one.
  // They are also the 3 added to the label's length below, which puts the search for the value
  // just past the colon.
  const std::size_t at = report.find("  " + label + ":");
  // A missing label yields a text that no expected value equals, so the failing comparison itself
  // says which label was not found.
  if (at == std::string::npos) return "(no " + label + ")";
  const std::size_t start =
      report.find_first_not_of(' ', at + label.size() + 3);
  return report.substr(start, report.find('\n', start) - start);
}

// Asks for both the exit code and the closing message of unzip -t, which unpacks every entry and
// checks its CRC without writing files.
void expect_sound_archive(const TempDir& dir, const std::string& archive) {
  const ProcessResult test = run_in(dir, {"unzip", "-t", archive});
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
}

// One name per line in archive order, each ended by a newline, so a comparison covers the order
// and number of entries too.
std::string entry_names(const TempDir& dir, const std::string& archive) {
  return run_in(dir, {"unzip", "-Z1", archive}).out;
}

TEST(PkzipTest, WritesPlainPkzip20DeflateWithLocalDosTime) {
  struct Case {
    const char* what;
    std::string contents;
    std::int64_t mtime;
    const char* tz;
    const char* dos_time;
  };
  // DOS times count in steps of two seconds and hold local time from 1980 on. 740000001 is
  // 19:33:21 UTC, stored as 19:33:20, and five hours earlier, 14:33:20, under EST5. 100 seconds
  // after the epoch lies in 1970 and is raised to the first DOS date.
  const Case cases[] = {
      {"empty file", "", 740000001, "UTC", "1993 Jun 13 19:33:20"},
      {"text file in another zone",
       "SP Q0XYZ @ ALL\r\nSB test\r\n\r\nhello, hello, hello\r\n/EX\r\n",
       740000001, "EST5", "1993 Jun 13 14:33:20"},
      {"file older than DOS dates", "x", 100, "UTC", "1980 Jan 1 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "FF0203T1.IN", c.contents);
    // Has to follow the write, which would set the modification time to now.
    set_mtime(dir / "FF0203T1.IN", c.mtime);

    const ProcessResult run = pkzip(dir, {"FF0203T1", "FF0203T1.IN"}, c.tz);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The exact listing also shows that no temporary file is left next to the archive.
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"FF0203T1.IN", "FF0203T1.ZIP"}));

    expect_sound_archive(dir, "FF0203T1.ZIP");
    EXPECT_EQ(run_in(dir, {"unzip", "-p", "FF0203T1.ZIP", "FF0203T1.IN"}).out,
              c.contents);
    const std::string info = run_in(dir, {"zipinfo", "-v", "FF0203T1.ZIP"}).out;
    EXPECT_EQ(zipinfo_field(info, "compression method"), "deflated");
    EXPECT_EQ(zipinfo_field(info, "version of encoding software"), "2.0");
    EXPECT_EQ(
        zipinfo_field(info, "minimum software version required to extract"),
        "2.0");
    EXPECT_EQ(zipinfo_field(info, "file system or operating system of origin"),
              "MS-DOS, OS/2 or NT FAT");
    // "no" means that no data descriptor follows the data, so the local header itself must carry
    // the CRC and sizes, although these are known only once the file has been deflated.
    EXPECT_EQ(zipinfo_field(info, "extended local header"), "no");
    EXPECT_EQ(zipinfo_field(info, "length of extra field"), "0 bytes");
    EXPECT_EQ(zipinfo_field(info, "file last modified on (DOS date/time)"),
              c.dos_time);

    // Not the private mode of the temporary file it was written as.
    struct stat st;
    ASSERT_EQ(stat((dir / "FF0203T1.ZIP").c_str(), &st), 0);
    // umask can be read only by setting it, so it is put to 0 and restored at once. The mask
    // belongs to the whole process: a file made by another thread in between would get the wrong
    // mode.
    const mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this expects 0644, the mode of a file created in the ordinary way.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(PkzipTest, AddsZipOnlyWhenTheLastNameHasNoExtension) {
  struct Case {
    const char* given;
    const char* written;
  };
  // What counts is a dot in the last path component that is not its first character. ".hidden"
  // therefore gains .ZIP while "..a.b" does not, the dot in "d.d/" is ignored, and an existing
  // extension keeps its case.
  const Case cases[] = {
      {"FF0203T1", "FF0203T1.ZIP"}, {".hidden", ".hidden.ZIP"},
      {"X.zip", "X.zip"},           {"..a.b", "..a.b"},
      {"A.B.C", "A.B.C"},           {"d.d/NAME", "d.d/NAME.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    TempDir dir;
    write_file(dir / "in", "data");
    ASSERT_EQ(mkdir((dir / "d.d").c_str(), 0777), 0);

    const ProcessResult run = pkzip(dir, {c.given, "in"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(exists(dir / c.written));
    // An archive at the top gives 3 + 0 names, one inside d.d gives 2 + 1. Adding both listings
    // lets one number serve all cases and catches a stray file in either place.
    EXPECT_EQ(list_dir(dir.path()).size() + list_dir(dir / "d.d").size(), 3u)
        << "only the input, the directory and the archive";
    expect_sound_archive(dir, c.written);
  }
}

TEST(PkzipTest, ReplacesAnExistingArchiveWithExactlyTheNamedFiles) {
  TempDir dir;
  write_file(dir / "old.txt", std::string(100000, 'o'));
  // The first run names the archive without its extension and the second with it; both must reach
  // the same OUT.ZIP. Since old.txt is in the first archive only, the entry list below would show
  // it if the second run added to the archive instead of replacing it.
  ASSERT_EQ(pkzip(dir, {"OUT", "old.txt"}).exit_code, 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
  write_file(dir / "a.txt", "first\n");
  write_file(dir / "sub/b.txt", "second\n");

  const ProcessResult run = pkzip(dir, {"OUT.ZIP", "a.txt", "sub/b.txt"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_sound_archive(dir, "OUT.ZIP");
  EXPECT_EQ(entry_names(dir, "OUT.ZIP"), "a.txt\nsub/b.txt\n");
  EXPECT_EQ(run_in(dir, {"unzip", "-p", "OUT.ZIP", "sub/b.txt"}).out,
            "second\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"OUT.ZIP", "a.txt", "old.txt", "sub"}));
}

// Run from w/ beside up.txt; every entry must extract inside the directory
// unzip is run in.
TEST(PkzipTest, EntryNamesStayInsideAndEachFileIsStoredOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* entries;  // as unzip -Z1 lists them
    const char* first;    // the first entry's contents
  };
  // Empty, "." and ".." parts are dropped from the entry name, not resolved: "a/../b" reads the
  // file b but is stored as a/b. A backslash separates parts as a slash does. Repeats are
  // recognised by the file and not by its spelling, so "b", "./b" and ".//./b" make one entry, at
  // the place of the first.
  const Case cases[] = {
      {"parent directory", {"../up.txt"}, "up.txt\n", "from above\n"},
      {"dot-dot inside", {"a/../b"}, "a/b\n", "bee\n"},
      {"dot-dot between backslashes",
       {"..\\up.txt"},
       "up.txt\n",
       "backslashed\n"},
      {"empty and dot parts", {"./a//x"}, "a/x\n", "ex\n"},
      {"parent directory, then inside it", {"../w/b"}, "w/b\n", "bee\n"},
      {"same name twice", {"b", "b"}, "b\n", "bee\n"},
      {"same file under three spellings",
       {"b", "./b", ".//./b"},
       "b\n",
       "bee\n"},
      {"different files, each once",
       {"b", "../up.txt", "b"},
       "b\nup.txt\n",
       "bee\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "w").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir / "w/a").c_str(), 0777), 0);
    write_file(dir / "up.txt", "from above\n");
    write_file(dir / "w/b", "bee\n");
    write_file(dir / "w/a/x", "ex\n");
    // To the file system a backslash is an ordinary character, so this is one file inside w, not
    // up.txt one level higher. The different contents tell which of the two was read.
    write_file(dir / "w/..\\up.txt", "backslashed\n");

    std::vector<std::string> argv = {bin("pkzip"), "OUT"};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    // Calls run_process directly because pkzip must start in w, while the helper would start it in
    // the top directory.
    const ProcessResult run = run_process({argv, dir / "w", {}, {}, ""});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ProcessResult listed =
        run_process({{"unzip", "-Z1", "OUT.ZIP"}, dir / "w", {}, {}, ""});
    EXPECT_EQ(listed.out, c.entries);
    // Takes the name from the listing, so the contents are fetched under the name the archive
    // really holds.
    const std::string first = listed.out.substr(0, listed.out.find('\n'));
    EXPECT_EQ(run_in(dir, {"unzip", "-p", "w/OUT.ZIP", first}).out, c.first);
    expect_sound_archive(dir, "w/OUT.ZIP");
  }
}

TEST(PkzipTest, AbsoluteNameLosesItsLeadingSlash) {
  TempDir dir;
  write_file(dir / "in.txt", "data");
  const ProcessResult run = pkzip(dir, {"OUT", dir / "in.txt"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Dropping the first character turns a path such as /tmp/d/in.txt into tmp/d/in.txt, the form an
  // entry must have to extract below the current directory.
  const std::string entry = (dir / "in.txt").substr(1);
  EXPECT_EQ(entry_names(dir, "OUT.ZIP"), entry + "\n");
  EXPECT_EQ(run_in(dir, {"unzip", "-p", "OUT.ZIP", entry}).out, "data");
}

// Dropping ".." can bring two different files to one entry name. That is refused, unlike the same
// file given twice, because one of them would be lost on extraction. The message names the later
// file first, then the entry name and the file that took it.
TEST(PkzipTest, TwoFilesForOneEntryNameAreAnError) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "w").c_str(), 0777), 0);
  write_file(dir / "up.txt", "from above\n");
  write_file(dir / "w/up.txt", "from here\n");
  // Plain text instead of a real archive: pkzip could not produce these bytes, so finding them
  // afterwards proves the file was left alone.
  write_file(dir / "w/OUT.ZIP", "older archive");

  const ProcessResult run = run_process(
      {{bin("pkzip"), "OUT", "../up.txt", "up.txt"}, dir / "w", {}, {}, ""});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "pkzip: up.txt: stored as up.txt already, from ../up.txt\n");
  EXPECT_EQ(list_dir(dir / "w"),
            (std::vector<std::string>{"OUT.ZIP", "up.txt"}));
  EXPECT_EQ(read_file(dir / "w/OUT.ZIP"), "older archive");
}

TEST(PkzipTest, UsageErrorWithoutArchiveOrFiles) {
  // No arguments at all, an archive without files, and an empty archive name, which must not turn
  // into a file called ".ZIP".
  const std::vector<std::vector<std::string>> cases = {{}, {"OUT"}, {"", "in"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir dir;
    write_file(dir / "in", "data");
    const ProcessResult run = pkzip(dir, args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "usage: pkzip ARCHIVE FILE...\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in"});
  }
}

// The syncs a run of pkzip makes, as strace sees them: one line per call.
// Empty `why_not` when strace can trace here.
std::vector<std::string> syncs_of(const TempDir& dir, std::vector<std::pair<std::string, std::string>> env,
                                  std::string& why_not) {
  // Traces a trivial command first, so that a system without strace or one that forbids tracing
  // leads to a skip and not to a failure blamed on pkzip.
  const ProcessResult probe = run_in(dir, {"strace", "-qq", "-o", "/dev/null", "true"});
  if (probe.exit_code != 0) {
    why_not = "strace cannot trace here: " + probe.err;
    return {};
  }
  // LeakSanitizer cannot work under a tracer; the sanitizer build's pkzip
  // is traced without it.
  env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
  // The filter lets only the sync family through and -qq keeps exit notes out, so the number of
  // lines in the trace is the number of syncs. The trace is written into the test directory and
  // shows up in its listing.
  ProcessSpec request{{"strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,syncfs,sync,sync_file_range",
                       "-o", dir / "trace", bin("pkzip"), "FF0203T1", "FF0203T1.IN"},
                      dir.path(), std::move(env), {"PKZIP_WORK_ARCHIVE"}, ""};
  const ProcessResult run = run_process(request);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> calls;
  const std::string trace = read_file(dir / "trace");
  for (std::size_t at = 0; at < trace.size();) {
    // If the last line has no newline, end is npos: substr then takes the rest and the loop ends
    // at the trace's size.
    const std::size_t end = trace.find('\n', at);
    calls.push_back(trace.substr(at, end - at));
    at = end == std::string::npos ? trace.size() : end + 1;
  }
  return calls;
}

// An archive is synced, and its directory after the rename, unless the
// program that started pkzip says that it is a work file of its own: only
// PKZIP_WORK_ARCHIVE=1 does. The archive is the same in either case.
TEST(PkzipTest, SyncsTheArchiveAndItsDirectoryUnlessItIsAWorkFile) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t syncs;
  };
  // Two syncs are one for the archive and one for its directory. Empty, "0" and "yes" must count
  // as unset, so a mistaken value costs time but not durability.
  const Case cases[] = {
      {"unset", {}, 2},
      {"1", {{"PKZIP_WORK_ARCHIVE", "1"}}, 0},
      {"empty", {{"PKZIP_WORK_ARCHIVE", ""}}, 2},
      {"0", {{"PKZIP_WORK_ARCHIVE", "0"}}, 2},
      {"yes", {{"PKZIP_WORK_ARCHIVE", "yes"}}, 2},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "FF0203T1.IN", "SP Q0XYZ @ ALL\r\nSB test\r\n\r\nhello\r\n/EX\r\n");
    // The time is stored in the archive, so it has to be equal in all cases for the archives to be
    // equal byte for byte.
    set_mtime(dir / "FF0203T1.IN", 740000001);
    std::string why_not;
    const std::vector<std::string> syncs = syncs_of(dir, c.env, why_not);
    // The skip has to be here in the test body, since GTEST_SKIP returns from the function it
    // stands in.
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    EXPECT_EQ(syncs.size(), c.syncs) << testing::PrintToString(syncs);
    expect_sound_archive(dir, "FF0203T1.ZIP");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"FF0203T1.IN", "FF0203T1.ZIP", "trace"}));
    const std::string archive = read_file(dir / "FF0203T1.ZIP");
    // The first case supplies the reference that the later ones are compared with. The comparison
    // goes through EXPECT_TRUE so that a failure does not print two binary archives.
    if (first.empty()) first = archive;
    EXPECT_TRUE(archive == first) << "the archive differs";
  }
}

// The first file goes in before the bad one, so a partial archive existed.
TEST(PkzipTest, UnreadableFileLeavesNoArchiveAndKeepsTheOldOne) {
  struct Case {
    const char* what;
    bool make_directory;
    int error;
  };
  // On Linux a directory can be opened for reading and gives EISDIR only when read, so the two
  // cases cover errors from different calls.
  const Case cases[] = {{"missing file", false, ENOENT},
                        {"directory", true, EISDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "good.txt", std::string(200000, 'g'));
    write_file(dir / "OUT.ZIP", "older archive");
    if (c.make_directory) {
      ASSERT_EQ(mkdir((dir / "BAD.IN").c_str(), 0777), 0);
    }

    const ProcessResult run = pkzip(dir, {"OUT", "good.txt", "BAD.IN"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::string("pkzip: BAD.IN: ") + std::strerror(c.error) + "\n");
    std::vector<std::string> expected = {"OUT.ZIP", "good.txt"};
    // The expected names are in byte order, capitals before small letters, so BAD.IN belongs at
    // the front.
    if (c.make_directory) expected.insert(expected.begin(), "BAD.IN");
    EXPECT_EQ(list_dir(dir.path()), expected);
    EXPECT_EQ(read_file(dir / "OUT.ZIP"), "older archive");
  }
}

// Root writes anywhere, so there the program runs as nobody.
std::vector<std::string> as_unprivileged_user() {
  if (geteuid() != 0) return {};
  // A prefix for the command line, empty when the test is not root. setpriv replaces itself with
  // the command, so the exit code and messages are still pkzip's own.
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

TEST(PkzipTest, ArchiveThatCannotBeWrittenFailsCleanly) {
  struct Case {
    const char* what;
    const char* archive;
    const char* written;
    int error;
    bool unprivileged;
  };
  // All three obstacles are set up for each case, which lets one listing serve them all. Only the
  // read-only directory depends on permissions and needs an unprivileged user.
  const Case cases[] = {
      {"read-only directory", "ro/OUT", "ro/OUT.ZIP", EACCES, true},
      {"missing directory", "missing/OUT", "missing/OUT.ZIP", ENOENT, false},
      {"archive name taken by a directory", "OUT.ZIP", "OUT.ZIP", EISDIR,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The unprivileged user must be able to enter the directory and read in.txt; otherwise pkzip
    // would fail on its input and not on the archive.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    write_file(dir / "in.txt", "data");
    ASSERT_EQ(chmod((dir / "in.txt").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "ro").c_str(), 0555), 0);
    // mkdir's mode is cut by the umask; chmod makes it exact.
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0555), 0);
    ASSERT_EQ(mkdir((dir / "OUT.ZIP").c_str(), 0777), 0);

    std::vector<std::string> argv;
    if (c.unprivileged) argv = as_unprivileged_user();
    argv.insert(argv.end(), {bin("pkzip"), c.archive, "in.txt"});
    const ProcessResult run = run_process({argv, dir.path(), {}, {}, ""});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err, std::string("pkzip: ") + c.written + ": " +
                           std::strerror(c.error) + "\n");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"OUT.ZIP", "in.txt", "ro"}));
    // A temporary file left in either directory would show up here.
    EXPECT_TRUE(list_dir(dir / "ro").empty());
    EXPECT_TRUE(list_dir(dir / "OUT.ZIP").empty());
  }
}

// Text-like bytes that deflate must really work on: words picked by an LCG.
void write_large_file(const std::string& path, std::size_t size) {
  static const char* const words[] = {"PACSAT ",    "upload ",  "Q0XYZ ",
                                      "73\r\n",     "message ", "body ",
                                      "satellite ", "de "};
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  // A fixed start gives the same bytes in every run.
  std::uint32_t state = 12345;
  std::size_t written = 0;
  while (written < size) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      state = state * 1664525u + 1013904223u;
      // The top three bits give an index from 0 to 7, one for each of the eight words. The high
      // bits are used because the low bits of a generator modulo 2^32 repeat after a few steps.
      chunk += words[state >> 29];
    }
    // The inner loop runs past 1 MiB by part of a word. The cut brings the chunk down to what is
    // still missing, so the file ends at exactly the requested size.
    chunk.resize(std::min(chunk.size(), size - written));
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    written += chunk.size();
  }
  ASSERT_TRUE(out.good()) << path;
}

TEST(PkzipTest, LargeFileIsStreamedInBoundedMemory) {
  TempDir dir;
  write_file(dir / "small.txt", std::string(1000, 's'));
  // The run on 1000 bytes measures what pkzip needs regardless of input size, in this same build.
  const ProcessResult small = pkzip(dir, {"SMALL", "small.txt"});
  ASSERT_EQ(small.exit_code, 0) << small.err;

  write_large_file(dir / "big.dat", 100u << 20);
  const ProcessResult big = pkzip(dir, {"BIG", "big.dat"});
  ASSERT_EQ(big.exit_code, 0) << big.err;
  // Allows 4 MB more than the small run. Holding the 100 MB input in memory would add about 102400
  // KB.
  EXPECT_LT(big.max_rss_kb, small.max_rss_kb + 4096)
      << "small run: " << small.max_rss_kb << " KB";

  // cksum prints a checksum and a byte count, and no name when it reads standard input, so the two
  // outputs compare directly. The pipe keeps the 100 MB out of the test's own memory.
  const ProcessResult packed =
      run_in(dir, {"sh", "-c", "unzip -p BIG.ZIP big.dat | cksum"});
  const ProcessResult original = run_in(dir, {"sh", "-c", "cksum < big.dat"});
  EXPECT_EQ(packed.out, original.out);
  // Without this check two empty outputs would compare equal. 100 << 20 is 104857600.
  EXPECT_TRUE(original.out.ends_with(" 104857600\n")) << original.out;
  const std::string info = run_in(dir, {"zipinfo", "-v", "BIG.ZIP"}).out;
  EXPECT_EQ(zipinfo_field(info, "minimum software version required to extract"),
            "2.0");
  struct stat st;
  ASSERT_EQ(stat((dir / "BIG.ZIP").c_str(), &st), 0);
  EXPECT_LT(st.st_size, (100 << 20) / 4) << "deflated, not stored";
}

// Bytes deflate cannot shrink, so packing them keeps pkzip busy writing.
void write_incompressible_file(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> chunk((1u << 20) / sizeof(std::uint64_t));
  // The start must not be zero, because shifts and xors turn zero into zero. From any other value
  // the three steps never reach it.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t written = 0; written < size;) {
    for (std::uint64_t& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last chunk may be larger than what is left, so it is cut to the remaining bytes.
    const std::size_t n =
        std::min(chunk.size() * sizeof chunk[0], size - written);
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(n));
    written += n;
  }
  ASSERT_TRUE(out.good()) << path;
}

// A pkzip started in `cwd` without waiting for it, its standard error to
// `err_path`, the ending signals at their defaults whatever the test has.
// It is killed and reaped when the test lets go of it still running.
class RunningPkzip {
 public:
  RunningPkzip(const std::string& cwd, const std::string& err_path,
               std::vector<std::string> args) {
    args.insert(args.begin(), bin("pkzip"));
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so the program name has to be inserted before and
    // args must stay unchanged until the spawn has returned.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added. With the directory change last, a relative
    // err_path is still taken from the test's own directory.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // A signal that is ignored or blocked stays so across exec. A test started under nohup would
    // otherwise pass on an ignored SIGHUP, and the result would depend on how the tests were
    // launched.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two signal sets above are stored but not applied.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn returns an error number and leaves pid_ unspecified on failure. Setting it to -1
    // makes started() false and the destructor do nothing.
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningPkzip() {
    // The guard is vital: kill with a pid of -1 signals every process the user may signal, and 0
    // the test's own process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Two owners of one pid would kill it twice, the second time perhaps hitting an unrelated
  // process that was given the same number.
  RunningPkzip(const RunningPkzip&) = delete;
  RunningPkzip& operator=(const RunningPkzip&) = delete;

  bool started() const { return pid_ > 0; }
  // Call it only after started() has returned true and before wait_for_end has returned a status,
  // since pid_ is -1 at other times.
  void signal(int sig) const { kill(pid_, sig); }

  // The wait status once it has ended by itself within `limit`; -1 when it
  // had not and was killed.
  int wait_for_end(std::chrono::seconds limit) {
    // The steady clock keeps the limit right if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns 0 while the child runs, so the loop polls every 5 ms. On a timeout pid_
      // stays set and the destructor does the killing.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process, so it is forgotten at once.
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// The size of the first file in `dir` whose name starts with `prefix`, or -1.
long long size_of_first(const std::string& dir, const std::string& prefix) {
  for (const std::string& name : list_dir(dir)) {
    struct stat st;
    // A file may vanish between the listing and stat, as a temporary one does when it is renamed
    // or removed; the search then goes on to the next name.
    if (name.starts_with(prefix) && stat((dir + "/" + name).c_str(), &st) == 0)
      return st.st_size;
  }
  return -1;
}

TEST(PkzipTest, EndingSignalRemovesTheTemporaryArchive) {
  TempDir dir;
  // The error log has its own directory, so that the listing of the first one shows only what
  // pkzip left there.
  TempDir logs;
  // Written once for all three signals, as pkzip only reads it.
  write_incompressible_file(dir / "big.dat", 200u << 20);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    RunningPkzip pkzip(dir.path(), logs / "err", {"OUT", "big.dat"});
    ASSERT_TRUE(pkzip.started());

    // Signalled once deflated bytes have reached the temporary file, which
    // is long before 200 MB of them are done.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The dot at the end of the prefix matches the temporary names but not the finished OUT.ZIP.
    // Both -1, no such file, and 0, nothing written yet, keep the loop waiting.
    while (size_of_first(dir.path(), "OUT.ZIP.") <= 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop also ends at its deadline, so the size is checked again. When an ASSERT leaves the
    // test here, the destructor ends the child.
    ASSERT_GT(size_of_first(dir.path(), "OUT.ZIP."), 0)
        << "no temporary archive seen";
    pkzip.signal(sig);

    const int status = pkzip.wait_for_end(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "pkzip did not end after the signal";
    // pkzip has to catch the signal, clean up and exit by itself; the default action would end it
    // with the temporary file still there.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // The shell's convention for a signalled command: 143 for SIGTERM, 130 for SIGINT and 129 for
    // SIGHUP.
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(read_file(logs / "err"), "");
    // Neither the temporary file nor a partial OUT.ZIP may remain, which also gives the next
    // signal a clean start.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"big.dat"});
  }
}

}  // namespace
}  // namespace tovrank::test
