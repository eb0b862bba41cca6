/*
 * Keeps a whole platform in memory: files, directories, per-drive current directories, a clock,
 * console text and started programs. Paths are resolved by absolute() and looked up by key(), its
 * upper-case form, so names that differ only in ASCII case meet in the same entry. An open file
 * shares its data block with the entry in files_, so bytes written through a handle show at once
 * in file() and list_dir(). Switches and name sets such as fail_read, held_locks and not_regular
 * steer calls into failure, which is reported through fail() and the return value. Several calls
 * also append to one trace, from which the order of operations can be read back.
 */
#include "platform/fake_platform.h"

#include <algorithm>

#include "platform/civil_time.h"
#include "platform/dos_path.h"

namespace tovrank {

namespace {

// The drive of an absolute fake name ("C:\DIR").
int drive_of(std::string_view abs) { return drive_number(abs[0]); }

// "C:\A\B" gives "C:\A" and "C:\A" gives "C:". A bare drive is its own parent, so loops that climb
// must stop at a length of 2.
std::string parent_of(const std::string& abs) {
  const std::size_t cut = abs.rfind('\\');
  return cut == std::string::npos ? abs : abs.substr(0, cut);
}

}  // namespace

// An open handle with its own position on bytes shared with files_. Two handles on one file see
// each other's writes at once, and a handle goes on working after the file is renamed or removed.
class FakeFile : public RawFile {
 public:
  // The parameter is empty once moved from, so bytes_ is taken from data_. This relies on data_
  // being declared before bytes_, since members are initialised in order of declaration.
  FakeFile(FakePlatform& os, std::shared_ptr<FakePlatform::Data> data, bool writable,
           std::string key = {})
      : os_(os),
        data_(std::move(data)),
        bytes_(&data_->bytes),
        writable_(writable),
        key_(std::move(key)) {}

  std::int64_t read(void* buffer, std::size_t size) override {
    if (os_.fail_read) {
      os_.fail("Input/output error");
      return -1;
    }
    // Seeking past the end is allowed, so this test must come before the subtraction below, which
    // would wrap around for a larger pos_.
    if (pos_ >= bytes_->size()) return 0;
    const std::size_t n = std::min(size, bytes_->size() - pos_);
    std::copy_n(bytes_->data() + pos_, n, static_cast<char*>(buffer));
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }

  // A negative disk_space means no limit. With 10 bytes left, a write of 16 stores 10, returns 10
  // and reports the full disk; the next write stores nothing and returns -1. Overwritten bytes use
  // up space just as appended ones do.
  std::int64_t write(const void* buffer, std::size_t size) override {
    if (!writable_) {
      os_.fail("Bad file descriptor");
      return -1;
    }
    std::size_t n = size;
    if (os_.disk_space >= 0)
      n = std::min<std::size_t>(size, static_cast<std::size_t>(os_.disk_space));
    // A write of zero bytes succeeds even on a full disk.
    if (n == 0 && size > 0) {
      os_.fail("No space left on device");
      return -1;
    }
    // When the position lies past the end, the gap is filled with zero bytes. The size never
    // shrinks here.
    if (bytes_->size() < pos_ + n) bytes_->resize(pos_ + n);
    std::copy_n(static_cast<const char*>(buffer), n, bytes_->data() + pos_);
    pos_ += n;
    // The clock counts whole seconds, so a growing counter is added: two writes within one second
    // still get different times, and a change can be noticed.
    data_->modified_ns = os_.clock * 1000000000 + ++os_.writes_;
    if (os_.disk_space >= 0) os_.disk_space -= static_cast<std::int64_t>(n);
    if (n < size) os_.fail("No space left on device");
    return static_cast<std::int64_t>(n);
  }

  // For a Whence other than Current and End the base stays 0, the start of the file. A target
  // before the start fails and leaves the position where it was.
  std::int64_t seek(std::int64_t offset, Whence whence) override {
    std::int64_t base = 0;
    if (whence == Whence::Current) base = static_cast<std::int64_t>(pos_);
    if (whence == Whence::End) base = static_cast<std::int64_t>(bytes_->size());
    if (base + offset < 0) {
      os_.fail("Invalid argument");
      return -1;
    }
    pos_ = static_cast<std::size_t>(base + offset);
    return static_cast<std::int64_t>(pos_);
  }

