#include "platform/win32_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h before the headers that build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/civil_time.h"
#include "platform/dos_path.h"

namespace tovrank {

namespace {

// Our own codes, for what the system reports without an error code.
constexpr std::int64_t kIsDirectory = -1;
constexpr std::int64_t kNotRegular = -2;
constexpr std::int64_t kNoDevice = -3;
constexpr std::int64_t kInterrupted = -4;
constexpr std::int64_t kNotDirectory = -5;
constexpr std::int64_t kTooManyLinks = -6;
constexpr std::int64_t kDeviceName = -7;

// Lock and program waits look for a console event this often.
constexpr DWORD kPollMs = 10;

std::atomic<int> caught_signal{0};
// Set by the console handler, so a wait ends as soon as an event comes.
HANDLE signal_event = nullptr;

BOOL WINAPI on_console_event(DWORD type) {
  int signal = 0;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = 2;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = 15;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  caught_signal.compare_exchange_strong(none, signal);
  if (signal_event != nullptr) SetEvent(signal_event);
  // The system ends the process once this returns from a close, logoff or
  // shutdown: it waits here while the run cleans up and exits.
  if (signal == 15) Sleep(INFINITE);
  return TRUE;
}

// 0 when the wait ended for `handle`, 1 for a console event; the event is
// looked at too when `handle` is null, and then `ms` bounds the wait.
int wait_for(HANDLE handle, DWORD ms = INFINITE) {
  HANDLE handles[2];
  DWORD count = 0;
  if (handle != nullptr) handles[count++] = handle;
  handles[count++] = signal_event;
  const DWORD got = WaitForMultipleObjects(count, handles, FALSE, ms);
  if (handle != nullptr && got == WAIT_OBJECT_0) return 0;
  if (got == WAIT_OBJECT_0 + count - 1 || caught_signal.load() != 0) return 1;
  return 0;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                      nullptr, nullptr);
  return result;
}

constexpr std::string_view kLongPrefix = "\\\\?\\";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "X:\..." and "\\server\share\..." as "\\?\X:\..." and "\\?\UNC\server\share\...".
std::string long_form(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.starts_with(kLongPrefix)) return path;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    return std::string(kLongPrefix) + "UNC\\" + path.substr(2);
  }
  return std::string(kLongPrefix) + path;
}

// What SetCurrentDirectory and CreateProcess take: the path without its
// prefix when it is short enough to go without.
std::wstring short_form(const std::string& host) {
  std::string path = host;
  if (path.starts_with(std::string(kLongPrefix) + "UNC\\")) {
    path = "\\\\" + path.substr(kLongPrefix.size() + 4);
  } else if (path.starts_with(kLongPrefix)) {
    path = path.substr(kLongPrefix.size());
  }
  if (path.size() == 2 && path[1] == ':') path += '\\';
  return wide(path);
}

// `host` by the short (8.3) names of its parts, without the prefix; empty
// where the volume keeps no short names or the path is not there.
std::wstring short_names(const std::string& host) {
  const std::wstring in = wide(long_form(host));
  std::wstring out(32768, L'\0');
  const DWORD got = GetShortPathNameW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (got == 0 || got >= out.size()) return std::wstring();
  out.resize(got);
  return short_form(narrow(out));
}

// Longest directory that SetCurrentDirectory takes, and that a program
// started there is handed, for a program that is not long-path aware (the
// room for a file name of 8.3 after it is MAX_PATH's).
constexpr std::size_t kDirMax = MAX_PATH - 12;

// The current directory of a program we start: never a longer text than
// kDirMax, which Windows refuses and Wine copies past its buffer (glibc's
// "corrupted size vs. prev_size"); a deeper one by its short names. Empty
// when neither form is short enough.
std::wstring program_dir_form(const std::string& host) {
  const std::wstring plain = short_form(host);
  if (plain.size() <= kDirMax) return plain;
  const std::wstring shorter = short_names(host);
  return shorter.size() <= kDirMax ? shorter : std::wstring();
}

// Makes `host` the current directory: as it is where the system takes a
// long one (a long-path aware program on a system that allows them), else
// by its short names.
bool set_current_dir(const std::string& host) {
  if (SetCurrentDirectoryW(short_form(host).c_str())) return true;
  const DWORD error = GetLastError();
  const std::wstring shorter = short_names(host);
  if (!shorter.empty() && shorter.size() <= kDirMax && SetCurrentDirectoryW(shorter.c_str())) {
    return true;
  }
  SetLastError(error);
  return false;
}

// The length of the root of a host path: "\\?\X:" or "\\?\UNC\server\share".
std::size_t root_length(std::string_view host) {
  if (host.starts_with(std::string(kLongPrefix) + "UNC\\")) {
    std::size_t at = kLongPrefix.size() + 4;
    for (int part = 0; part < 2 && at != std::string_view::npos; ++part) {
      at = host.find('\\', at + (part == 0 ? 0 : 1));
    }
    return at == std::string_view::npos ? host.size() : at;
  }
  return std::min(host.size(), kLongPrefix.size() + 2);
}

