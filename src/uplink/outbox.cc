/*
 * Keeps one directory of files to upload and the state that outlives a run. open() comes first,
 * since the steps after it rely on its lock, work directory and loaded records. scan() and take()
 * make jobs through look_at(), which notes the file's identity; acknowledged() compares that
 * identity again before it renames anything. Records are changed in memory and reach the disk
 * through save(), so the methods that settle a file drop its record and save before they rename
 * it.
 */
#include "uplink/outbox.h"

#include <algorithm>
#include <tuple>

#include "core/common.h"
#include "pfh/pfh_reader.h"
#include "platform/dos_path.h"
#include "uplink/upload_file.h"

namespace tovrank::uplink {

namespace {

constexpr const char* kStateTemp = "state.tmp";
constexpr const char* kSendSuffix = ".send";
constexpr int kMostSameDay = 99;

bool ends_with_out(std::string_view name, bool any_case) {
  // The name must be longer than the extension: "a.out" passes, a bare ".out" does not.
  if (name.size() <= 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return any_case ? equal_ignoring_case(ext, ".out") : ext == ".out";
}

// Names that a state line can hold and that are no file of ours.
bool usable_name(std::string_view name) {
  // The prefix is common to kLockName, kStateName and kWorkName, so take() cannot offer the
  // uploader's own files for sending.
  return name.find('\n') == std::string_view::npos && !name.starts_with(".tovrank-upload");
}

}  // namespace

Outbox::Outbox(Platform& os, std::string dir, Log log)
    : os_(os), dir_(std::move(dir)), log_(std::move(log)) {}

Outbox::~Outbox() {
  // Set once open() has made the directory under the lock. Without this test, an Outbox that
  // failed to get the lock would delete the files of the one that holds it. lock_ is destroyed
  // after this body, so the clean-up still runs under the lock.
  if (!work_made_) return;
  const std::string work = path_of(kWorkName);
  std::vector<DirFile> files;
  if (os_.list_dir(work, files) == 0) {
    for (const DirFile& file : files) os_.remove_file(join_host_path(work, file.name));
  }
  os_.remove_dir(work);
}

std::string Outbox::path_of(std::string_view name) const { return join_host_path(dir_, name); }

std::string Outbox::work_path(std::string_view name) const {
  return join_host_path(path_of(kWorkName), std::string(name) + kSendSuffix);
}

int Outbox::open(std::string& error) {
  LockOwner owner;
  // The lock comes before all else, because the steps below delete and remake what a running
  // uploader would be using.
  const int locked = os_.try_lock_file(path_of(kLockName), lock_, owner);
  if (locked == 1) {
    error = "another tovrank-upload uses " + dir_;
    return 1;
  }
  if (locked == 2) {
    error = path_of(kLockName) + " belongs to " + owner.file_owner + ", not to this user";
    return -1;
  }
  if (locked != 0) {
    error = path_of(kLockName) + ": " + os_.last_error();
    return -1;
  }
  // Left by a run that ended without its clean-up; we hold the lock, so no
  // other uploader works in it.
  const std::string work = path_of(kWorkName);
  std::vector<DirFile> left;
  if (os_.list_dir(work, left) == 0) {
    for (const DirFile& file : left) {
      if (file.name == kStateTemp || file.name.ends_with(kSendSuffix))
        os_.remove_file(join_host_path(work, file.name));
    }
  }
  // The result is not checked, as the directory need not exist; a failure to make it anew is what
  // counts.
  os_.remove_dir(work);
  if (os_.make_private_dir(work) != 0) {
    error = "cannot make the work directory " + work + ": " + os_.last_error();
    return -1;
  }
  // Set before the state is read, so the destructor removes the directory even when read_state
  // fails.
  work_made_ = true;
  return read_state(os_, path_of(kStateName), records_, error);
}

void Outbox::set_record(const UploadRecord& record) {
  // A record of the same name is replaced, not doubled. The parameter hides the method record(),
  // hence `this->`.
  if (UploadRecord* const there = this->record(record.name)) {
    *there = record;
  } else {
    records_.push_back(record);
  }
}

void Outbox::forget(std::string_view name) { drop_record(records_, name); }

int Outbox::save() {
  std::string error;
  // The temporary file lies in the work directory, so save() depends on a successful open().
  const std::string temp = join_host_path(path_of(kWorkName), kStateTemp);
  if (write_state(os_, temp, path_of(kStateName), dir_, records_, error) == 0) return 0;
  log_(Priority::error, "state not saved: " + error);
  return -1;
}

std::string Outbox::outcome_name(std::string_view name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  // The last dot ends the base, and a leading dot is no extension. On 5 March 2024 "pass.1.out"
  // with ".ul" gives "pass.1.20240305.ul", and "pass.1.20240305-2.ul" if that is there already.
  const std::string_view base =
      dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const std::tm utc = os_.utc_time(os_.now());
  const std::string stem =
      std::string(base) + format(".%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  std::string target = stem + std::string(ext);
  FileIdentity there;
  for (int n = 2; n <= kMostSameDay && os_.file_identity(path_of(target), there) == 0; ++n)
    target = stem + "-" + std::to_string(n) + std::string(ext);
  return target;
}

void Outbox::rename_aside(const std::string& name, std::string_view ext, const std::string& text,
                          Priority priority) {
  const std::string target = outcome_name(name, ext);
  if (os_.rename_file(path_of(name), path_of(target)) != 0) {
    log_(Priority::error, shown(name) + " " + text + ", kept: cannot rename it to " +
                              shown(target) + ": " + os_.last_error());
    return;
  }
  os_.sync_dir(dir_);
  log_(priority, shown(name) + " " + text + ", renamed " + shown(target));
}

bool Outbox::acknowledged(const UploadJob& job, std::uint32_t file_number) {
  forget(job.name);
  save();
  const std::string as = "file " + std::to_string(file_number);
  FileIdentity now;
  if (os_.file_identity(path_of(job.name), now) != 0) {
    log_(Priority::warning, shown(job.name) + " acknowledged as " + as + ", but it has vanished");
    // True although the file is gone: nothing is left here that still needs sending.
    return true;
  }
  // Renaming a changed file to .ul would mark bytes as uploaded that never went out.
  if (now != job.identity) {
    log_(Priority::warning, shown(job.name) + " changed while it was sent: " + as +
                                " holds the bytes sent; kept, to be sent again as a new file");
    return false;
  }
  rename_aside(job.name, ".ul", "acknowledged as " + as, Priority::info);
  return true;
}

void Outbox::refused(const UploadJob& job, const std::string& why) {
  // Without its record, a later file of this name starts as a new upload instead of continuing the
  // refused one.
  forget(job.name);
  save();
  rename_aside(job.name, ".err", "refused: " + why, Priority::error);
}

bool Outbox::look_at(const std::string& name, UploadJob& job) {
  std::unique_ptr<RawFile> file = os_.open_raw(path_of(name), RawMode::Read);
  if (!file) {
    log_(Priority::warning, shown(name) + " cannot be opened, kept: " + os_.last_error());
    return false;
  }
  pfhinfo::FileReport report;
  std::string error;
  // Identity and contents are read through the same open file, so they belong together even if the
  // name is given to another file meanwhile.
  if (file->identity(job.identity) != 0 || pfhinfo::inspect_file(*file, report, error) != 0) {
    log_(Priority::warning,
         shown(name) + " cannot be read, kept: " + (error.empty() ? os_.last_error() : error));
    return false;
  }
  std::string why = unsendable_reason(report);
  // The protocol's length has 32 bits: 4294967295 bytes still fit, and the cast below loses
  // nothing.
  if (why.empty() && report.file_size > 0xFFFFFFFF) why = "longer than 4 GiB";
  if (!why.empty()) {
    rename_aside(name, ".err", "not sent: " + why, Priority::error);
    return false;
  }
  // The job points back here, so the Outbox must outlive its jobs.
  job.outbox = this;
  job.name = name;
  job.length = static_cast<std::uint32_t>(report.file_size);
  return true;
}

std::vector<UploadJob> Outbox::scan(bool any_case) {
  std::vector<DirFile> files;
  std::vector<UploadJob> jobs;
  if (os_.list_dir(dir_, files) != 0) {
    log_(Priority::error, "cannot read " + dir_ + ": " + os_.last_error());
    return jobs;
  }
  std::erase_if(files, [any_case](const DirFile& file) {
    return !ends_with_out(file.name, any_case) || !usable_name(file.name);
  });
  // The name settles equal times, so the order does not hang on how the directory is listed.
  std::sort(files.begin(), files.end(), [](const DirFile& a, const DirFile& b) {
    return std::tie(a.identity.modified_ns, a.name) < std::tie(b.identity.modified_ns, b.name);
  });
  for (const DirFile& file : files) {
    UploadJob job;
    if (look_at(file.name, job)) jobs.push_back(job);
  }
  return jobs;
}

bool Outbox::take(const std::string& name, UploadJob& job) {
  if (!usable_name(name)) {
    log_(Priority::error, shown(name) + " is not a name this uploader takes, kept");
    return false;
  }
  return look_at(name, job);
}

}  // namespace tovrank::uplink
