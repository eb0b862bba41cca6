// The Win32 platform on a real (Wine's) file system: what Wine does as
// Windows does. Names matched without regard to case and handed out as on
// disk, an existing target replaced by a rename, locks held by another
// process, and drive letters of the system (drive T: is a link in the Wine
// prefix's dosdevices folder that the test set-up makes).
//
// The program is its own helper: "--hold-lock FILE" and "--hold-dir DIR"
// take the lock, "--hold-read PATH" opens a file or directory for reading
// with read sharing only, each says "locked" and keeps it until standard
// input ends;
// "--make FILE" creates FILE;
// copied as pkzip.exe, it stands for an archiver that never finishes: it
// makes "pkzip-started" and waits (the Linux build's Wine tests use that).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/win32_platform.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
// After windows.h.
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_path.h"

namespace tovrank {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A fresh directory per test, removed afterwards.
class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = GetCurrentProcessId();; ++n) {
      dir_ = base / ("tovrank-win32-" + std::to_string(n));
      if (fs::create_directory(dir_)) break;
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // By hand: std::filesystem takes a narrow name in the ANSI code page.
  std::string at(const std::string& name) const { return dir_.string() + "\\" + name; }

  fs::path dir_;
  Win32Platform os_;
};

TEST_F(Win32PlatformTest, NamesAreMatchedWithoutCaseAndHandedOutAsOnDisk) {
  put(dir_ / "Q9abc.In", "message");
  fs::create_directory(dir_ / "Export");
  put(dir_ / "Export" / "lower.in", "x");
  struct Case {
    std::string written;
    std::string on_disk;  // last names of absolute_path
  };
  const Case cases[] = {
      {"Q9ABC.IN", "\\Q9abc.In"},
      {"q9abc.in", "\\Q9abc.In"},
      {"EXPORT\\LOWER.IN", "\\Export\\lower.in"},
      {"export/Lower.In", "\\Export\\lower.in"},
      {"Export\\NEW.IN", "\\Export\\NEW.IN"},  // not there: as written
      {"Q9ABC.", "\\Q9ABC"},                   // "NAME." names NAME
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string host = os_.absolute_path(at(c.written));
    EXPECT_TRUE(host.starts_with("\\\\?\\")) << host;
    EXPECT_TRUE(host.ends_with(c.on_disk)) << host;
  }
  std::unique_ptr<RawFile> file = os_.open_raw(at("q9ABC.iN"), RawMode::Read);
  ASSERT_NE(file, nullptr) << os_.last_error();
  char bytes[16];
  EXPECT_EQ(file->read(bytes, sizeof bytes), 7);
  EXPECT_EQ(std::string(bytes, 7), "message");
}

TEST_F(Win32PlatformTest, PathsAreUtf8InsideAndUtf16AtTheSystem) {
  const std::string name = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.IN";  // "été €.IN"
  std::unique_ptr<RawFile> file = os_.open_raw(at(name), RawMode::CreateExclusive);
  ASSERT_NE(file, nullptr) << os_.last_error();
  ASSERT_EQ(file->write("x", 1), 1);
  ASSERT_EQ(file->close(), 0);
  EXPECT_TRUE(fs::exists(dir_ / fs::path(u8"\u00e9t\u00e9 \u20ac.IN")));
  EXPECT_TRUE(os_.absolute_path(at(name)).ends_with(name))
      << os_.absolute_path(at(name)) << " " << at(name);
  EXPECT_EQ(os_.remove_file(at(name)), 0) << os_.last_error();
}