std::string join(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && joined.back() != '\\') joined += '\\';
  joined += name;
  return joined;
}

// The absolute, normalized form of a path of the system's own syntax.
std::optional<std::string> full_path(const std::string& path) {
  const std::wstring in = wide(path);
  const DWORD size = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring out(size, L'\0');
  const DWORD got = GetFullPathNameW(in.c_str(), size, out.data(), nullptr);
  if (got == 0 || got >= size) return std::nullopt;
  out.resize(got);
  return long_form(narrow(out));
}

std::optional<std::string> working_dir() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring dir(size, L'\0');
  const DWORD got = GetCurrentDirectoryW(size, dir.data());
  if (got == 0 || got >= size) return std::nullopt;
  dir.resize(got);
  std::string host = long_form(narrow(dir));
  if (host.size() > root_length(host) + 1 && host.back() == '\\') host.pop_back();
  return host;
}

DWORD attributes(const std::string& host) { return GetFileAttributesW(wide(host).c_str()); }

bool exists(const std::string& host) { return attributes(host) != INVALID_FILE_ATTRIBUTES; }

bool is_dir(const std::string& host) {
  const DWORD a = attributes(host);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The name of `written` in `dir` as it is spelled on disk; empty when there
// is none.
std::string disk_name(const std::string& dir, const std::string& written) {
  if (written.find_first_of("*?:") != std::string::npos) return std::string();
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide(join(dir, written)).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::string();
  FindClose(search);
  const std::string name = narrow(found.cFileName);
  // A short 8.3 alias finds the long name: the same file, under the name
  // written.
  return equal_ignoring_case(name, written) ? name : written;
}

std::int64_t file_time_ns(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;
}

// The identity of the file open at `handle`; false when it cannot be had.
bool handle_identity(HANDLE handle, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                      info.nFileSizeLow);
  id.modified_ns = file_time_ns(info.ftLastWriteTime);
  return true;
}

// The path the system resolves an open handle to, every link on the way
// followed; empty when it cannot tell.
std::wstring final_path(HANDLE handle) {
  std::wstring path(512, L'\0');
  for (;;) {
    const DWORD got =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return std::wstring();
    if (got < path.size()) {
      path.resize(got);
      return path;
    }
    path.resize(got + 1);
  }
}