  int lock_exclusive() override { return 0; }
  // Returns 1 when held_locks names this file's key, else 0. Taking the lock adds nothing to
  // held_locks, which is only consulted here.
  int try_lock_exclusive() override {
    if (!os_.held_locks.count(key_)) return 0;
    os_.fail("Resource temporarily unavailable");
    return 1;
  }
  int sync() override {
    if (!os_.fail_sync) return 0;
    os_.fail("Input/output error");
    return -1;
  }
  // The inode belongs to the data block, not to the name, so a file keeps its identity across a
  // rename. The fields match those of file_identity(), so a handle and a path can be compared.
  int identity(FileIdentity& id) override {
    id = FileIdentity{1, data_->inode, static_cast<std::int64_t>(bytes_->size()),
                      data_->modified_ns};
    return 0;
  }
  int close() override { return 0; }

 private:
  FakePlatform& os_;
  std::shared_ptr<FakePlatform::Data> data_;
  // Points into *data_, whose shared ownership keeps it valid after the entry is gone from files_.
  std::string* bytes_;
  bool writable_;
  std::string key_;
  std::size_t pos_ = 0;
};

// The lock on a directory; closing it releases the lock.
class FakeDirLock : public RawFile {
 public:
  explicit FakeDirLock(FakePlatform& os) : os_(os) {}
  // Dropping the lock object releases it just as an explicit close does.
  ~FakeDirLock() override { close(); }
  std::int64_t read(void*, std::size_t) override { return -1; }
  std::int64_t write(const void*, std::size_t) override { return -1; }
  std::int64_t seek(std::int64_t, Whence) override { return -1; }
  int lock_exclusive() override { return 0; }
  int try_lock_exclusive() override { return 0; }
  int sync() override { return 0; }
  int identity(FileIdentity&) override { return -1; }
  // open_ lets the release enter the trace once, although the destructor closes again after an
  // explicit close.
  int close() override {
    if (open_) os_.trace.push_back("unlock_dir");
    open_ = false;
    return 0;
  }

 private:
  FakePlatform& os_;
  bool open_ = true;
};

FakePlatform::FakePlatform() = default;

// Each block gets a fresh inode, so a file that is removed and created again under the same name
// has another identity.
std::shared_ptr<FakePlatform::Data> FakePlatform::new_data(std::string_view bytes) {
  auto data = std::make_shared<Data>();
  data->bytes = bytes;
  data->inode = next_inode_++;
  data->modified_ns = clock * 1000000000 + ++writes_;
  return data;
}

// Sets a whole second without the write counter; a later write replaces it. A path with no file is
// ignored.
void FakePlatform::set_modified(std::string_view path, std::int64_t seconds) {
  const auto it = files_.find(key(path));
  if (it != files_.end()) it->second.data->modified_ns = seconds * 1000000000;
}

// Resolves a path the MS-DOS way, keeping the case as written. With C:\WORK current,
// "SUB\..\NAME." gives "C:\WORK\NAME". The root of a drive comes out as "C:" with no separator,
// which is why other methods test for a length of 2.
std::string FakePlatform::absolute(std::string_view path) const {
  const DosPath dos = split_dos_path(path);
  const int drive = dos.drive != 0 ? dos.drive : drive_;
  std::vector<std::string> parts;
  auto take = [&parts](const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      if (name == "..") {
        // ".." at the root of a drive stays at the root.
        if (!parts.empty()) parts.pop_back();
      } else if (name != ".") {
        parts.emplace_back(without_trailing_dot(name));
      }
    }
  };
  // A path such as "D:X" starts from the current directory of D, whichever drive is selected. Its
  // names must be taken before those of the path, so that a leading ".." can climb out of it.
  if (!dos.rooted) {
    const auto it = cwd_.find(drive);
    if (it != cwd_.end()) take(split_dos_path(it->second).names);
  }
  take(dos.names);
  std::string abs = std::string(1, drive_letter(drive)) + ":";
  for (const std::string& part : parts) abs += "\\" + part;
  return abs;
}