TEST_F(Win32PlatformTest, OpenRefusesWhatIsNoFileWithTheLinuxTexts) {
  fs::create_directory(dir_ / "DIR");
  put(dir_ / "THERE", "x");
  struct Case {
    std::string name;
    RawMode mode;
    const char* error;
  };
  const Case cases[] = {
      {"MISSING", RawMode::Read, "No such file or directory"},
      {"NO\\SUCH\\DIR\\FILE", RawMode::Replace, "No such file or directory"},
      {"DIR", RawMode::Read, "Is a directory"},
      {"DIR", RawMode::CreateExclusive, "File exists"},
      {"there", RawMode::CreateExclusive, "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os_.open_raw(at(c.name), c.mode), nullptr);
    EXPECT_EQ(os_.last_error(), c.error);
  }
  EXPECT_EQ(os_.open_raw("Q:\\NO-DRIVE-Q\\X", RawMode::Read), nullptr);
  EXPECT_EQ(os_.last_error(), "No such file or directory");
}

TEST_F(Win32PlatformTest, RenameReplacesAnExistingTargetUnderItsNameOnDisk) {
  put(dir_ / "NEW.TMP", "new bytes");
  put(dir_ / "ff1301t1.out", "old");
  ASSERT_EQ(os_.rename_file(at("NEW.TMP"), at("FF1301T1.OUT")), 0) << os_.last_error();
  EXPECT_FALSE(fs::exists(dir_ / "NEW.TMP"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ff1301t1.out"});
  EXPECT_EQ(slurp(dir_ / "ff1301t1.out"), "new bytes");

  EXPECT_EQ(os_.rename_file(at("GONE"), at("X")), -1);
  EXPECT_EQ(os_.last_error(), "No such file or directory");
}

TEST_F(Win32PlatformTest, IdentityTellsFilesApartAndSeesChange) {
  put(dir_ / "A", "1");
  put(dir_ / "B", "1");
  FileIdentity a, a_again, b;
  ASSERT_EQ(os_.file_identity(at("A"), a), 0);
  ASSERT_EQ(os_.file_identity(at("a"), a_again), 0);
  ASSERT_EQ(os_.file_identity(at("B"), b), 0);
  EXPECT_TRUE(a.same_file(a_again));
  EXPECT_FALSE(a.same_file(b));
  EXPECT_EQ(a.size, 1);
  std::unique_ptr<RawFile> file = os_.open_raw(at("A"), RawMode::Update);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->seek(0, Whence::End), 1);
  ASSERT_EQ(file->write("23", 2), 2);
  FileIdentity open_one;
  ASSERT_EQ(file->identity(open_one), 0);
  EXPECT_TRUE(open_one.same_file(a));
  EXPECT_EQ(open_one.size, 3);
}

// A copy of this program holding a lock; ended by closing its input.
class Holder {
 public:
  Holder(const std::string& option, const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    CreatePipe(&child_in, &to_child_, &inherit, 0);
    CreatePipe(&from_child_, &child_out, &inherit, 0);
    SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " +
                           std::wstring(option.begin(), option.end()) + L" \"" +
                           std::wstring(path.begin(), path.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    started_ = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (!started_) return;
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~Holder() {
    release();
    CloseHandle(from_child_);
  }

  // What the helper said first.
  std::string first_line() {
    std::string line;
    char c;
    DWORD got = 0;
    while (ReadFile(from_child_, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
      if (c != '\r') line += c;  // its standard output is in text mode
    }
    return line;
  }
  // Its input ends, it lets go and ends; waited for.
  void release() {
    if (to_child_ != nullptr) CloseHandle(to_child_);
    to_child_ = nullptr;
    if (process_ != nullptr) {
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    process_ = nullptr;
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  HANDLE process_ = nullptr;
};

bool locked_by_someone(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  const bool got = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                              MAXDWORD, MAXDWORD, &at);
  const DWORD error = GetLastError();
  if (got) UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
  CloseHandle(file);
  return !got && error == ERROR_LOCK_VIOLATION;
}

TEST_F(Win32PlatformTest, SequenceFileLockIsHeldAgainstAnotherProcessUntilClosed) {
  put(dir_ / "tovrank.dat", "13 1 ");
  Holder holder("--hold-lock", at("TOVRANK.DAT"));
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.first_line(), "locked");
  EXPECT_TRUE(locked_by_someone(at("tovrank.dat")));
  holder.release();
  EXPECT_FALSE(locked_by_someone(at("tovrank.dat")));

  // Ours now: read and written through the handle that holds it.
  std::unique_ptr<RawFile> file = os_.open_raw(at("tovrank.dat"), RawMode::UpdateOrCreate);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->lock_exclusive(), 0) << os_.last_error();
  char bytes[8];
  EXPECT_EQ(file->read(bytes, sizeof bytes), 5);
  EXPECT_EQ(file->seek(0, Whence::Start), 0);
  EXPECT_EQ(file->write("13 2 ", 5), 5);
  EXPECT_TRUE(locked_by_someone(at("tovrank.dat")));
  EXPECT_EQ(file->close(), 0);
  EXPECT_FALSE(locked_by_someone(at("tovrank.dat")));
  EXPECT_EQ(slurp(dir_ / "tovrank.dat"), "13 2 ");
}

TEST_F(Win32PlatformTest, StartDirectoryLockKeepsASecondRunOutButNotAListing) {
  put(dir_ / "tovrank.cfg", "x");
  Holder holder("--hold-dir", dir_.string());
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.first_line(), "locked");
  // The second run's own open is refused while the first holds it...
  const HANDLE second =
      CreateFileW(dir_.wstring().c_str(), FILE_ADD_FILE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  // ...while the directory can still be listed and written.
  EXPECT_TRUE(fs::exists(dir_ / "tovrank.cfg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  put(dir_ / "Q9ABC.IN", "new");
  EXPECT_EQ(slurp(dir_ / "Q9ABC.IN"), "new");
  holder.release();
  std::unique_ptr<RawFile> lock = os_.lock_dir(dir_.string());
  EXPECT_NE(lock, nullptr) << os_.last_error();
}

TEST_F(Win32PlatformTest, LocksTriedWithoutWaitingSayHeldWhileAnotherProcessHasThem) {
  put(dir_ / "tovrank.dat", "13 1 ");
  std::unique_ptr<RawFile> file = os_.open_raw(at("tovrank.dat"), RawMode::Update);
  ASSERT_NE(file, nullptr) << os_.last_error();
  std::unique_ptr<RawFile> dir_lock;
  {
    Holder holder("--hold-lock", at("tovrank.dat"));
    ASSERT_EQ(holder.first_line(), "locked");
    EXPECT_EQ(file->try_lock_exclusive(), 1);
    Holder dir_holder("--hold-dir", dir_.string());
    ASSERT_EQ(dir_holder.first_line(), "locked");
    EXPECT_EQ(os_.try_lock_dir(dir_.string(), dir_lock), 1);
    EXPECT_EQ(dir_lock, nullptr);
  }
  EXPECT_EQ(file->try_lock_exclusive(), 0) << os_.last_error();
  EXPECT_TRUE(locked_by_someone(at("tovrank.dat")));
  ASSERT_EQ(os_.try_lock_dir(dir_.string(), dir_lock), 0) << os_.last_error();
  ASSERT_NE(dir_lock, nullptr);
  // Held by us now: a second run is kept out as well.
  std::unique_ptr<RawFile> second;
  EXPECT_EQ(os_.try_lock_dir(dir_.string(), second), 1);
  dir_lock->close();
  EXPECT_EQ(os_.try_lock_dir(dir_.string(), second), 0);
  EXPECT_EQ(os_.try_lock_dir(at("MISSING"), second), -1);
  EXPECT_EQ(os_.last_error(), "No such file or directory");
}

// Another program that only reads the directory and shares it only for
// reading (a file manager, a virus scanner) holds it as well: the run's
// bounded wait must see it as held, not fail or wait without limit.
TEST_F(Win32PlatformTest, AStartDirectoryOpenWithReadSharingOnlyIsHeld) {
  Holder holder("--hold-read", dir_.string());
  ASSERT_EQ(holder.first_line(), "locked");
  std::unique_ptr<RawFile> lock;
  EXPECT_EQ(os_.try_lock_dir(dir_.string(), lock), 1);
  holder.release();
  EXPECT_EQ(os_.try_lock_dir(dir_.string(), lock), 0) << os_.last_error();
}

// Directories past 260 characters: entered (by their short names where
// the system takes no longer current directory), shown without the "\\?\"
// of the long form, and a program started in a work directory there
// makes its files in it.
TEST_F(Win32PlatformTest, DirectoriesPastMaxPathAreEnteredAndProgramsStartedThere) {
  fs::path deep = dir_;
  for (const char c : {'d', 'e', 'f', 'g'}) deep /= std::string(80, c);
  fs::create_directories(deep);
  put(deep / "tovrank.cfg", "cfg");
  const std::string host = os_.absolute_path(deep.string());
  ASSERT_GT(host.size(), 330u);
  EXPECT_EQ(os_.display_path(host), host.substr(4));
  EXPECT_EQ(os_.display_path("\\\\?\\UNC\\server\\share\\dir"), "\\\\server\\share\\dir");
  std::string start;
  ASSERT_EQ(os_.current_dir(os_.current_drive(), start), 0);
  ASSERT_EQ(os_.change_dir(host), 0) << os_.last_error();
  {
    const std::unique_ptr<RawFile> file = os_.open_raw("tovrank.cfg", RawMode::Read);
    EXPECT_NE(file, nullptr) << os_.last_error();
    const std::shared_ptr<WorkDir> work = os_.make_work_dir("FF1301T1");
    ASSERT_NE(work, nullptr) << os_.last_error();
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(work->run_program(fs::path(self).string(), {"pkzip", "--make", "FF1301T1.ZIP"}), 0)
        << os_.last_error();
    EXPECT_NE(work->open_raw("FF1301T1.ZIP", RawMode::Read), nullptr) << os_.last_error();
    EXPECT_EQ(work->remove_all(), 0) << os_.last_error();
  }
  ASSERT_EQ(os_.change_dir(start), 0) << os_.last_error();
  EXPECT_EQ(fs::directory_iterator(deep) != fs::directory_iterator(), true);
}

TEST_F(Win32PlatformTest, NamesExistWhateverTheyAreAndInAnyCase) {
  put(dir_ / "Q9ABC.IN", "x");
  fs::create_directory(dir_ / "OUT");
  EXPECT_TRUE(os_.name_exists(at("q9abc.in")));
  EXPECT_TRUE(os_.name_exists(at("out")));
  EXPECT_FALSE(os_.name_exists(at("Q9ABC.OUT")));
  EXPECT_FALSE(os_.name_exists(at("NO\\SUCH")));
}

TEST_F(Win32PlatformTest, SleepWaitsAndNoLinkModesOpenPlainFiles) {
  const ULONGLONG start = GetTickCount64();
  os_.sleep_ms(50);
  EXPECT_GE(GetTickCount64() - start, 40u);
  put(dir_ / "Q9ABC.IN", "message");
  fs::create_directory(dir_ / "DIR");
  for (const RawMode mode : {RawMode::ReadNoLink, RawMode::ReadOwn}) {
    std::unique_ptr<RawFile> file = os_.open_raw(at("q9abc.in"), mode);
    ASSERT_NE(file, nullptr) << os_.last_error();
    char bytes[8];
    EXPECT_EQ(file->read(bytes, sizeof bytes), 7);
    EXPECT_EQ(os_.open_raw(at("DIR"), mode), nullptr);
    EXPECT_EQ(os_.last_error(), "Is a directory");
  }
  // Private: made when missing, kept when there.
  std::unique_ptr<RawFile> made = os_.open_raw(at("tovrank.dat"), RawMode::UpdateOrCreatePrivate);
  ASSERT_NE(made, nullptr) << os_.last_error();
  ASSERT_EQ(made->write("13 1 ", 5), 5);
  made->close();
  std::unique_ptr<RawFile> again = os_.open_raw(at("TOVRANK.DAT"), RawMode::UpdateOrCreatePrivate);
  ASSERT_NE(again, nullptr) << os_.last_error();
  char bytes[8];
  EXPECT_EQ(again->read(bytes, sizeof bytes), 5);
}

// The process's current directory, put back after a test that moves it.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) {
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    saved_ = here;
    SetCurrentDirectoryW(dir.wstring().c_str());
  }
  ~InDirectory() { SetCurrentDirectoryW(saved_.c_str()); }

 private:
  std::wstring saved_;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Win32PlatformTest, WorkDirectoryIsMadeNewAndItsFilesMovedOutOrRemovedWithIt) {
  const InDirectory in(dir_);
  fs::create_directory(dir_ / ".FF1301T1.work");  // a leftover: never entered
  const std::shared_ptr<WorkDir> work = os_.make_work_dir("FF1301T1");
  ASSERT_NE(work, nullptr) << os_.last_error();
  EXPECT_EQ(work->name(), ".FF1301T1.1.work");
  const fs::path inside = dir_ / work->name();
  ASSERT_TRUE(fs::is_directory(inside));

  std::unique_ptr<RawFile> file = work->open_raw("FF1301T1.TMP", RawMode::CreateExclusive);
  ASSERT_NE(file, nullptr) << os_.last_error();
  ASSERT_EQ(file->write("pfh", 3), 3);
  ASSERT_EQ(file->close(), 0);
  EXPECT_EQ(work->open_raw("ff1301t1.tmp", RawMode::CreateExclusive), nullptr);
  EXPECT_EQ(os_.last_error(), "File exists");
  EXPECT_EQ(work->open_raw("..\\X", RawMode::CreateExclusive), nullptr);

  // Out without replacing: only where nothing stands at the target.
  put(dir_ / "FF1301T1.OUT", "waiting upload");
  EXPECT_EQ(work->move_out("FF1301T1.TMP", "FF1301T1.OUT", false), -1);
  EXPECT_EQ(os_.last_error(), "File exists");
  EXPECT_EQ(slurp(dir_ / "FF1301T1.OUT"), "waiting upload");
  ASSERT_EQ(work->move_out("FF1301T1.TMP", "FF1301T1.OUT", true), 0) << os_.last_error();
  EXPECT_EQ(slurp(dir_ / "FF1301T1.OUT"), "pfh");

  // A program started there makes its files there.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(work->run_program(fs::path(self).string(), {"pkzip", "--make", "FF1301T1.ZIP"}), 0);
  EXPECT_EQ(names_in(inside), std::vector<std::string>{"FF1301T1.ZIP"});

  EXPECT_EQ(work->remove_all(), 0) << os_.last_error();
  EXPECT_EQ(work->remove_all(), 0);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{".FF1301T1.work", "FF1301T1.OUT"}));
  EXPECT_EQ(work->open_raw("X", RawMode::CreateExclusive), nullptr);
}

// Windows refuses to move a directory that is held open without delete
// sharing; Wine moves it. Either way the run never removes a directory
// that someone else put at the name.
TEST_F(Win32PlatformTest, WorkDirectoryIsNeitherMovedAwayNorSwapped) {
  const InDirectory in(dir_);
  const std::shared_ptr<WorkDir> work = os_.make_work_dir("FF1301T1");
  ASSERT_NE(work, nullptr) << os_.last_error();
  const fs::path inside = dir_ / work->name();
  if (!MoveFileExW(inside.wstring().c_str(), (dir_ / "moved").wstring().c_str(), 0)) {
    EXPECT_EQ(work->remove_all(), 0) << os_.last_error();
    EXPECT_TRUE(names_in(dir_).empty());
    return;
  }
  EXPECT_TRUE(under_wine()) << "moved while held open";
  fs::create_directory(inside);
  put(inside / "THEIRS", "x");
  put(dir_ / "moved" / "OURS", "x");
  EXPECT_EQ(work->remove_all(), -1);
  EXPECT_TRUE(fs::exists(inside / "THEIRS"));
  EXPECT_TRUE(fs::exists(dir_ / "moved" / "OURS"));
}

// A file's access list as text (SDDL).
std::wstring access_text(const std::string& path) {
  const std::wstring name(path.begin(), path.end());
  DWORD size = 0;
  GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<std::uint64_t> buffer((size + 7) / 8 + 1);
  if (!GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, buffer.data(),
                        static_cast<DWORD>(buffer.size() * 8), &size)) {
    return L"(none)";
  }
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"(none)";
  }
  std::wstring result = text;
  LocalFree(text);
  return result;
}