bool same_path(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The directory part of a host path, its root with its "\".
std::string parent_of(const std::string& host) {
  const std::size_t cut = host.rfind('\\');
  if (cut == std::string::npos || cut < root_length(host)) return std::string();
  return host.substr(0, cut == root_length(host) ? cut + 1 : cut);
}

// Whether the file open at `handle` is what stands at the last name of
// `host` itself, no link there. Windows opens a link itself when asked to
// (FILE_FLAG_OPEN_REPARSE_POINT) and marks it a reparse point. Wine follows
// a Unix symbolic link whatever it is asked and marks nothing: the file it
// reached then resolves to a path other than the name's own.
bool is_name_itself(HANDLE handle, const std::string& host) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  const std::string dir = parent_of(host);
  const std::wstring file = final_path(handle);
  WIN32_FIND_DATAW found;
  const HANDLE search = dir.empty() || file.empty() ? INVALID_HANDLE_VALUE
                                                    : FindFirstFileW(wide(host).c_str(), &found);
  // Where the system cannot tell, the reparse point stands alone.
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  const HANDLE parent = CreateFileW(wide(dir).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return true;
  std::wstring expected = final_path(parent);
  CloseHandle(parent);
  if (expected.empty()) return true;
  if (expected.back() != L'\\') expected += L'\\';
  expected += found.cFileName;
  return same_path(expected, file);
}

// Whether Windows reads `name` as a device (NUL, CON, COM1 ...): with any
// extension and blanks before it, as the system does outside "\\?\" paths,
// which the current directory and a started program's are.
bool is_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equal_ignoring_case(stem, device)) return true;
  }
  return stem.size() == 4 &&
         (equal_ignoring_case(stem.substr(0, 3), "COM") ||
          equal_ignoring_case(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Whether a name of the host path below its root is a device name.
bool names_device(const std::string& host) {
  std::size_t at = root_length(host);
  while (at < host.size()) {
    const std::size_t end = std::min(host.find('\\', at + 1), host.size());
    if (end > at + 1 && is_device_name(std::string_view(host).substr(at + 1, end - at - 1))) {
      return true;
    }
    at = end;
  }
  return false;
}

// A security descriptor that lets the running user alone in; nullptr
// where the system gives none, and then what is made takes its parent's
// permissions. For a directory, `files_as_in` names another directory:
// the files made inside get the permissions they would get there (so an
// output moved out of a work directory reads as one made in out_dir),
// while the directory itself stays its owner's alone.
class OwnerOnly {
 public:
  explicit OwnerOnly(DWORD access, const std::string& files_as_in = std::string()) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize((size + 7) / 8);
    const bool got =
        size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
    CloseHandle(token);
    if (!got) return;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    std::vector<const ACE_HEADER*> for_files;
    ACL* const there = files_as_in.empty() ? nullptr : file_aces(files_as_in);
    for (DWORD i = 0; there != nullptr && i < there->AceCount; ++i) {
      void* ace = nullptr;
      if (GetAce(there, i, &ace) &&
          (static_cast<ACE_HEADER*>(ace)->AceFlags & OBJECT_INHERIT_ACE) != 0) {
        for_files.push_back(static_cast<const ACE_HEADER*>(ace));
      }
    }
    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    for (const ACE_HEADER* ace : for_files) acl_size += ace->AceSize;
    acl_.resize((acl_size + 7) / 8);
    ACL* const acl = reinterpret_cast<ACL*>(acl_.data());
    ok_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
          AddAccessAllowedAceEx(acl, ACL_REVISION, 0, access, sid);
    for (const ACE_HEADER* ace : for_files) {
      // The same entry, for files made inside only.
      std::vector<std::uint8_t> copy(reinterpret_cast<const std::uint8_t*>(ace),
                                     reinterpret_cast<const std::uint8_t*>(ace) + ace->AceSize);
      auto* const header = reinterpret_cast<ACE_HEADER*>(copy.data());
      header->AceFlags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
      ok_ = ok_ && AddAce(acl, ACL_REVISION, MAXDWORD, copy.data(), header->AceSize);
    }
    ok_ = ok_ && InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  // The access list of directory `dir`, kept in parent_; nullptr when
  // there is none to read.
  ACL* file_aces(const std::string& dir) {
    const std::wstring name = wide(dir);
    DWORD size = 0;
    GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    parent_.resize((size + 7) / 8);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ACL* acl = nullptr;
    if (size == 0 ||
        !GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, parent_.data(), size, &size) ||
        !GetSecurityDescriptorDacl(parent_.data(), &present, &acl, &defaulted) || !present) {
      return nullptr;
    }
    return acl;
  }

  // Buffers of system structures, aligned as they need.
  std::vector<std::uint64_t> user_;
  std::vector<std::uint64_t> acl_;
  std::vector<std::uint64_t> parent_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// The MS C runtime's rules: quotes around an argument with blanks or
// quotes, a quote escaped by a backslash, backslashes doubled before one.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

class Win32File : public RawFile {
 public:
  Win32File(HANDLE handle, std::shared_ptr<std::int64_t> last_error)
      : handle_(handle), last_error_(std::move(last_error)) {}
  ~Win32File() override { close(); }

  std::int64_t read(void* buffer, std::size_t size) override {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(handle_, buffer, want, &got, nullptr)) return got;
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return fail(error);
  }

  std::int64_t write(const void* buffer, std::size_t size) override {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      if (!WriteFile(handle_, bytes + done, want, &put, nullptr) || put == 0) {
        fail(put == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError());
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      }
      done += put;
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t seek(std::int64_t offset, Whence whence) override {
    const DWORD how = whence == Whence::Start     ? FILE_BEGIN
                      : whence == Whence::Current ? FILE_CURRENT
                                                  : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER at;
    if (!SetFilePointerEx(handle_, distance, &at, how)) return fail(GetLastError());
    return at.QuadPart;
  }

  // Locks on Windows bar every other handle from the range, so the lock is
  // taken through this very handle, which then reads and writes the file.
  int lock_exclusive() override {
    for (;;) {
      const int got = try_lock_exclusive();
      if (got != 1) return got;
      if (wait_for(nullptr, kPollMs) != 0) return static_cast<int>(fail(kInterrupted));
    }
  }

  int try_lock_exclusive() override {
    OVERLAPPED at{};
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &at)) {
      locked_ = true;
      return 0;
    }
    const DWORD error = GetLastError();
    fail(error);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? 1 : -1;
  }

  int sync() override {
    return FlushFileBuffers(handle_) ? 0 : static_cast<int>(fail(GetLastError()));
  }

  int identity(FileIdentity& id) override {
    return handle_identity(handle_, id) ? 0 : static_cast<int>(fail(GetLastError()));
  }

  int close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    // The system frees the locks of a closed handle only when it gets to
    // it; the next run is waiting now.
    if (locked_) {
      OVERLAPPED at{};
      UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &at);
    }
    return CloseHandle(handle) ? 0 : static_cast<int>(fail(GetLastError()));
  }

 private:
  std::int64_t fail(std::int64_t code) {
    *last_error_ = code;
    return -1;
  }

  HANDLE handle_;
  std::shared_ptr<std::int64_t> last_error_;
  bool locked_ = false;
};

// A directory held open; closing it lets the next run have it.
class Win32DirLock : public RawFile {
 public:
  explicit Win32DirLock(HANDLE handle) : handle_(handle) {}
  ~Win32DirLock() override { close(); }
  std::int64_t read(void*, std::size_t) override { return -1; }
  std::int64_t write(const void*, std::size_t) override { return -1; }
  std::int64_t seek(std::int64_t, Whence) override { return -1; }
  int lock_exclusive() override { return 0; }
  int try_lock_exclusive() override { return 0; }
  int sync() override { return 0; }
  int identity(FileIdentity& id) override { return handle_identity(handle_, id) ? 0 : -1; }
  int close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? 0 : -1;
  }

 private:
  HANDLE handle_;
};