std::string FakePlatform::key(std::string_view path) const { return upper_ascii(absolute(path)); }

// Adds the directory and its parents: "C:\A\B" enters C:\A\B and C:\A. The loop stops at the bare
// drive, so roots are not put in dirs_ and count as present by their length.
void FakePlatform::add_dir(std::string_view path) {
  std::string k = key(path);
  while (k.size() > 2) {
    dirs_.insert(k);
    k = parent_of(k);
  }
}

void FakePlatform::add_file(std::string_view path, std::string_view bytes) {
  const std::string abs = absolute(path);
  // A bare "C:" would resolve to the current directory of C, so the separator is put back to mean
  // the root.
  add_dir(parent_of(abs) + (parent_of(abs).size() == 2 ? "\\" : ""));
  // An existing file gets a new data block; handles already open keep the old one.
  files_[upper_ascii(abs)] = Node{abs, new_data(bytes)};
}

bool FakePlatform::has_file(std::string_view path) const { return files_.count(key(path)) != 0; }

// A missing file gives the same empty string as an empty one; has_file() tells them apart.
std::string FakePlatform::file(std::string_view path) const {
  const auto it = files_.find(key(path));
  return it == files_.end() ? std::string() : it->second.data->bytes;
}

std::vector<std::string> FakePlatform::files() const {
  std::vector<std::string> names;
  for (const auto& [k, node] : files_) names.push_back(node.name);
  return names;
}

// The order of the checks decides which error a name in several sets gives: drive, fail_open,
// directory, existing name, irregular file, link, then missing file.
std::unique_ptr<RawFile> FakePlatform::open_raw(std::string_view path, RawMode mode) {
  const std::string abs = absolute(path);
  const std::string k = upper_ascii(abs);
  if (!drives.count(drive_of(abs))) {
    fail("No such file or directory");
    return nullptr;
  }
  // An entry of fail_open may be the upper-case key or the absolute path as spelled by the caller.
  if (fail_open.count(k) || fail_open.count(abs)) {
    fail("Permission denied");
    return nullptr;
  }
  if (dirs_.count(k) || k.size() == 2) {
    fail(mode == RawMode::CreateExclusive ? "File exists" : "Is a directory");
    return nullptr;
  }
  auto it = files_.find(k);
  // Exclusive creation must report an existing name, so this comes before the general refusal of
  // irregular files.
  if (mode == RawMode::CreateExclusive && (it != files_.end() || not_regular.count(k))) {
    fail("File exists");
    return nullptr;
  }
  if (not_regular.count(k)) {
    fail("Not a regular file");
    return nullptr;
  }
  if (links.count(k) && mode == RawMode::UpdateOrCreatePrivate) {
    fail("Is a symbolic link, not followed: remove the link");
    return nullptr;
  }
  if (links.count(k) && (mode == RawMode::ReadNoLink || mode == RawMode::ReadOwn)) {
    fail("Too many levels of symbolic links");
    return nullptr;
  }
  if (it == files_.end()) {
    // These modes need an existing file; the others go on to create one, provided its directory
    // exists.
    if (mode == RawMode::Read || mode == RawMode::ReadNoLink || mode == RawMode::ReadOwn ||
        mode == RawMode::Update) {
      fail("No such file or directory");
      return nullptr;
    }
    const std::string parent = upper_ascii(parent_of(abs));
    if (parent.size() > 2 && !dirs_.count(parent)) {
      fail("No such file or directory");
      return nullptr;
    }
    it = files_.emplace(k, Node{abs, new_data("")}).first;
  } else if (mode == RawMode::Replace) {
    // The block is emptied in place, so the inode stays and other open handles see the file become
    // empty.
    it->second.data->bytes.clear();
  }
  // The hook runs after the file has been created or emptied and before the caller gets a handle,
  // so it can act in between.
  if (on_open) on_open(k);
  const bool writable =
      mode != RawMode::Read && mode != RawMode::ReadNoLink && mode != RawMode::ReadOwn;
  return std::make_unique<FakeFile>(*this, it->second.data, writable, k);
}

