/*
 * Runs PosixPlatform against real files, processes, locks and clocks, to check that MS-DOS paths
 * and habits work on a case-sensitive host. The fixture builds a scratch directory and a known
 * environment, and each test lays out files there, sets the variables and working directory it
 * needs, and only then constructs the platform. Results are checked from outside the platform too,
 * by reading files, listing directories and asking for the working directory. Since environment,
 * working directory and umask belong to the whole process, TearDown has to put them back before
 * the next test.
 */
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "platform/dos_path.h"
#include "platform/text_stream.h"

namespace tovrank {
namespace {

// Returns a copy, because the pointer from getenv may not survive a later setenv or unsetenv. An
// unset variable gives nullopt and a variable set to nothing gives "", so that TearDown can
// restore either state.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The host's own answer, independent of what the platform believes. getcwd resolves symbolic
// links, so tests that compare this with at() need a temporary directory whose own path has none.
// A failure gives "".
std::string cwd() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// A fresh directory per test, removed when the test passed and kept (its
// path printed) when it failed. The environment the platform reads, the
// working directory and the umask are put back afterwards.
class PosixPlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Otherwise the pattern would begin at the host root.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tovrank-platform-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
    // pattern holds the real name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    start_cwd_ = cwd();
    // With a fixed mask the mode of a created file can be predicted, whatever mask the test run
    // was started with.
    saved_umask_ = ::umask(022);
    // Drive mappings set by whoever runs the tests would change how paths resolve, so all 26
    // variables are cleared, and each test sets the ones it needs.
    for (int drive = 1; drive <= 26; ++drive) save_and_unset(drive_variable(drive));
    // Called for the saving. PATH is set again below to a short known list, so programs from the
    // caller's PATH cannot be found by chance.
    save_and_unset("PATH");
    save_and_unset("TZ");
    ::setenv("PATH", "/usr/bin:/bin", 1);
  }