std::string module_dir() {
  std::wstring path(32768, L'\0');
  const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (got == 0 || got >= path.size()) return std::string();
  path.resize(got);
  const std::string exe = narrow(path);
  const std::size_t cut = exe.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : exe.substr(0, cut);
}

// Our standard handles, handed down to a program we start.
void inherit_standard_handles(STARTUPINFOW& startup) {
  startup.dwFlags |= STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
}

// Opens the file at host path `host` as `mode` says, a regular file only.
std::unique_ptr<RawFile> open_host(const std::string& host, RawMode mode,
                                   const std::shared_ptr<std::int64_t>& last_error) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // Others may read, write, rename and remove what we read, as they could
  // on MS-DOS; a work file of ours they may read and remove, but not write
  // (removing it is how the run itself cleans up while it is open).
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  bool no_link = false;
  switch (mode) {
    case RawMode::Read:
      access = GENERIC_READ;
      break;
    case RawMode::ReadNoLink:
    case RawMode::ReadOwn:
      access = GENERIC_READ;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      no_link = true;
      break;
    case RawMode::Update:
      break;
    case RawMode::UpdateOrCreate:
    case RawMode::Replace:
      disposition = OPEN_ALWAYS;
      break;
    case RawMode::UpdateOrCreatePrivate:
      disposition = OPEN_ALWAYS;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      no_link = true;
      break;
    case RawMode::CreateExclusive:
      disposition = CREATE_NEW;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      share = FILE_SHARE_READ | FILE_SHARE_DELETE;
      break;
  }
  // Used only when the file is created: an existing one keeps its own.
  std::optional<OwnerOnly> private_file;
  if (mode == RawMode::UpdateOrCreatePrivate) {
    private_file.emplace(FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE);
  }
  SECURITY_ATTRIBUTES* const security = private_file ? private_file->get() : nullptr;
  const HANDLE handle =
      CreateFileW(wide(host).c_str(), access, share, security, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && is_dir(host)) {
      *last_error = mode == RawMode::CreateExclusive ? ERROR_FILE_EXISTS : kIsDirectory;
    } else {
      *last_error = error;
    }
    return nullptr;
  }
  std::int64_t error = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    error = kNotRegular;
  } else if (!GetFileInformationByHandle(handle, &info)) {
    error = GetLastError();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = kIsDirectory;
  } else if (no_link && !is_name_itself(handle, host)) {
    // ReadOwn: ownership tells nothing here (an administrator's files
    // belong to the Administrators group): that no link stands at the name
    // is checked, and the directory's permissions keep others out.
    error = kTooManyLinks;
  } else if (mode == RawMode::Replace && !SetEndOfFile(handle)) {
    error = GetLastError();
  }
  if (error != 0) {
    CloseHandle(handle);
    *last_error = error;
    return nullptr;
  }
  return std::make_unique<Win32File>(handle, last_error);
}

// Removes what stands at `host`, never through a link: a Windows link (a
// reparse point) goes itself, as unlink removes a link on Linux. Wine
// deletes the file a Unix link points to, by name as by handle, so there a
// link is refused. The file is deleted through the handle checked.
int remove_host(const std::string& host, std::int64_t& last_error) {
  const HANDLE handle = CreateFileW(wide(host).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    last_error = error == ERROR_ACCESS_DENIED && is_dir(host) ? kIsDirectory : error;
    return -1;
  }
  std::int64_t error = 0;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_DISPOSITION_INFO remove{TRUE};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    error = GetLastError();
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = kIsDirectory;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
             !is_name_itself(handle, host)) {
    error = kTooManyLinks;
  } else if (!SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove)) {
    error = GetLastError();
  }
  CloseHandle(handle);
  if (error != 0) {
    last_error = error;
    return -1;
  }
  return 0;
}

// Starts `program` with directory `cwd` (empty: ours) as its current one,
// and waits for it, as Platform::run_program says.
int run_program_in(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& cwd, std::int64_t& last_error) {
  if (argv.empty()) {
    last_error = ERROR_INVALID_PARAMETER;
    return -1;
  }
  if (program.empty()) {
    last_error = ERROR_FILE_NOT_FOUND;
    return 127;
  }
  std::wstring command;
  for (const std::string& arg : argv) {
    if (!command.empty()) command += L' ';
    command += quote_argument(wide(arg));
  }
  const std::wstring dir = cwd.empty() ? std::wstring() : program_dir_form(cwd);
  if (!cwd.empty() && dir.empty()) {
    last_error = ERROR_FILENAME_EXCED_RANGE;
    return -1;
  }
  // The program writes to the same console; what we printed comes first.
  std::fflush(stdout);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  inherit_standard_handles(startup);
  PROCESS_INFORMATION process{};
  // A group of its own, so that it can be sent a Ctrl-Break alone.
  if (!CreateProcessW(short_form(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      &startup, &process)) {
    const DWORD error = GetLastError();
    last_error = error;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 127 : -1;
  }
  CloseHandle(process.hThread);
  if (wait_for(process.hProcess) != 0) {
    // Stopped by an event of ours: the program goes too, given the chance
    // to remove its own work files first, and is waited for.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId) ||
        WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 128 + 15);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hProcess);
    last_error = kInterrupted;
    return -1;
  }
  DWORD code = 0;
  const bool got = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!got) {
    last_error = GetLastError();
    return -1;
  }
  // An exit status is one byte on MS-DOS; an exception's code is a failure.
  return code <= 255 ? static_cast<int>(code) : 255;
}