int FakePlatform::remove_file(std::string_view path) {
  // The attempt is traced before any check, so failed removals appear too.
  trace.push_back("remove " + key(path));
  if (fail_remove || undeletable.count(key(path))) {
    fail("Permission denied");
    return -1;
  }
  if (files_.erase(key(path)) == 0) {
    fail("No such file or directory");
    return -1;
  }
  return 0;
}

// Replaces a file that already has the target name. The data block moves along, so inode, time and
// open handles carry over.
int FakePlatform::rename_file(std::string_view from, std::string_view to) {
  trace.push_back("rename " + key(from) + " " + key(to));
  if (fail_rename || no_rename.count(key(from)) != 0) {
    fail("Input/output error");
    return -1;
  }
  const auto it = files_.find(key(from));
  if (it == files_.end()) {
    fail("No such file or directory");
    return -1;
  }
  // The node is copied out before the erase, which destroys it. Erasing before inserting also
  // makes a rename that changes only the case work, where both names have the same key.
  Node node = it->second;
  files_.erase(it);
  node.name = absolute(to);
  files_[upper_ascii(node.name)] = node;
  return 0;
}

std::string FakePlatform::absolute_path(std::string_view path) { return absolute(path); }

// Makes one level only: unlike add_dir(), it fails when the parent is missing.
int FakePlatform::make_private_dir(std::string_view path) {
  const std::string k = key(path);
  const std::string parent = upper_ascii(parent_of(absolute(path)));
  if (dirs_.count(k) || files_.count(k) || (parent.size() > 2 && !dirs_.count(parent))) {
    fail(dirs_.count(k) || files_.count(k) ? "File exists" : "No such file or directory");
    return -1;
  }
  dirs_.insert(k);
  return 0;
}

int FakePlatform::remove_dir(std::string_view path) {
  const std::string k = key(path);
  // The separator in the prefix keeps C:\AB from counting as inside C:\A.
  const auto inside = [&k](const std::string& other) { return other.starts_with(k + "\\"); };
  if (!dirs_.count(k) ||
      std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return inside(f.first); }) ||
      std::any_of(dirs_.begin(), dirs_.end(), inside)) {
    fail(dirs_.count(k) ? "Directory not empty" : "No such file or directory");
    return -1;
  }
  dirs_.erase(k);
  return 0;
}

int FakePlatform::file_identity(std::string_view path, FileIdentity& id) {
  trace.push_back("identity " + key(path));
  const auto it = files_.find(key(path));
  if (it == files_.end()) {
    fail("No such file or directory");
    return -1;
  }
  const Data& data = *it->second.data;
  id = FileIdentity{1, data.inode, static_cast<std::int64_t>(data.bytes.size()), data.modified_ns};
  return 0;
}

int FakePlatform::sync_dir(std::string_view path) {
  trace.push_back("sync_dir " + key(path));
  if (!fail_sync_dir) return 0;
  fail("Input/output error");
  return -1;
}

// Does not look at held_locks, unlike try_lock_dir(); a failure leaves no trace entry.
std::unique_ptr<RawFile> FakePlatform::lock_dir(std::string_view path) {
  if (fail_lock_dir) {
    fail("Permission denied");
    return nullptr;
  }
  trace.push_back("lock_dir " + key(path));
  return std::make_unique<FakeDirLock>(*this);
}

// Returns 0 with the lock, 1 when another holds it and -1 on failure. A lock the caller passes in
// is released first, whatever the result.
int FakePlatform::try_lock_dir(std::string_view path, std::unique_ptr<RawFile>& lock) {
  lock.reset();
  if (fail_lock_dir) {
    fail("Permission denied");
    return -1;
  }
  if (held_locks.count(key(path))) {
    fail("Resource temporarily unavailable");
    return 1;
  }
  trace.push_back("lock_dir " + key(path));
  lock = std::make_unique<FakeDirLock>(*this);
  return 0;
}