TEST_F(Win32PlatformTest, WorkDirectoryIsForItsOwnerAlone) {
  const InDirectory in(dir_);
  const std::shared_ptr<WorkDir> work = os_.make_work_dir("FF1301T1");
  ASSERT_NE(work, nullptr) << os_.last_error();
  const std::wstring name = (dir_ / work->name()).wstring();
  DWORD size = 0;
  GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<std::uint64_t> buffer((size + 7) / 8 + 1);
  ASSERT_TRUE(GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, buffer.data(),
                               static_cast<DWORD>(buffer.size() * 8), &size));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ACL* acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(buffer.data(), &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl != nullptr);
  // Its owner, and the system itself (which Wine adds), and nobody else.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<std::uint64_t> user(64);
  DWORD user_size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), 512, &user_size));
  CloseHandle(token);
  const PSID owner = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  bool owner_in = false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // What only files made inside get.
    if ((allowed->Header.AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    owner_in = owner_in || EqualSid(sid, owner);
    EXPECT_TRUE(EqualSid(sid, owner) || EqualSid(sid, system)) << "ACE " << i;
  }
  EXPECT_TRUE(owner_in);
  FreeSid(system);

  // An output moved out has the permissions of a file made in out_dir: an
  // uploader that reads those reads it.
  ASSERT_NE(work->open_raw("FF1301T1.TMP", RawMode::CreateExclusive), nullptr);
  ASSERT_EQ(work->move_out("FF1301T1.TMP", "FF1301T1.OUT", false), 0) << os_.last_error();
  ASSERT_NE(os_.open_raw(at("MADE.OUT"), RawMode::CreateExclusive), nullptr);
  EXPECT_EQ(access_text(at("FF1301T1.OUT")), access_text(at("MADE.OUT")));
  work->remove_all();
}