// A work directory, made for its owner alone and reached by name: Windows
// has no call that opens a name relative to a directory handle. The
// directory is held open without delete sharing, so that nobody can move
// or remove it (and put something else at its name) while the run lasts.
class Win32WorkDir : public WorkDir {
 public:
  Win32WorkDir(std::string parent, std::string name, HANDLE dir,
               std::shared_ptr<std::int64_t> last_error)
      : parent_(std::move(parent)),
        name_(std::move(name)),
        path_(join(parent_, name_)),
        dir_(dir),
        last_error_(std::move(last_error)) {
    handle_identity(dir_, identity_);
  }
  ~Win32WorkDir() override { remove_all(); }
  Win32WorkDir(const Win32WorkDir&) = delete;
  Win32WorkDir& operator=(const Win32WorkDir&) = delete;

  const std::string& name() const override { return name_; }

  std::unique_ptr<RawFile> open_raw(std::string_view name, RawMode mode) override {
    if (!usable(name)) return nullptr;
    return open_host(join(path_, name), mode, last_error_);
  }

  int remove_file(std::string_view name) override {
    if (!usable(name)) return -1;
    return remove_host(join(path_, name), *last_error_);
  }

  int move_out(std::string_view name, std::string_view target, bool replace) override {
    if (!usable(name) || !usable(target)) return -1;
    const DWORD how = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(wide(join(path_, name)).c_str(), wide(join(parent_, target)).c_str(), how)) {
      *last_error_ = GetLastError();
      return -1;
    }
    return 0;
  }

  int run_program(const std::string& program, const std::vector<std::string>& argv) override {
    if (!usable("")) return -1;
    return run_program_in(program, argv, path_, *last_error_);
  }

  int remove_all() override {
    if (dir_ == INVALID_HANDLE_VALUE) return 0;
    // Where someone moved ours away and put another at its name (Wine lets
    // a directory held open move), nothing there is ours to remove.
    const HANDLE there = open_if_ours(FILE_READ_ATTRIBUTES);
    if (there == INVALID_HANDLE_VALUE) {
      CloseHandle(dir_);
      dir_ = INVALID_HANDLE_VALUE;
      return -1;
    }
    CloseHandle(there);
    int result = 0;
    // Whatever the programs run in it left there too (an archiver's
    // temporary file); a directory or a link inside is not followed.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide(join(path_, "*")).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string entry = narrow(found.cFileName);
        if (entry == "." || entry == "..") continue;
        if (remove_host(join(path_, entry), *last_error_) != 0) result = -1;
      } while (FindNextFileW(search, &found));
      FindClose(search);
    } else {
      *last_error_ = GetLastError();
      result = -1;
    }
    CloseHandle(dir_);
    dir_ = INVALID_HANDLE_VALUE;
    const HANDLE dir = open_if_ours(DELETE | FILE_READ_ATTRIBUTES);
    FILE_DISPOSITION_INFO remove{TRUE};
    if (dir == INVALID_HANDLE_VALUE) return -1;
    if (!SetFileInformationByHandle(dir, FileDispositionInfo, &remove, sizeof remove)) {
      *last_error_ = GetLastError();
      result = -1;
    }
    CloseHandle(dir);
    return result;
  }

 private:
  // The directory at our name, opened with `access`, when it is the one we
  // made; else INVALID_HANDLE_VALUE.
  HANDLE open_if_ours(DWORD access) {
    const HANDLE dir = CreateFileW(
        wide(path_).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE) {
      *last_error_ = GetLastError();
      return dir;
    }
    FileIdentity there;
    if (!handle_identity(dir, there) || !there.same_file(identity_) ||
        !is_name_itself(dir, path_)) {
      CloseHandle(dir);
      *last_error_ = ERROR_ALREADY_EXISTS;
      return INVALID_HANDLE_VALUE;
    }
    return dir;
  }

  // A plain name, and the directory still there.
  bool usable(std::string_view name) {
    if (dir_ == INVALID_HANDLE_VALUE) {
      *last_error_ = ERROR_INVALID_HANDLE;
      return false;
    }
    if (name.find_first_of("\\/:") != std::string_view::npos || name == "." || name == "..") {
      *last_error_ = ERROR_INVALID_NAME;
      return false;
    }
    return true;
  }

  std::string parent_;
  std::string name_;
  std::string path_;
  HANDLE dir_;
  FileIdentity identity_;
  std::shared_ptr<std::int64_t> last_error_;
};

}  // namespace