// Looks at all four sets, since a name listed only in not_regular or links has no entry in files_.
bool FakePlatform::name_exists(std::string_view path) {
  const std::string k = key(path);
  return files_.count(k) != 0 || dirs_.count(k) != 0 || not_regular.count(k) != 0 ||
         links.count(k) != 0;
}

bool FakePlatform::has_dir(std::string_view path) const { return dirs_.count(key(path)) != 0; }

// The names of a work directory are the fake's paths inside it.
class FakeWorkDir : public WorkDir {
 public:
  FakeWorkDir(FakePlatform& os, std::string dir, std::string name, std::string parent)
      : os_(os), dir_(std::move(dir)), name_(std::move(name)), parent_(std::move(parent)) {}

  const std::string& name() const override { return name_; }
  // Goes through the platform's own open, so its failure switches hold inside the work directory
  // as well.
  std::unique_ptr<RawFile> open_raw(std::string_view name, RawMode mode) override {
    return os_.open_raw(inside(name), mode);
  }
  int remove_file(std::string_view name) override { return os_.remove_file(inside(name)); }
  // The target goes into the directory that was current when the work directory was made, even if
  // the current one has changed since. Without `replace`, any existing name there, a directory
  // included, makes the move fail and leaves the file in place.
  int move_out(std::string_view name, std::string_view target, bool replace) override {
    os_.trace.push_back("move_out " + os_.key(inside(name)) + " " +
                        os_.key(parent_ + "\\" + std::string(target)));
    if (os_.fail_rename) {
      os_.fail("Input/output error");
      return -1;
    }
    const auto it = os_.files_.find(os_.key(inside(name)));
    if (it == os_.files_.end()) {
      os_.fail("No such file or directory");
      return -1;
    }
    if (!replace && os_.name_exists(parent_ + "\\" + std::string(target))) {
      os_.fail("File exists");
      return -1;
    }
    FakePlatform::Node node = it->second;
    os_.files_.erase(it);
    node.name = os_.absolute(parent_ + "\\" + std::string(target));
    os_.files_[os_.key(node.name)] = node;
    return 0;
  }
  int run_program(const std::string& program, const std::vector<std::string>& argv) override {
    // The program sees the work directory as its current one.
    const int drive = os_.drive_;
    // The drive number is read once, so the same entry is restored even if the program selects
    // another drive.
    const std::string saved = os_.cwd_[drive];
    os_.cwd_[drive] = dir_;
    const int result = os_.run_program(program, argv);
    os_.cwd_[drive] = saved;
    return result;
  }
  int remove_all() override {
    // A repeated call succeeds without a second trace entry, so removing early and again at exit
    // does no harm.
    if (removed_) return 0;
    removed_ = true;
    os_.trace.push_back("remove_all " + os_.key(dir_));
    const std::string prefix = os_.key(dir_) + "\\";
    std::erase_if(os_.files_, [&prefix](const auto& f) { return f.first.starts_with(prefix); });
    os_.dirs_.erase(os_.key(dir_));
    return 0;
  }

 private:
  std::string inside(std::string_view name) const { return dir_ + "\\" + std::string(name); }

  FakePlatform& os_;
  std::string dir_;  // absolute
  std::string name_;
  std::string parent_;
  bool removed_ = false;
};

// Tries up to 100 names and takes the first free one: for the stem "A" these are ".A.work",
// ".A.1.work" and so on to ".A.99.work".
std::shared_ptr<WorkDir> FakePlatform::make_work_dir(std::string_view stem) {
  if (fail_work_dir) {
    fail("Permission denied");
    return nullptr;
  }
  const std::string parent = absolute(".");
  for (int n = 0; n < 100; ++n) {
    const std::string name =
        "." + std::string(stem) + (n == 0 ? "" : "." + std::to_string(n)) + ".work";
    const std::string dir = absolute(name);
    if (name_exists(dir)) continue;
    dirs_.insert(upper_ascii(dir));
    trace.push_back("work_dir " + upper_ascii(dir));
    auto work = std::make_shared<FakeWorkDir>(*this, dir, name, parent);
    // Registered here so that the directory is also cleared away when the caller does not remove
    // it itself.
    remove_at_exit(work);
    return work;
  }
  fail("File exists");
  return nullptr;
}