  void TearDown() override {
    // This file lies outside dir_, so removing the tree would miss it. It goes even when the test
    // failed and the directory is kept.
    if (!beside_exe_.empty()) ::unlink(beside_exe_.c_str());
    // Leaves the scratch directory before it is deleted, so that the next test does not start in a
    // directory that is gone.
    EXPECT_EQ(::chdir(start_cwd_.c_str()), 0);
    ::umask(saved_umask_);
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::tzset();
    // The walk visits contents before their directory (FTW_DEPTH), because remove() needs a
    // directory to be empty, and it does not follow symbolic links (FTW_PHYS), so nothing outside
    // the tree is deleted.
    if (HasFailure()) {
      std::cerr << "test directory kept: " << dir_ << "\n";
    } else {
      ::nftw(
          dir_.c_str(),
          [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }

  // Records the old value before clearing it. Saving a name twice would record the cleared state
  // as well, and TearDown, which replays the list in order, would end with the variable unset.
  void save_and_unset(const std::string& name) {
    saved_env_.emplace_back(name, get_env(name.c_str()));
    ::unsetenv(name.c_str());
  }

  std::string at(const std::string& relative) const { return dir_ + "/" + relative; }

  // Creates each leading part in turn: "c/Sat/Out" makes c, then c/Sat, then c/Sat/Out. The result
  // of mkdir is ignored because parts often exist already, as when two files share a directory.
  void make_dir(const std::string& relative) {
    std::string path;
    std::istringstream parts(relative);
    for (std::string part; std::getline(parts, part, '/');) {
      path += (path.empty() ? "" : "/") + part;
      ::mkdir(at(path).c_str(), 0777);
    }
  }

  // Makes the parent directories first. The stream is a temporary that closes at the end of its
  // statement, so the bytes are written before chmod, which then sets the exact mode, unaffected
  // by the umask.
  void make_file(const std::string& relative, const std::string& bytes, mode_t mode = 0644) {
    const std::size_t cut = relative.rfind('/');
    if (cut != std::string::npos) make_dir(relative.substr(0, cut));
    std::ofstream(at(relative), std::ios::binary) << bytes;
    ::chmod(at(relative).c_str(), mode);
  }

  // A file that cannot be opened also reads as "", so a test expecting "" shows no more than that
  // there are no bytes.
  std::string read(const std::string& relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Gives the names as spelled on disk, which shows what case a file was really created with. They
  // are sorted because readdir promises no order. A directory that cannot be opened gives an empty
  // list, and "" lists dir_ itself.
  std::vector<std::string> names_in(const std::string& relative) const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(at(relative).c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A host path in MS-DOS spelling.
  static std::string dos(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  std::string dir_;
  std::string start_cwd_;
  // A script some tests place next to the test executable. Left empty by the others, and then
  // TearDown has nothing to unlink.
  std::string beside_exe_;
  mode_t saved_umask_ = 0;
  // Old values in the order they were saved. A nullopt means the variable was not set and must be
  // unset again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(PosixPlatformTest, DriveLettersMapToHostDirectories) {
  make_dir("c/Sat/Out");
  make_dir("d/Q");
  make_dir("c/work");
  ::setenv("TOVRANK_DRIVE_C", at("c").c_str(), 1);
  ::setenv("TOVRANK_DRIVE_D", at("d").c_str(), 1);
  // The process's directory is also the current directory of drive C, so C:..\sat and x.in both
  // start from c/work.
  ASSERT_EQ(::chdir(at("c/work").c_str()), 0);
  PosixPlatform os;

  // Existing parts take the host's spelling and absent ones keep the caller's: in C:\SAT\OUT\X.IN
  // the directories become Sat/Out, while X.IN, which does not exist, stays as written.
  const struct {
    std::string path;
    std::string host;
  } cases[] = {
      {"C:\\SAT\\OUT\\X.IN", at("c/Sat/Out/X.IN")},
      {"c:/sat/out", at("c/Sat/Out")},
      {"C:\\", at("c")},
      {"d:\\q", at("d/Q")},
      {"D:", at("d")},
      {"C:..\\sat", at("c/work/../Sat")},
      {"x.in", at("c/work/x.in")},
      {dos(at("C/SAT")), at("c/Sat")},  // a host path without drive letter
      {"E:\\x", "E:\\x"},               // no drive E: left as written
  };
  for (const auto& c : cases) EXPECT_EQ(os.absolute_path(c.path), c.host) << c.path;

  // This mode may create files, so an unmapped drive has to fail here. Otherwise a host file
  // literally named E:\x could appear in the working directory.
  EXPECT_EQ(os.open_raw("E:\\x", RawMode::UpdateOrCreate), nullptr);
  EXPECT_EQ(os.last_error(), std::strerror(ENOENT));
}

TEST_F(PosixPlatformTest, DriveCIsTheHostRootByDefault) {
  make_file("data.txt", "x");
  PosixPlatform os;
  EXPECT_EQ(os.absolute_path("C:\\"), "/");
  EXPECT_EQ(os.absolute_path("C:" + dos(at("DATA.TXT"))), at("data.txt"));
  std::string dir;
  // Drives are numbered from 1 for A, so 4 is D. Without a variable of its own D does not exist,
  // unlike C, which falls back to the host root.
  EXPECT_EQ(os.current_dir(4, dir), -1);
  EXPECT_EQ(os.last_error(), std::strerror(ENODEV));
}

TEST_F(PosixPlatformTest, NamesAreMatchedAsOnDos) {
  make_file("d/NAME", "upper");
  make_file("d/Name", "mixed");
  make_file("d/name", "lower");
  make_file("d/OTHER", "other");
  make_file("d/Sub/Deep", "deep");
  // For nAmE no entry is exact, and NAME sorts before Name and name because 'A' (65) is below 'a'
  // (97). A "." part is dropped but ".." is kept, since folding Sub/.. away would name another
  // directory if Sub were a symbolic link.
  const struct {
    std::string path;
    std::string host;
  } cases[] = {
      {"d/name", "d/name"},  // exact wins
      {"d/Name", "d/Name"},
      {"d/nAmE", "d/NAME"},  // first in byte order
      {"D\\other", "d/OTHER"},
      {"D/SUB/deep", "d/Sub/Deep"},
      {"d/other.", "d/OTHER"},  // trailing dot
      {"d.\\sub.\\DEEP", "d/Sub/Deep"},
      {"d/missing/sub", "d/missing/sub"},  // kept from the first miss on
      {"d/nosuch", "d/nosuch"},
      {"d/./Sub/../name", "d/Sub/../name"},
  };
  PosixPlatform os;
  for (const auto& c : cases) EXPECT_EQ(os.absolute_path(at(c.path)), at(c.host)) << c.path;

  // Opening has to resolve names as absolute_path does. The five bytes "upper" show that NAME was
  // opened and not one of its two neighbours.
  auto file = os.open_raw(at("D/NAME."), RawMode::Read);
  ASSERT_NE(file, nullptr);
  // Zero-filled and longer than the contents, so the text is terminated for the string comparison.
  char buffer[16] = {};
  EXPECT_EQ(file->read(buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "upper");
}

// A host directory whose name ends in "." (no MS-DOS name can) is still
// reached through the texts the layer hands out: its current directory and
// an absolute path resolved in it.
TEST_F(PosixPlatformTest, HostPathsWithATrailingDotComeBackUnchanged) {
  make_file("st./IN/Q9ABC.IN", "message");
  make_dir("st./OUT");
  ASSERT_EQ(::chdir(at("st.").c_str()), 0);
  PosixPlatform os;

  std::string start;
  ASSERT_EQ(os.current_dir(3, start), 0);
  EXPECT_EQ(start, at("st."));
  const std::string message = os.absolute_path("IN\\Q9ABC.IN");
  EXPECT_EQ(message, at("st./IN/Q9ABC.IN"));
  auto file = os.open_raw(message, RawMode::Read);
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(file->read(buffer, sizeof buffer), 7);
  // Moves away first, so that the return through the saved text has to do real work.
  EXPECT_EQ(os.change_dir("OUT"), 0);
  EXPECT_EQ(os.change_dir(start), 0);
  EXPECT_EQ(cwd(), at("st."));
  // A name written with a dot it does not have still names the file, and
  // an upper-cased out_dir still finds the directory.
  EXPECT_EQ(os.absolute_path(message + "."), at("st./IN/Q9ABC.IN"));
  // The whole path is upper-cased, temporary directory included, so the lookup has to match names
  // from the root downward and not just the last one.
  std::string out_dir = at("st./OUT");
  for (char& c : out_dir) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  EXPECT_EQ(os.absolute_path(out_dir), at("st./OUT"));
}

TEST_F(PosixPlatformTest, HostPathsWithABackslashComeBackUnchanged) {
  make_file("a\\b/IN/Q9ABC.IN", "message");
  // A decoy: if the backslash in the host name a\b were taken as a separator, the paths below
  // would lead here.
  make_dir("a/b");
  ASSERT_EQ(::chdir(at("a\\b").c_str()), 0);
  PosixPlatform os;

  std::string start;
  ASSERT_EQ(os.current_dir(3, start), 0);
  const std::string message = os.absolute_path("IN\\Q9ABC.IN");
  EXPECT_EQ(message, at("a\\b/IN/Q9ABC.IN"));
  EXPECT_NE(os.open_raw(message, RawMode::Read), nullptr);
  // Steps into the decoy, so the next call cannot pass by simply staying where it is.
  EXPECT_EQ(os.change_dir(at("a/b")), 0);
  EXPECT_EQ(os.change_dir(start), 0);
  EXPECT_EQ(cwd(), at("a\\b"));
}

TEST_F(PosixPlatformTest, CreatedFileGetsItsNameAsWritten) {
  make_dir("Out");
  make_file("TOVRANK.DAT", "13\r\n1\r\n");
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  PosixPlatform os;

  EXPECT_NE(os.open_raw("OUT\\FF1301T1.OUT", RawMode::Replace), nullptr);
  EXPECT_NE(os.open_raw("out\\ff1301t1.out", RawMode::Replace), nullptr);  // the same file
  // A new name loses its trailing dot as well, so the entry on disk is New.
  EXPECT_NE(os.open_raw("out\\New.", RawMode::UpdateOrCreate), nullptr);
  // Three opens leave two entries, because the lower-case spelling found the file the first open
  // had made.
  EXPECT_EQ(names_in("Out"), (std::vector<std::string>{"FF1301T1.OUT", "New"}));

  // UpdateOrCreate must find the existing upper-case file and keep its bytes. A second entry or
  // emptied contents would mean the stored data was lost to the run.
  EXPECT_NE(os.open_raw("tovrank.dat", RawMode::UpdateOrCreate), nullptr);
  EXPECT_EQ(names_in(""), (std::vector<std::string>{"Out", "TOVRANK.DAT"}));
  EXPECT_EQ(read("TOVRANK.DAT"), "13\r\n1\r\n");
}

TEST_F(PosixPlatformTest, OpenModes) {
  make_file("keep", "contents");
  make_dir("folder");
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  PosixPlatform os;

  EXPECT_EQ(os.open_raw("missing", RawMode::Read), nullptr);
  EXPECT_EQ(os.last_error(), std::strerror(ENOENT));
  EXPECT_EQ(os.open_raw("missing", RawMode::Update), nullptr);
  // A POSIX open for reading succeeds on a directory, so the platform has to refuse it itself and
  // report EISDIR.
  EXPECT_EQ(os.open_raw("folder", RawMode::Read), nullptr);
  EXPECT_EQ(os.last_error(), std::strerror(EISDIR));
  EXPECT_EQ(os.open_raw("", RawMode::Read), nullptr);

  // Both update modes leave the eight letters in place, while Replace further down empties the
  // file.
  EXPECT_NE(os.open_raw("keep", RawMode::Update), nullptr);
  EXPECT_NE(os.open_raw("keep", RawMode::UpdateOrCreate), nullptr);
  EXPECT_EQ(read("keep"), "contents");
  EXPECT_NE(os.open_raw("created", RawMode::UpdateOrCreate), nullptr);
  struct stat st;
  ASSERT_EQ(::stat(at("created").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask
  EXPECT_NE(os.open_raw("keep", RawMode::Replace), nullptr);
  EXPECT_EQ(read("keep"), "");

  auto reader = os.open_raw("created", RawMode::Read);
  // The mode binds the handle: a write to a file opened for reading fails with -1 instead of
  // reporting zero bytes written.
  EXPECT_EQ(reader->write("x", 1), -1);
  EXPECT_EQ(os.last_error(), std::strerror(EBADF));
}

TEST_F(PosixPlatformTest, RawFileReadWriteSeekClose) {
  PosixPlatform os;
  auto file = os.open_raw(at("raw"), RawMode::Replace);
  ASSERT_NE(file, nullptr);
  // Raw access gives 0x1a no meaning as an end mark and leaves line ends alone, so 20000 of these
  // bytes must come back unchanged.
  const std::string bytes(20000, '\x1a');
  EXPECT_EQ(file->write(bytes.data(), bytes.size()), 20000);
  EXPECT_EQ(file->write("\r\n", 2), 2);
  EXPECT_EQ(file->sync(), 0);
  // The file is 20002 bytes long, so two before the end is offset 20000. The read that follows
  // asks for four bytes and gets the two that remain, then 0 at the end.
  EXPECT_EQ(file->seek(-2, Whence::End), 20000);
  char buffer[4] = {};
  EXPECT_EQ(file->read(buffer, sizeof buffer), 2);
  EXPECT_EQ(file->read(buffer, sizeof buffer), 0);
  // An offset before the start is refused. The next two calls go to 3 and then two further, to 5.
  EXPECT_EQ(file->seek(-1, Whence::Start), -1);
  EXPECT_EQ(file->seek(3, Whence::Start), 3);
  EXPECT_EQ(file->seek(2, Whence::Current), 5);
  EXPECT_EQ(file->close(), 0);
  // Closing again is harmless and also returns 0.
  EXPECT_EQ(file->close(), 0);
  EXPECT_EQ(read("raw"), bytes + "\r\n");
}

TEST_F(PosixPlatformTest, TextStreamOverARealFile) {
  make_file("TOVRANK.CFG",
            "Q0XYZ-1 ; callsign\r\nFF\r\n\x1a"
            "garbage");
  PosixPlatform os;
  auto stream = os.open_text(at("tovrank.cfg"), TextMode::Read);
  ASSERT_NE(stream, nullptr);
  std::string line;
  ASSERT_TRUE(stream->read_line(line, 80));
  // The CR LF pair arrives as a single newline.
  EXPECT_EQ(line, "Q0XYZ-1 ; callsign\n");
  ASSERT_TRUE(stream->read_line(line, 80));
  // The 0x1a byte ends the text, so "garbage" is not delivered as a line.
  EXPECT_FALSE(stream->read_line(line, 80));
  EXPECT_TRUE(stream->eof());
  ASSERT_EQ(stream->seek(0, Whence::End), 0);
  // Offsets count bytes on disk, CRs and everything from the end mark on included: 20 for the
  // first line, 4 for the second, 1 for the mark and 7 for "garbage" make 32.
  EXPECT_EQ(stream->tell(), 32);
  EXPECT_EQ(stream->close(), 0);
}

TEST_F(PosixPlatformTest, RemoveAndRename) {
  make_file("Out/A.tmp", "new");
  make_file("Out/FF1301T1.OUT", "old");
  make_file("Out/gone", "");
  make_file("Out/B.tmp", "b");
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  PosixPlatform os;

  // The source is found in another case and the existing target is replaced, as POSIX rename does.
  EXPECT_EQ(os.rename_file("OUT\\a.TMP", "out\\FF1301T1.OUT"), 0);
  EXPECT_EQ(read("Out/FF1301T1.OUT"), "new");
  // No entry matches this target, so the new name is stored exactly as written.
  EXPECT_EQ(os.rename_file("out/b.tmp", "OUT/Written.Out"), 0);
  EXPECT_EQ(os.rename_file("out/none", "out/x"), -1);
  EXPECT_EQ(os.last_error(), std::strerror(ENOENT));

  EXPECT_EQ(os.remove_file("OUT\\GONE"), 0);
  // The second removal must fail: the name has gone from the disk and may not live on in what the
  // platform remembers.
  EXPECT_EQ(os.remove_file("OUT\\GONE"), -1);
  EXPECT_EQ(os.last_error(), std::strerror(ENOENT));
  EXPECT_EQ(names_in("Out"), (std::vector<std::string>{"FF1301T1.OUT", "Written.Out"}));
}

// A directory is read once per run: what the run itself makes, renames and
// removes is kept in step with it; a name someone else makes later is found
// as written or in upper case, and in other case forms only once the
// directory is listed again.
TEST_F(PosixPlatformTest, ADirectoryIsReadOnceAndKeptInStepWithTheRun) {
  make_file("Out/Old.txt", "old");
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  PosixPlatform os;

  EXPECT_EQ(os.absolute_path("OUT\\OLD.TXT"), dir_ + "/Out/Old.txt");
  auto made = os.open_raw("OUT\\Made.Tmp", RawMode::CreateExclusive);
  ASSERT_NE(made, nullptr);
  // Lets go of the file before it is renamed.
  made.reset();
  EXPECT_EQ(os.absolute_path("out\\MADE.TMP"), dir_ + "/Out/Made.Tmp");
  EXPECT_EQ(os.rename_file("out\\made.tmp", "OUT\\Kept.Out"), 0);
  EXPECT_EQ(os.absolute_path("OUT\\KEPT.OUT"), dir_ + "/Out/Kept.Out");
  // After the rename the old entry must be forgotten. A stale one would still turn MADE.TMP into
  // Made.Tmp.
  EXPECT_EQ(os.absolute_path("OUT\\MADE.TMP"), dir_ + "/Out/MADE.TMP");
  EXPECT_EQ(os.remove_file("OUT\\OLD.TXT"), 0);
  EXPECT_EQ(os.absolute_path("OUT\\old.txt"), dir_ + "/Out/old.txt");

  // These two are made behind the platform's back, so it has no record of them.
  make_file("Out/LATER.TXT", "");
  make_file("Out/Other.Txt", "");
  EXPECT_EQ(os.absolute_path("OUT\\later.txt"), dir_ + "/Out/LATER.TXT");
  // Mixed case is neither the spelling asked for nor its upper-case form, so Other.Txt stays
  // unseen and the name comes back as written until list_dir reads the directory afresh.
  EXPECT_EQ(os.absolute_path("OUT\\other.txt"), dir_ + "/Out/other.txt");
  std::vector<DirFile> files;
  ASSERT_EQ(os.list_dir("OUT", files), 0);
  EXPECT_EQ(os.absolute_path("OUT\\other.txt"), dir_ + "/Out/Other.Txt");
}

// Whether the case forms of a name are asked for one by one (a name of few
// letters) or the directory is read (many letters), the exact name wins,
// then the first in byte order, then the name without its trailing dot.
TEST_F(PosixPlatformTest, CaseFormsAreFoundAlikeByAskingAndByReading) {
  struct Case {
    const char* written;
    std::vector<std::string> there;
    const char* found;
  };
  // With n letters a name has 2^n case forms: 8 for ab.c, but 2048 for the eleven letters of
  // longname.txt. Both routes must agree. Among aB.c, Ab.C and ab.C the capital first letter wins,
  // and Ab. beats AB because the dotless name is tried last.
  const std::vector<Case> cases = {
      {"ab.c", {"aB.c", "Ab.C", "ab.C"}, "Ab.C"},
      {"ab.c", {"ab.c", "AB.C"}, "ab.c"},
      {"x1.y", {"x1.Y"}, "x1.Y"},
      {"ab.", {"AB"}, "AB"},
      {"ab.", {"Ab.", "AB"}, "Ab."},
      {"qq.z", {"qq.zz"}, "qq.z"},
      {"longname.txt", {"LongName.Txt", "longName.txt"}, "LongName.Txt"},
      {"longname.txt", {"LONGNAME.TXT", "longname.TXT"}, "LONGNAME.TXT"},
  };
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  int n = 0;
  for (const Case& c : cases) {
    // A directory and a platform per case, so that no listing or leftover name from an earlier
    // case can decide the result.
    const std::string sub = "D" + std::to_string(n++);
    for (const std::string& name : c.there) make_file(sub + "/" + name, "");
    PosixPlatform os;
    EXPECT_EQ(os.absolute_path(sub + "\\" + c.written), dir_ + "/" + sub + "/" + c.found)
        << c.written;
  }
}

// On MS-DOS a name in another case is the same file, so the finished output
// must replace an older one of that name, not land beside it.
TEST_F(PosixPlatformTest, RenameReplacesATargetNamedInAnotherCase) {
  make_file("Out/FF1301T1.OUT.tmp", "new");
  make_file("Out/ff1301t1.out", "old");
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  PosixPlatform os;

  EXPECT_EQ(os.rename_file("OUT\\FF1301T1.OUT.tmp", "OUT\\FF1301T1.OUT"), 0);
  // The single entry keeps the older file's spelling, because the target was resolved to it before
  // the rename.
  EXPECT_EQ(names_in("Out"), std::vector<std::string>{"ff1301t1.out"});
  EXPECT_EQ(read("Out/ff1301t1.out"), "new");
}

TEST_F(PosixPlatformTest, DrivesKeepTheirOwnCurrentDirectories) {
  make_dir("c/start");
  make_dir("d/Out/Sub");
  make_file("d/file.txt", "");
  ::setenv("TOVRANK_DRIVE_C", at("c").c_str(), 1);
  ::setenv("TOVRANK_DRIVE_D", at("d").c_str(), 1);
  ASSERT_EQ(::chdir(at("c/start").c_str()), 0);
  PosixPlatform os;
  std::string dir;

  // The current drive follows from the process's directory, which lies under the root of drive C.
  EXPECT_EQ(os.current_drive(), 3);
  ASSERT_EQ(os.current_dir(3, dir), 0);
  EXPECT_EQ(dir, at("c/start"));
  ASSERT_EQ(os.current_dir(4, dir), 0);
  EXPECT_EQ(dir, at("d"));  // never set: the root
  // E has no directory and 0 is not a drive number. In particular, 0 does not mean the current
  // drive here.
  EXPECT_EQ(os.current_dir(5, dir), -1);
  EXPECT_EQ(os.current_dir(0, dir), -1);

  // Another drive's directory changes without moving the process.
  EXPECT_EQ(os.change_dir("D:\\OUT"), 0);
  EXPECT_EQ(cwd(), at("c/start"));
  ASSERT_EQ(os.current_dir(4, dir), 0);
  EXPECT_EQ(dir, at("d/Out"));
  EXPECT_EQ(os.change_dir("d:sub"), 0);  // relative to that drive's directory
  ASSERT_EQ(os.current_dir(4, dir), 0);
  EXPECT_EQ(dir, at("d/Out/Sub"));
  // Failed changes must leave drive D where it was, which the switch to D below confirms by
  // landing in d/Out/Sub.
  EXPECT_EQ(os.change_dir("D:\\missing"), -1);
  EXPECT_EQ(os.last_error(), std::strerror(ENOENT));
  EXPECT_EQ(os.change_dir("D:\\file.txt"), -1);
  EXPECT_EQ(os.last_error(), std::strerror(ENOTDIR));
  EXPECT_EQ(os.change_dir("E:\\"), -1);

  os.select_drive(5);  // names no drive
  EXPECT_EQ(os.current_drive(), 3);
  // Selecting a drive moves the process into that drive's remembered directory.
  os.select_drive(4);
  EXPECT_EQ(os.current_drive(), 4);
  EXPECT_EQ(cwd(), at("d/Out/Sub"));
  // Drive C keeps its place although the process has left it, so the switch back at the end
  // returns to c/start.
  ASSERT_EQ(os.current_dir(3, dir), 0);
  EXPECT_EQ(dir, at("c/start"));

  // The current drive's directory is the process's.
  EXPECT_EQ(os.change_dir("D:\\"), 0);
  EXPECT_EQ(cwd(), at("d"));
  EXPECT_EQ(os.change_dir("OUT"), 0);
  EXPECT_EQ(cwd(), at("d/Out"));

  os.select_drive(3);
  EXPECT_EQ(cwd(), at("c/start"));
  ASSERT_EQ(os.current_dir(4, dir), 0);
  EXPECT_EQ(dir, at("d/Out"));
}

TEST_F(PosixPlatformTest, DirectoryTextsGoBackUnchanged) {
  make_dir("c/start");
  make_dir("d/OUT");
  ::setenv("TOVRANK_DRIVE_C", at("c").c_str(), 1);
  ::setenv("TOVRANK_DRIVE_D", at("d").c_str(), 1);
  ASSERT_EQ(::chdir(at("c/start").c_str()), 0);

  // The run's round trip into an output directory on another drive.
  const struct {
    std::string out_dir;
    // 28 lies past the 26 letters, so current_dir fails for it, select_drive leaves the current
    // drive alone, and the host path has to do the work by itself.
    int out_drive;
  } cases[] = {{"D:\\OUT", 4}, {"C:\\START", 3}, {dos(at("d/out")), 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out_dir);
    PosixPlatform os;
    std::string saved_out;
    // Both directories are saved before anything moves. When the two drives are the same, as for
    // C:\START, both texts name c/start.
    const bool out_drive_exists = os.current_dir(c.out_drive, saved_out) == 0;
    const int start_drive = os.current_drive();
    std::string saved_start;
    ASSERT_EQ(os.current_dir(start_drive, saved_start), 0);
    // The drive is selected before the directory is changed, because change_dir on a drive that is
    // not current would not move the process, and the check on cwd() needs it moved.
    if (start_drive != c.out_drive) os.select_drive(c.out_drive);
    ASSERT_EQ(os.change_dir(c.out_dir), 0);
    EXPECT_EQ(cwd(), os.absolute_path(c.out_dir));
    if (start_drive != c.out_drive) os.select_drive(start_drive);
    // Undone in reverse: back to the start drive first, then the output drive's own directory,
    // then the start directory, which must end up as the process's.
    if (out_drive_exists) os.change_dir(saved_out);
    EXPECT_EQ(os.change_dir(saved_start), 0);
    EXPECT_EQ(cwd(), at("c/start"));
    EXPECT_EQ(os.current_drive(), 3);
  }
}

class RunProgramTest : public PosixPlatformTest {
 protected:
  // Mode 0755 makes the file runnable. The exit status in the body tells the tests which script
  // ran.
  void script(const std::string& relative, const std::string& body) {
    make_file(relative, "#!/bin/sh\n" + body + "\n", 0755);
  }
};

TEST_F(RunProgramTest, FindsProgramsAndReportsTheirEnd) {
  script("bin/tool", "exit 3");
  // Gives 0 only if exactly two arguments arrive, "a b" unsplit and "*" unexpanded. A shell in
  // between would break one of these and lead to 9.
  script("bin/args", "[ \"$#\" = 2 ] && [ \"$1\" = 'a b' ] && [ \"$2\" = '*' ] && exit 0; exit 9");
  script("bin/killed", "kill -TERM $$");
  script("later/tool", "exit 4");
  // Directories usually carry execute permission too, so a search that tested only for that would
  // wrongly pick this one.
  make_dir("bin/dir");
  make_file("bin/noexec", "#!/bin/sh\nexit 0\n", 0644);
  // Executable but in no format the kernel can start. execvp would retry it through a shell,
  // whereas here the failure to start is expected as -1.
  make_file("bin/badformat", "not a program", 0755);
  make_dir("empty");
  ::setenv("PATH", (at("empty") + ":" + at("bin") + ":" + at("later")).c_str(), 1);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  PosixPlatform os;

  // A program's own status is passed through, death by a signal gives 128 plus its number, 127
  // means not found, and -1 means it could not be started or no arguments were given.
  const struct {
    std::vector<std::string> argv;
    int result;
  } cases[] = {
      {{"tool"}, 3},              // first on PATH
      {{"args", "a b", "*"}, 0},  // no shell between
      {{"killed"}, 128 + SIGTERM},
      {{"later/tool"}, 4},  // a "/": used as is
      {{at("bin/tool")}, 3},
      {{"dir"}, 127},
      {{"noexec"}, 127},
      {{"nosuch"}, 127},
      {{"./nosuch"}, 127},
      {{"badformat"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(none)" : c.argv[0]);
    // An empty argv has no first element to look up, so the search is skipped and run_program gets
    // the empty list itself.
    EXPECT_EQ(os.run_program(c.argv.empty() ? "" : os.find_program(c.argv[0]), c.argv), c.result);
    if (c.result == 127) {
      EXPECT_EQ(os.last_error(), std::strerror(ENOENT));
    }
  }
}

// A SIGCHLD ignored by whoever started us stays ignored across exec; the
// kernel would then reap the child itself and its exit status be lost.
TEST_F(RunProgramTest, ExitStatusIsKeptWhenSigchldIsIgnored) {
  script("bin/tool", "exit 3");
  ::setenv("PATH", at("bin").c_str(), 1);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
  PosixPlatform os;
  const int result = os.run_program(os.find_program("tool"), {"tool"});
  // One call puts the old action back and fetches the one run_program left behind, so the
  // comparison below shows whether it restored SIG_IGN.
  struct sigaction after {};
  ::sigaction(SIGCHLD, &saved, &after);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // put back as it was
}

// Empty, "." and relative PATH entries name whatever directory the run is
// in, out_dir among them, which other users may write: never searched.
TEST_F(RunProgramTest, OnlyAbsolutePathEntriesAreSearched) {
  script("here/tool", "exit 5");
  script("bin/tool", "exit 7");
  ASSERT_EQ(::chdir(at("here").c_str()), 0);
  for (const std::string& path : {std::string("::"), std::string(".:") + at("bin"),
                                  ":" + at("bin"), "here:" + at("bin"), std::string("../here")}) {
    SCOPED_TRACE(path);
    ::setenv("PATH", path.c_str(), 1);
    PosixPlatform os;
    const std::string found = os.find_program("tool");
    // bin/tool is expected when the absolute entry is in the list, and nothing otherwise. The
    // script in the working directory must not be chosen, even when its entry comes first.
    EXPECT_EQ(found, path.find(at("bin")) != std::string::npos ? at("bin/tool") : "");
    // Status 5 would mean the script in the working directory ran. With an empty result this also
    // checks that run_program does not go looking for the bare name by itself.
    EXPECT_NE(os.run_program(found, {"tool"}), 5);
  }
}

TEST_F(RunProgramTest, FallsBackToTheExecutablesDirectory) {
  char exe[PATH_MAX] = {};
  // readlink adds no terminator. The zero-filled buffer and the byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string exe_dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
  // The process number keeps two test runs that share a build directory from using the same file.
  const std::string name = "tovrank-test-beside-" + std::to_string(::getpid());
  // Stored before the file exists, so TearDown removes it even if a later step fails.
  beside_exe_ = exe_dir + "/" + name;
  std::ofstream(beside_exe_) << "#!/bin/sh\nexit 6\n";
  ASSERT_EQ(::chmod(beside_exe_.c_str(), 0755), 0);
  ::setenv("PATH", at("nowhere").c_str(), 1);
  PosixPlatform os;
  EXPECT_EQ(os.run_program(os.find_program(name), {name}), 6);
}

// An installed tree: bin/tovrank, libexec/tovrank/pkzip. PATH first, then
// beside the program, then its libexec directory.
TEST_F(RunProgramTest, FallsBackToTheLibexecDirectoryBesideTheExecutables) {
  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string exe_dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
  const std::string name = "tovrank-test-libexec-" + std::to_string(::getpid());
  // The found path is compared as text, so the platform has to build it with the same unfolded
  // "..".
  const std::string libexec = exe_dir + "/../libexec/tovrank";
  // Only the directories this test makes are removed again.
  std::vector<std::string> made;
  // The outer directory comes first so that the inner one can be created. One that already exists
  // makes mkdir fail and is not recorded, so it survives the cleanup.
  for (const std::string& d : {exe_dir + "/../libexec", libexec}) {
    if (::mkdir(d.c_str(), 0755) == 0) made.push_back(d);
  }
  const std::string helper = libexec + "/" + name;
  beside_exe_ = exe_dir + "/" + name;
  // Each place has its own exit status: 5 on PATH, 6 beside the executable, 8 in libexec.
  script("bin/" + name, "exit 5");

  const struct {
    const char* what;
    bool on_path, beside, in_libexec;
    mode_t libexec_mode;
    std::string found;
    int result;
  } cases[] = {
      {"libexec alone", false, false, true, 0755, helper, 8},
      {"beside wins", false, true, true, 0755, beside_exe_, 6},
      {"PATH wins", true, true, true, 0755, at("bin/" + name), 5},
      {"not executable", false, false, true, 0644, "", 127},
      {"nowhere", false, false, false, 0755, "", 127},
  };
  // Both files are unlinked at the start of a round, because a script left beside the executable
  // by "PATH wins" would be found in the "not executable" round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(beside_exe_.c_str());
    ::unlink(helper.c_str());
    if (c.beside) {
      std::ofstream(beside_exe_) << "#!/bin/sh\nexit 6\n";
      ASSERT_EQ(::chmod(beside_exe_.c_str(), 0755), 0);
    }
    if (c.in_libexec) {
      std::ofstream(helper) << "#!/bin/sh\nexit 8\n";
      ASSERT_EQ(::chmod(helper.c_str(), c.libexec_mode), 0);
    }
    ::setenv("PATH", at(c.on_path ? "bin" : "nowhere").c_str(), 1);
    PosixPlatform os;
    const std::string found = os.find_program(name);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(os.run_program(found, {name}), c.result);
  }
  ::unlink(helper.c_str());
  // Removed in reverse, inner directory first, since rmdir takes only empty ones.
  for (auto d = made.rbegin(); d != made.rend(); ++d) ::rmdir(d->c_str());
}

TEST_F(PosixPlatformTest, LockExcludesASecondOpener) {
  make_file("tovrank.dat", "13\r\n1\r\n");
  PosixPlatform os;
  auto first = os.open_raw(at("tovrank.dat"), RawMode::UpdateOrCreate);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->lock_exclusive(), 0);
  // flock belongs to the open file, not to the process, so a second open in the same process
  // competes for the lock as another program would.
  const int other = ::open(at("tovrank.dat").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // LOCK_NB turns the wait into an error. Without it the test would hang here.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(first->close(), 0);  // releases the lock
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(PosixPlatformTest, ClockInLocalTimeAndUtc) {
  const std::int64_t t = 740000000;  // 1993-06-13 19:33:20 UTC
  // The strings carry their own summer-time rules, so no zone database is needed, and their sign
  // is reversed: JST-9 is nine hours ahead. From 19:33 UTC, +2 gives 21, +9 gives 28, which is 4
  // on the 14th, and -4 gives 15.
  const struct {
    const char* tz;
    int local_mday;
    int local_hour;
  } cases[] = {
      {"UTC0", 13, 19},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 13, 21},
      {"JST-9", 14, 4},
      {"EST5EDT,M4.1.0,M10.5.0", 13, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    PosixPlatform os;
    const std::tm local = os.local_time(t);
    const std::tm utc = os.utc_time(t);
    EXPECT_EQ(local.tm_mday, c.local_mday);
    EXPECT_EQ(local.tm_hour, c.local_hour);
    EXPECT_EQ(local.tm_min, 33);
    EXPECT_EQ(utc.tm_year, 93);
    EXPECT_EQ(utc.tm_mon, 5);
    EXPECT_EQ(utc.tm_mday, 13);
    EXPECT_EQ(utc.tm_hour, 19);
    EXPECT_EQ(utc.tm_sec, 20);
  }
  PosixPlatform os;
  // The platform's clock is read between two readings of the host's, so it has to fall within them
  // without a tolerance.
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = os.now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::time(nullptr));
}

// out(), err() and exit() in a child whose standard output and error share
// one file, as they share a terminal.
TEST_F(PosixPlatformTest, ConsoleKeepsOrderAndExitFlushes) {
  const std::string log = at("console");
  // Empties the stdio buffers before the fork. Text still in them would be copied into the child
  // and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit ends the child without running the test program's own exit handlers. 99 sets a failed
    // setup apart from the 7 expected below.
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(99);
    PosixPlatform os;
    // Neither this text nor "three" ends in a newline, so it may sit in a buffer. err() has to let
    // "one" out ahead of "two", and exit() has to write "three".
    os.out("\none");
    os.err("two\n");
    os.out("\nthree");
    // This must not return, or the child would go on as a second copy of the test program.
    os.exit(7);
  }
  int status = 0;
  // Waits for the child to end before its log is read, so the flush at exit has already happened.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(read("console"), "\nonetwo\n\nthree");
}

}  // namespace
}  // namespace tovrank