Win32Platform::Win32Platform(const char*) : exe_dir_(module_dir()) {
  // Text mode, as the MS-DOS program's: each "\n" goes out as CR LF.
  _setmode(_fileno(stdout), _O_TEXT);
  _setmode(_fileno(stderr), _O_TEXT);
  _tzset();
  if (signal_event == nullptr) signal_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  start_dir_ = working_dir().value_or(std::string());
  if (start_dir_.size() > kLongPrefix.size() + 1 && start_dir_[kLongPrefix.size() + 1] == ':') {
    drive_ = drive_number(start_dir_[kLongPrefix.size()]);
  }
}

Win32Platform::~Win32Platform() = default;

std::vector<std::string> Win32Platform::arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* const list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(list[i]));
  LocalFree(list);
  return args;
}

void Win32Platform::failed() const { *last_error_ = GetLastError(); }

void Win32Platform::failed(std::int64_t code) const { *last_error_ = code; }

std::optional<std::string> Win32Platform::drive_root(int drive) const {
  const char letter = drive_letter(drive);
  if (letter == '\0') return std::nullopt;
  std::string mapped;
  const std::wstring variable = wide(drive_variable(drive));
  const DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
  if (size > 1) {
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(variable.c_str(), value.data(), size));
    mapped = narrow(value);
  }
  if (!mapped.empty()) {
    if (mapped.starts_with(kLongPrefix)) return mapped;
    // A relative root starts in the start directory, a rooted one on its drive.
    const bool drive_given = mapped.size() >= 2 && mapped[1] == ':';
    const bool unc = mapped.size() >= 2 && is_separator(mapped[0]) && is_separator(mapped[1]);
    if (!drive_given && !is_separator(mapped[0])) {
      mapped = join(narrow(short_form(start_dir_)), mapped);
    } else if (!drive_given && !unc) {
      mapped = narrow(short_form(start_dir_.substr(0, root_length(start_dir_)))) + mapped.substr(1);
    }
    std::optional<std::string> root = full_path(mapped);
    if (root && root->size() > root_length(*root) + 1 && root->back() == '\\') root->pop_back();
    return root;
  }
  // Asked of the drive's root, not of GetLogicalDrives(): a drive linked in
  // after the system's mount manager started is there all the same.
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return std::nullopt;
  return std::string(kLongPrefix) + letter + ":";
}

std::optional<std::string> Win32Platform::drive_dir(int drive) const {
  if (drive == drive_) return working_dir();
  const auto it = drive_cwd_.find(drive);
  if (it != drive_cwd_.end()) return it->second;
  return drive_root(drive);
}