// Returns at once and only records the time. The clock holds whole seconds, so the rest is carried
// over: two sleeps of 600 ms move it by 0 and then 1 second, with 200 ms kept.
void FakePlatform::sleep_ms(int ms) {
  sleeps.push_back(ms);
  slept_ms += ms;
  if (sleep_moves_clock) {
    slept_part_ms_ += ms;
    clock += slept_part_ms_ / 1000;
    slept_part_ms_ %= 1000;
  }
  // Called last, so the hook sees the clock already moved.
  if (on_sleep) on_sleep(*this);
}

int FakePlatform::current_drive() { return drive_; }

void FakePlatform::select_drive(int drive) {
  // An unknown drive is ignored without an error; current_drive() shows whether the change took
  // place.
  if (drives.count(drive)) drive_ = drive;
}

// A drive without an entry is at its root. The bare "C:" gets its separator here, because "C:"
// alone would mean the current directory of C.
int FakePlatform::current_dir(int drive, std::string& dir) {
  if (!drives.count(drive)) {
    fail("No such device");
    return -1;
  }
  const auto it = cwd_.find(drive);
  dir = it != cwd_.end() ? it->second : std::string(1, static_cast<char>('A' + drive - 1)) + ":";
  if (dir.size() == 2) dir += "\\";
  return 0;
}

// Changes the directory remembered for the path's drive but does not select that drive. On failure
// the old directory stays.
int FakePlatform::change_dir(std::string_view path) {
  const std::string abs = absolute(path);
  const int drive = drive_of(abs);
  if (!drives.count(drive) || (abs.size() > 2 && !dirs_.count(upper_ascii(abs)))) {
    fail("No such file or directory");
    return -1;
  }
  cwd_[drive] = abs;
  return 0;
}

// Joins the name to program_dir without looking whether such a file exists; an empty program_dir
// gives an empty result.
std::string FakePlatform::find_program(std::string_view name) {
  return program_dir.empty() ? std::string() : program_dir + "/" + std::string(name);
}

// The start is recorded before the callback runs, so the callback finds itself in the lists.
// Without a callback the result is program_result.
int FakePlatform::run_program(const std::string& path, const std::vector<std::string>& argv) {
  started_paths.push_back(path);
  started.push_back(argv);
  if (program) return program(*this, argv);
  return program_result;
}

void FakePlatform::catch_signals() { catching = true; }

// A signal stays unseen until catch_signals() has been called.
int FakePlatform::pending_signal() { return catching ? signal : 0; }

std::int64_t FakePlatform::now() {
  trace.push_back("now");
  return clock;
}

// Shifts the time by utc_offset seconds and breaks it down as UTC: with an offset of 3600, time 0
// gives 01:00.
std::tm FakePlatform::local_time(std::int64_t t) { return utc_time(t + utc_offset); }

std::tm FakePlatform::utc_time(std::int64_t t) { return utc_breakdown(t); }

std::string FakePlatform::environment(std::string_view name) {
  const auto it = env.find(std::string(name));
  return it != env.end() ? it->second : std::string();
}

// console collects both streams in the order they were written, which the separate texts cannot
// show.
void FakePlatform::out(std::string_view text) {
  out_text += text;
  console += text;
}

void FakePlatform::err(std::string_view text) {
  err_text += text;
  console += text;
}

std::string FakePlatform::last_error() { return error_; }

// Throws instead of ending the process, so control returns to whoever catches FakeExit, and local
// objects are destroyed on the way.
void FakePlatform::end_process(int code) { throw FakeExit{code}; }