// A name Windows reads as a device is no directory to work in: refused
// with a text of its own, before anything is made.
TEST_F(Win32PlatformTest, DeviceNamesAreNoDirectoryToEnter) {
  for (const char* name : {"NUL", "com1", "Lpt9.out", "CON ", "AUX.DIR"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(os_.change_dir(at(name)), -1);
    EXPECT_EQ(os_.last_error(), "Is a Windows device name");
  }
  for (const char* name : {"NULL", "COM0", "COM10", "CONSOLE", "OUT"}) {
    SCOPED_TRACE(name);
    fs::create_directory(dir_ / name);
    const InDirectory in(dir_);
    EXPECT_EQ(os_.change_dir(at(name)), 0) << os_.last_error();
  }
}

// Windows directory junctions: Wine does not make them (its
// FSCTL_SET_REPARSE_POINT does nothing), so there the test has nothing to
// look at; the Linux build's Wine tests plant Unix links instead.
bool make_junction(const fs::path& junction, const fs::path& target) {
  if (!CreateDirectoryW(junction.wstring().c_str(), nullptr)) return false;
  const HANDLE dir =
      CreateFileW(junction.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  // REPARSE_DATA_BUFFER's mount point form, which mingw's headers leave out.
  std::vector<std::uint8_t> data(16 + (substitute.size() + print.size() + 2) * 2);
  auto put16 = [&data](std::size_t at, std::size_t value) {
    data[at] = static_cast<std::uint8_t>(value);
    data[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  const std::size_t substitute_bytes = substitute.size() * 2;
  const std::size_t print_bytes = print.size() * 2;
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, 4);
  put16(4, data.size() - 8);
  put16(8, 0);
  put16(10, substitute_bytes);
  put16(12, substitute_bytes + 2);
  put16(14, print_bytes);
  std::memcpy(data.data() + 16, substitute.data(), substitute_bytes);
  std::memcpy(data.data() + 16 + substitute_bytes + 2, print.data(), print_bytes);
  DWORD got = 0;
  const bool set = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, data.data(),
                                   static_cast<DWORD>(data.size()), nullptr, 0, &got, nullptr);
  CloseHandle(dir);
  const DWORD attributes = GetFileAttributesW(junction.wstring().c_str());
  return set && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(Win32PlatformTest, NothingIsReadOrRemovedThroughAJunction) {
  fs::create_directory(dir_ / "elsewhere");
  put(dir_ / "elsewhere" / "Q9ABC.LCK", "someone else's");
  if (!make_junction(dir_ / "IN", dir_ / "elsewhere")) {
    GTEST_SKIP() << "this system makes no directory junctions (Wine does not)";
  }
  // A junction standing at the file's own name is no file to remove.
  EXPECT_EQ(os_.remove_file(at("IN")), -1);
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "Q9ABC.LCK"));
  EXPECT_EQ(os_.open_raw(at("IN"), RawMode::ReadNoLink), nullptr);
  RemoveDirectoryW((dir_ / "IN").wstring().c_str());
}

// Drive T: as the test set-up links it; its directory as drive Z: names it.
std::string drive_t_dir() {
  const char* dir = std::getenv("TOVRANK_TEST_DRIVE_T");  // a Linux path
  if (dir == nullptr || *dir == '\0') return std::string();
  std::string windows = std::string("Z:") + dir;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

TEST(Win32Drives, ASystemDriveLetterWithItsOwnCurrentDirectory) {
  if (drive_t_dir().empty() || GetDriveTypeW(L"T:\\") == DRIVE_NO_ROOT_DIR) {
    GTEST_SKIP() << "drive T: is not linked (the Windows build's ctest links it in the Wine "
                    "prefix's dosdevices folder)";
  }
  const fs::path t = drive_t_dir();
  fs::remove_all(t / "SATELLIT");
  fs::create_directories(t / "SATELLIT" / "UO5");
  Win32Platform os;
  const int start = os.current_drive();
  ASSERT_NE(start, 20);
  std::string dir;
  ASSERT_EQ(os.current_dir(20, dir), 0);
  EXPECT_EQ(dir, "\\\\?\\T:");

  // Another drive's directory changes without the process moving there.
  std::string before;
  ASSERT_EQ(os.current_dir(start, before), 0);
  ASSERT_EQ(os.change_dir("t:\\satellit\\uo5"), 0) << os.last_error();
  std::string after;
  ASSERT_EQ(os.current_dir(start, after), 0);
  EXPECT_EQ(after, before);
  ASSERT_EQ(os.current_dir(20, dir), 0);
  EXPECT_EQ(dir, "\\\\?\\T:\\SATELLIT\\UO5");

  // A name relative to drive T: is in that directory.
  std::unique_ptr<RawFile> file = os.open_raw("T:FF1301T1.OUT", RawMode::CreateExclusive);
  ASSERT_NE(file, nullptr) << os.last_error();
  ASSERT_EQ(file->write("pfh", 3), 3);
  ASSERT_EQ(file->close(), 0);
  EXPECT_EQ(slurp(t / "SATELLIT" / "UO5" / "FF1301T1.OUT"), "pfh");

  // Selected, it is the process's; selected away, it keeps its directory.
  os.select_drive(20);
  EXPECT_EQ(os.current_drive(), 20);
  EXPECT_TRUE(fs::exists("FF1301T1.OUT"));
  os.select_drive(start);
  EXPECT_EQ(os.current_drive(), start);
  ASSERT_EQ(os.current_dir(20, dir), 0);
  EXPECT_EQ(dir, "\\\\?\\T:\\SATELLIT\\UO5");
  ASSERT_EQ(os.current_dir(start, after), 0);
  EXPECT_EQ(after, before);
  fs::remove_all(t / "SATELLIT");
}

TEST(Win32Drives, AMappedLetterWinsOverTheSystemsAndMissingLettersNameNothing) {
  const fs::path dir = fs::temp_directory_path() / "tovrank-win32-drive-m";
  fs::create_directories(dir / "OUT");
  SetEnvironmentVariableW(L"TOVRANK_DRIVE_C", dir.wstring().c_str());
  Win32Platform os;
  EXPECT_TRUE(os.absolute_path("C:\\out").ends_with("tovrank-win32-drive-m\\OUT"))
      << os.absolute_path("C:\\out");
  SetEnvironmentVariableW(L"TOVRANK_DRIVE_C", nullptr);
  EXPECT_EQ(os.absolute_path("C:\\out"), "\\\\?\\C:\\out");
  std::string ignored;
  EXPECT_EQ(os.current_dir(drive_number('Q'), ignored), -1);
  EXPECT_EQ(os.last_error(), "No such device");
  fs::remove_all(dir);
}

TEST(Win32Programs, FoundBesideTheProgramAndStartedWithTheirArguments) {
  Win32Platform os;
  // This very program, found as a program beside itself.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string name = fs::path(self).stem().string();
  const std::string found = os.find_program(name);
  EXPECT_TRUE(found.ends_with(name + ".exe")) << found;
  // Arguments with blanks, quotes and backslashes come through whole.
  const int status = os.run_program(
      found, {name, "--echo-args", "two words", "a \"quote\"", "back\\slash\\", "", "end"});
  EXPECT_EQ(status, 7);
  EXPECT_EQ(os.run_program("", {"pkzip"}), 127);
  EXPECT_EQ(os.find_program("no-such-program-here"), "");
}

}  // namespace
}  // namespace tovrank