std::optional<std::string> Win32Platform::host_path(std::string_view path) const {
  if (path.empty()) {
    failed(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  // A host path handed out comes back unchanged.
  if (path.starts_with(kLongPrefix)) return std::string(path);
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::optional<std::string> unc = full_path(std::string(path));
    if (!unc) failed();
    return unc;
  }
  const DosPath dos = split_dos_path(path);
  std::optional<std::string> base;
  if (dos.drive != 0) {
    if (!drive_root(dos.drive)) {
      failed(ERROR_PATH_NOT_FOUND);
      return std::nullopt;
    }
    base = dos.rooted ? drive_root(dos.drive) : drive_dir(dos.drive);
  } else {
    base = dos.rooted ? drive_root(drive_) : working_dir();
  }
  if (!base) {
    failed(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }

  std::string host = *base;
  const std::size_t root = root_length(host);
  bool matching = true;  // once a name matches nothing, the rest stays as written
  for (const std::string& written : dos.names) {
    if (written == ".") continue;
    if (written == "..") {
      const std::size_t cut = host.rfind('\\');
      if (cut != std::string::npos && cut >= root) host.resize(cut);
      continue;
    }
    const std::string name(without_trailing_dot(written));
    std::string found;
    if (matching) {
      found = disk_name(host, name);
      matching = !found.empty();
    }
    host = join(host, found.empty() ? name : found);
  }
  if (host.size() == root) host += '\\';
  return host;
}

std::unique_ptr<RawFile> Win32Platform::open_raw(std::string_view path, RawMode mode) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return nullptr;
  return open_host(*host, mode, last_error_);
}

int Win32Platform::remove_file(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  return remove_host(*host, *last_error_);
}

int Win32Platform::rename_file(std::string_view from, std::string_view to) {
  const std::optional<std::string> source = host_path(from);
  // A target named in another case is the same file, under its name on disk.
  const std::optional<std::string> target = source ? host_path(to) : std::nullopt;
  if (!target) return -1;
  if (!MoveFileExW(wide(*source).c_str(), wide(*target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failed();
    return -1;
  }
  return 0;
}

std::string Win32Platform::absolute_path(std::string_view path) {
  return host_path(path).value_or(std::string(path));
}

std::string Win32Platform::display_path(const std::string& host) {
  return narrow(short_form(host));
}

int Win32Platform::file_identity(std::string_view path, FileIdentity& id) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  const HANDLE handle = CreateFileW(wide(*host).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed();
    return -1;
  }
  const bool got = handle_identity(handle, id);
  if (!got) failed();
  CloseHandle(handle);
  return got ? 0 : -1;
}

int Win32Platform::sync_dir(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  const HANDLE handle = CreateFileW(wide(*host).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed();
    return -1;
  }
  CloseHandle(handle);
  return 0;
}

int Win32Platform::try_lock_dir(std::string_view path, std::unique_ptr<RawFile>& lock) {
  lock.reset();
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  // Adding files is what a run does there; that sharing refused makes a
  // second run's same open fail. Reading (listing) stays shared. Whoever
  // holds the directory open without write sharing holds it too.
  const HANDLE handle =
      CreateFileW(wide(*host).c_str(), FILE_ADD_FILE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    failed(error);
    return error == ERROR_SHARING_VIOLATION ? 1 : -1;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    failed(kNotDirectory);
    return -1;
  }
  lock = std::make_unique<Win32DirLock>(handle);
  return 0;
}

std::unique_ptr<RawFile> Win32Platform::lock_dir(std::string_view path) {
  for (;;) {
    std::unique_ptr<RawFile> lock;
    if (try_lock_dir(path, lock) != 1) return lock;
    if (wait_for(nullptr, kPollMs) != 0) {
      failed(kInterrupted);
      return nullptr;
    }
  }
}

bool Win32Platform::replaceable(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return false;
  // The access a rename over it needs, asked of the name itself.
  const HANDLE handle = CreateFileW(wide(*host).c_str(), DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    failed(error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  const DWORD found = attributes(*host);
  CloseHandle(handle);
  return found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_READONLY) == 0;
}

bool Win32Platform::name_exists(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return false;
  // Asks of the name, not of what a link there points to.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide(*host).c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return true;
  }
  return exists(*host);
}

std::shared_ptr<WorkDir> Win32Platform::make_work_dir(std::string_view stem) {
  const std::optional<std::string> parent = working_dir();
  if (!parent) {
    failed();
    return nullptr;
  }
  if (names_device(*parent)) {
    failed(kDeviceName);
    return nullptr;
  }
  OwnerOnly private_dir(FILE_ALL_ACCESS, *parent);
  // A name that stands there already (a run killed outright left it, or
  // someone planted it) is never entered: the next number is tried.
  for (int n = 0; n < 100; ++n) {
    const std::string name =
        "." + std::string(stem) + (n == 0 ? "" : "." + std::to_string(n)) + ".work";
    const std::string path = join(*parent, name);
    if (!CreateDirectoryW(wide(path).c_str(), private_dir.get())) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
      failed(error);
      return nullptr;
    }
    const HANDLE dir = CreateFileW(
        wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE || !is_name_itself(dir, path)) {
      // Swapped between the two calls: not ours.
      failed(dir == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_ALREADY_EXISTS);
      if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
      return nullptr;
    }
    auto work = std::make_shared<Win32WorkDir>(*parent, name, dir, last_error_);
    remove_at_exit(work);
    return work;
  }
  failed(ERROR_ALREADY_EXISTS);
  return nullptr;
}

void Win32Platform::sleep_ms(int ms) {
  if (caught_signal.load() != 0 || ms <= 0) return;
  wait_for(nullptr, static_cast<DWORD>(ms));
}

int Win32Platform::current_drive() { return drive_; }

void Win32Platform::select_drive(int drive) {
  if (drive == drive_ || !drive_root(drive)) return;
  const std::optional<std::string> old_dir = working_dir();
  // A remembered directory that has gone since leaves the drive at its root.
  const std::string target = *drive_dir(drive);
  if (!set_current_dir(target) && !set_current_dir(*drive_root(drive))) {
    failed();
    return;
  }
  if (old_dir) drive_cwd_[drive_] = *old_dir;
  drive_cwd_.erase(drive);
  drive_ = drive;
}

int Win32Platform::current_dir(int drive, std::string& dir) {
  if (!drive_root(drive)) {
    failed(kNoDevice);
    return -1;
  }
  const std::optional<std::string> found = drive_dir(drive);
  if (!found) {
    failed();
    return -1;
  }
  dir = *found;
  return 0;
}

int Win32Platform::change_dir(std::string_view path) {
  const DosPath dos = path.starts_with(kLongPrefix) ? DosPath{} : split_dos_path(path);
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  // Outside "\\?\" paths, which the current directory and a started
  // program's are, such a name is the device: nothing made there is a file.
  if (names_device(*host)) {
    failed(kDeviceName);
    return -1;
  }
  if (dos.drive != 0 && dos.drive != drive_) {
    // Another drive's directory only has to exist; the process stays put.
    if (!is_dir(*host)) {
      failed(exists(*host) ? kNotDirectory : ERROR_PATH_NOT_FOUND);
      return -1;
    }
    drive_cwd_[dos.drive] = *host;
    return 0;
  }
  if (exists(*host) && !is_dir(*host)) {
    failed(kNotDirectory);
    return -1;
  }
  if (!set_current_dir(*host)) {
    failed();
    return -1;
  }
  return 0;
}

std::string Win32Platform::find_program(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos) return std::string(name);
  std::string file(name);
  if (base_name(file).size() == file.size()) file += ".exe";
  auto runnable = [](const std::string& path) {
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  // Only absolute entries: a relative one (or ".") names whatever directory
  // the run is in, which others may write. "\DIR" is relative to a drive.
  const std::string search = environment("PATH");
  std::size_t start = 0;
  while (start <= search.size()) {
    const std::size_t end = std::min(search.find(';', start), search.size());
    std::string dir = search.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    const bool absolute =
        (dir.size() >= 3 && dir[1] == ':' && drive_number(dir[0]) != 0 && is_separator(dir[2])) ||
        (dir.size() >= 2 && is_separator(dir[0]) && is_separator(dir[1]));
    if (absolute) {
      const std::string candidate = join(dir, file);
      if (runnable(candidate)) return candidate;
    }
    start = end + 1;
  }
  if (!exe_dir_.empty()) {
    const std::string beside = join(exe_dir_, file);
    if (runnable(beside)) return beside;
  }
  return std::string();
}

int Win32Platform::run_program(const std::string& program, const std::vector<std::string>& argv) {
  return run_program_in(program, argv, std::string(), *last_error_);
}

void Win32Platform::catch_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int Win32Platform::pending_signal() { return caught_signal.load(); }

std::int64_t Win32Platform::now() {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  const std::int64_t ns = file_time_ns(time);
  return ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
}

std::tm Win32Platform::local_time(std::int64_t t) {
  // The C runtime's zone (TZ, else the system's), but it refuses times
  // before 1970: those get its standard offset, without daylight saving.
  std::tm broken{};
  const __time64_t value = t;
  if (t >= 0 && _localtime64_s(&broken, &value) == 0) return broken;
  return utc_breakdown(t - static_cast<std::int64_t>(_timezone));
}

std::tm Win32Platform::utc_time(std::int64_t t) { return utc_breakdown(t); }

std::string Win32Platform::environment(std::string_view name) {
  const std::wstring variable = wide(name);
  const DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
  if (size <= 1) return std::string();
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(variable.c_str(), value.data(), size));
  return narrow(value);
}