namespace {

class FakeDirWatch : public DirWatch {
 public:
  explicit FakeDirWatch(FakePlatform& os) : os_(os) {}
  // A pending signal, or no watch callback, ends the wait with -1; otherwise the callback decides
  // the result.
  int wait(int timeout_ms) override {
    if (os_.pending_signal() != 0 || !os_.watch) return -1;
    return os_.watch(os_, timeout_ms);
  }

 private:
  FakePlatform& os_;
};

}  // namespace

// Lists the files directly inside the directory, not its subdirectories, under their names as
// spelled when created or renamed.
int FakePlatform::list_dir(std::string_view path, std::vector<DirFile>& files) {
  files.clear();
  const std::string dir = key(path);
  if (!drives.count(drive_of(dir)) || (dir.size() > 2 && !dirs_.count(dir))) {
    fail("No such file or directory");
    return -1;
  }
  for (const auto& [k, node] : files_) {
    // Both sides are upper-case keys; for a root, `dir` is "C:", just what parent_of gives for a
    // file there.
    if (parent_of(k) != dir) continue;
    const Data& data = *node.data;
    files.push_back(
        DirFile{node.name.substr(node.name.rfind('\\') + 1),
                {1, data.inode, static_cast<std::int64_t>(data.bytes.size()), data.modified_ns},
                links.count(k) != 0});
  }
  return 0;
}

int FakePlatform::run_program_output(const std::string& path, const std::vector<std::string>& argv,
                                     std::string& output) {
  output.clear();
  // run_program() records the start itself, so this must come before the two lines that do so
  // here. The output stays empty in this case.
  if (!program_output) return run_program(path, argv);
  started_paths.push_back(path);
  started.push_back(argv);
  return program_output(*this, argv, output);
}

// Returns 0 with the lock, 1 when it is held, with lock_holder as the owner, 2 when the lock file
// belongs to another user named in lock_file_owners, and -1 when it cannot be opened. Ownership is
// checked before holding.
int FakePlatform::try_lock_file(std::string_view path, std::unique_ptr<RawFile>& lock,
                                LockOwner& owner) {
  trace.push_back("try_lock " + key(path));
  lock.reset();
  owner = LockOwner{};
  const auto foreign = lock_file_owners.find(key(path));
  if (foreign != lock_file_owners.end()) {
    owner.file_owner = foreign->second;
    return 2;
  }
  if (held_locks.count(key(path))) {
    fail("Resource temporarily unavailable");
    owner = lock_holder;
    return 1;
  }
  // Creates the lock file when it is missing, so a lock that was taken leaves a file behind in
  // files_.
  lock = open_raw(path, RawMode::UpdateOrCreate);
  return lock ? 0 : -1;
}

std::unique_ptr<DirWatch> FakePlatform::watch_dir(std::string_view path) {
  // Recorded before the checks, so failed attempts are listed too.
  watched.push_back(key(path));
  const std::string dir = key(path);
  if (fail_watch || (dir.size() > 2 && !dirs_.count(dir))) {
    fail("No such file or directory");
    return nullptr;
  }
  return std::make_unique<FakeDirWatch>(*this);
}

// no_entry refuses any use, no_write only a use that writes.
int FakePlatform::may_use_dir(std::string_view path, bool write) {
  if (no_entry.count(key(path)) || (write && no_write.count(key(path)))) {
    fail("Permission denied");
    return -1;
  }
  return 0;
}

std::string FakePlatform::user_name() { return user; }

int FakePlatform::output_identity(FileIdentity& id) {
  id = output;
  return 0;
}

std::string FakePlatform::running_program_dir() { return program_dir; }

// A directory is ours unless listed in foreign_dirs, and has mode 0700 unless dir_modes gives
// another. On failure neither result is set.
int FakePlatform::dir_owner_and_mode(std::string_view path, bool& ours, unsigned& mode) {
  if (!has_dir(path)) {
    fail("No such file or directory");
    return -1;
  }
  const std::string k = key(path);
  ours = foreign_dirs.count(k) == 0;
  const auto found = dir_modes.find(k);
  mode = found == dir_modes.end() ? 0700 : found->second;
  return 0;
}

}  // namespace tovrank