// Helper modes, then the tests.
int main(int argc, char** argv) {
  using tovrank::RawMode;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (std::filesystem::path(self).stem() == L"pkzip") {
    tovrank::Win32Platform os;
    if (!os.open_raw("pkzip-started", RawMode::CreateExclusive)) return 2;
    Sleep(INFINITE);
  }
  if (argc == 3 && std::string(argv[1]) == "--hold-lock") {
    tovrank::Win32Platform os;
    std::unique_ptr<tovrank::RawFile> file = os.open_raw(argv[2], RawMode::UpdateOrCreate);
    if (!file || file->lock_exclusive() != 0) return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--hold-dir") {
    tovrank::Win32Platform os;
    std::unique_ptr<tovrank::RawFile> lock = os.lock_dir(argv[2]);
    if (!lock) return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--hold-read") {
    // Open for reading only, shared only for reading, as a file manager or
    // a BBS may.
    const HANDLE dir = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    CloseHandle(dir);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--make") {
    tovrank::Win32Platform os;
    return os.open_raw(argv[2], RawMode::CreateExclusive) ? 0 : 1;
  }
  if (argc >= 2 && std::string(argv[1]) == "--echo-args") {
    const std::vector<std::string> want = {"--echo-args",   "two words", "a \"quote\"",
                                           "back\\slash\\", "",          "end"};
    const std::vector<std::string> got = tovrank::Win32Platform::arguments();
    return got == want ? 7 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