int Win32Platform::make_private_dir(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  // It takes its parent's permissions: out_dir's keep others out here.
  if (!CreateDirectoryW(wide(*host).c_str(), nullptr)) {
    failed();
    return -1;
  }
  return 0;
}

int Win32Platform::remove_dir(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  if (!RemoveDirectoryW(wide(*host).c_str())) {
    failed();
    return -1;
  }
  return 0;
}

int Win32Platform::list_dir(std::string_view path, std::vector<DirFile>& files) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return -1;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide(join(*host, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    failed();
    return -1;
  }
  files.clear();
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    DirFile file;
    file.name = narrow(found.cFileName);
    // A symbolic link (or another reparse point) is told, never followed.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      file.link = true;
      files.push_back(file);
      continue;
    }
    if (file_identity(join(*host, file.name), file.identity) == 0) files.push_back(file);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

int Win32Platform::try_lock_file(std::string_view, std::unique_ptr<RawFile>&, LockOwner&) {
  failed(ERROR_NOT_SUPPORTED);
  return -1;
}

int Win32Platform::may_use_dir(std::string_view, bool) { return 0; }

std::string Win32Platform::user_name() { return environment("USERNAME"); }

int Win32Platform::output_identity(FileIdentity&) {
  failed(ERROR_NOT_SUPPORTED);
  return -1;
}

std::string Win32Platform::running_program_dir() { return exe_dir_; }

std::int64_t Win32Platform::steady_ms() { return static_cast<std::int64_t>(::GetTickCount64()); }

int Win32Platform::run_program_output(const std::string&, const std::vector<std::string>&,
                                      std::string&) {
  failed(ERROR_NOT_SUPPORTED);
  return -1;
}

std::unique_ptr<DirWatch> Win32Platform::watch_dir(std::string_view) {
  failed(ERROR_NOT_SUPPORTED);
  return nullptr;
}

void Win32Platform::out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void Win32Platform::err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string Win32Platform::last_error() { return error_text(*last_error_); }

std::string Win32Platform::error_text(std::int64_t code) {
  // The texts of the Linux build for what the runs meet, so both consoles
  // read alike.
  switch (code) {
    case 0:
      return "Success";
    case kIsDirectory:
      return "Is a directory";
    case kNotRegular:
      return "Not a regular file";
    case kNoDevice:
      return "No such device";
    case kInterrupted:
      return "Interrupted system call";
    case kNotDirectory:
      return "Not a directory";
    case kTooManyLinks:
      return "Too many levels of symbolic links";
    case kDeviceName:
      return "Is a Windows device name";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_DIR_NOT_EMPTY:
      return "Directory not empty";
    case ERROR_NOT_SAME_DEVICE:
      return "Invalid cross-device link";
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return "Invalid argument";
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_BAD_EXE_FORMAT:
      return "Exec format error";
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return "Input/output error";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = size > 0 ? narrow(std::wstring_view(text, size)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Unknown error " + std::to_string(code) : message;
}

void Win32Platform::end_process(int code) {
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace tovrank
