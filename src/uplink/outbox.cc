/*
 * Decides what becomes of each upload file in one directory and keeps the records that let an
 * interrupted upload go on later. open() comes first: it takes the lock, makes the work directory
 * that save() needs and fills records_. scan() and take() then finish marks left from an earlier
 * pass, give files that are still changing time to settle, and put each candidate through judge().
 * The jobs they hand out come back through held_reason(), acknowledged() and refused(), which turn
 * the server's answers into records and renames. A rename is the last word on a file; records_
 * bridges the time until then, across runs too.
 */
#include "uplink/outbox.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "core/common.h"
#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"
#include "platform/dos_path.h"
#include "uplink/upload_file.h"

namespace tovrank::uplink {

namespace {

constexpr const char* kLockName = "lock";
constexpr const char* kStateName = "state";
constexpr const char* kWorkStem = "tovrank-upload";
// Bounds the search in outcome_name(): the plain name is tried first, then "-2" up to "-99".
constexpr int kMostSameDay = 99;
// A file expiring sooner than this after it is sent is sent with a warning.
constexpr std::int64_t kSoonSeconds = 3600;

// The name must be longer than the extension, so a bare ".out" is no upload file and "a.out" is
// about the shortest that passes. With any_case, "A.OUT" passes too.
bool ends_with_out(std::string_view name, bool any_case) {
  if (name.size() <= 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return any_case ? equal_ignoring_case(ext, ".out") : ext == ".out";
}

// Names that a state line can hold and that are no file of ours.
bool usable_name(std::string_view name) {
  // The prefix also covers kOldStateName, which may still stand in the outbox itself.
  return name.find('\n') == std::string_view::npos && !name.starts_with(".tovrank-upload");
}

std::string utc_words(Platform& os, std::int64_t t) {
  // std::tm counts years from 1900 and months from 0: March 2024 comes as 124 and 2 and is printed
  // as 2024-03.
  const std::tm utc = os.utc_time(t);
  return format("%04d-%02d-%02d %02d:%02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Gives the first item with this id, or nullptr. The pointer leads into `report`, so it must not
// outlive it.
const pfhinfo::FileItem* item_of(const pfhinfo::FileReport& report, std::uint16_t id) {
  for (const pfhinfo::FileItem& item : report.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// The findings of the named server that mean it refuses or deletes the
// file, not only shows it cut.
bool server_loses_it(const pfhinfo::Finding& finding) {
  // Findings that hold for every reader are left out here, because judge() looks for those among
  // the upload_refusals() before it asks for the named server's rules.
  return finding.severity == pfhinfo::Severity::warning && !pfhinfo::for_every_reader(finding) &&
         (finding.rule == pfhinfo::Rule::upload_size ||
          finding.rule == pfhinfo::Rule::expire_time || finding.rule == pfhinfo::Rule::time_left);
}

}  // namespace

Outbox::Outbox(Platform& os, std::string dir, OutboxConfig config, Log log)
    : os_(os), dir_(std::move(dir)), config_(std::move(config)), log_(std::move(log)) {}

Outbox::~Outbox() {
  // work_ is still null when open() was not called or stopped before the directory was made; there
  // is nothing to clear then.
  if (!work_) return;
  work_->remove_all();
  os_.keep_at_exit(work_);
}

std::string Outbox::path_of(std::string_view name) const { return join_host_path(dir_, name); }

int Outbox::open(std::string& error) {
  const std::string lock = join_host_path(config_.state_dir, kLockName);
  LockOwner owner;
  // The handle goes into the member lock_, so it is kept as long as the Outbox lives. 1 means
  // another holder and 2 a lock file of another user, named in `owner`; other non-zero results are
  // told with the system's text.
  const int locked = os_.try_lock_file(lock, lock_, owner);
  if (locked == 1) {
    error = "another tovrank-upload uses " + dir_ + " (its lock " + lock + " is held)";
    return 1;
  }
  if (locked == 2) {
    error = lock + " belongs to " + owner.file_owner + ", not to this user";
    return -1;
  }
  if (locked != 0) {
    error = lock + ": " + os_.last_error();
    return -1;
  }
  // Made in the private state directory and reached through its handle.
  std::string back;
  // The directory we came from is noted before the move, since make_work_dir() is given just a
  // stem and the way back is needed right after it.
  if (os_.current_dir(os_.current_drive(), back) != 0 || os_.change_dir(config_.state_dir) != 0) {
    error = "cannot enter " + config_.state_dir + ": " + os_.last_error();
    return -1;
  }
  work_ = os_.make_work_dir(kWorkStem);
  // Taken before change_dir() below, which may replace the last error; the text is needed if work_
  // turns out null.
  const std::string work_error = os_.last_error();
  // Going back comes before the test of work_, so that a failed make_work_dir() does not leave the
  // process in the state directory.
  if (os_.change_dir(back) != 0) {
    error = "cannot return to " + back + ": " + os_.last_error();
    return -1;
  }
  if (!work_) {
    error = "cannot make a work directory in " + config_.state_dir + ": " + work_error;
    return -1;
  }
  std::string read_error;
  const int read = read_state(os_, join_host_path(config_.state_dir, kStateName), config_.server,
                              records_, read_error);
  // Trouble with the state is logged, not returned: open() still gives 0 and goes on with what
  // salvage() makes of the records. 1 means damaged; for other failures read_error has the text.
  if (read != 0) {
    log_(Priority::error,
         read == 1 ? join_host_path(config_.state_dir, kStateName) + " is damaged" : read_error);
    set_aside_damaged_state();
  }
  // Runs after records_ is filled, because a record already there wins over one from the old file.
  take_over_old_state();
  return 0;
}

void Outbox::set_aside_damaged_state() {
  const std::tm utc = os_.utc_time(os_.now());
  // The UTC time to the second goes into the name, for example state.damaged-20240305T070809Z.
  const std::string aside =
      format("state.damaged-%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  const std::string from = join_host_path(config_.state_dir, kStateName);
  const std::string to = join_host_path(config_.state_dir, aside);
  if (os_.rename_file(from, to) != 0) {
    log_(Priority::error, "cannot set it aside as " + to + ": " + os_.last_error());
  } else {
    log_(Priority::error, "damaged state set aside as " + to +
                              "; going on without it: files it named are held until --resend");
  }
  // salvage() works on records_ in place and must come before save(), which writes the result as
  // the new state. Both run whether or not the rename went through.
  salvage(records_);
  save();
}

void Outbox::take_over_old_state() {
  const std::string old = path_of(kOldStateName);
  if (!os_.name_exists(old)) return;
  std::unique_ptr<RawFile> file = os_.open_raw(old, RawMode::ReadOwn);
  std::string text;
  char buffer[4096];
  // n starts at 1 just to enter the loop. End of file leaves it with `file` still open, while a
  // read error drops `file`, so the one test below covers a failed open and a failed read.
  for (std::int64_t n = 1; file && n > 0;) {
    n = file->read(buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) file.reset();
  }
  if (!file) {
    log_(Priority::warning,
         old + " (an earlier version's state) not taken over: " + os_.last_error());
    return;
  }
  std::vector<UploadRecord> old_records;
  // A damaged old state is salvaged like the current one, so its files are not simply taken for
  // new.
  if (decode_records(text, config_.server, old_records) == StateRead::damaged) salvage(old_records);
  for (const UploadRecord& r : old_records) {
    // Added only when no record has this name and server yet; the newer state knows more about
    // such an upload.
    if (record(r.name, r.server) == nullptr) records_.push_back(r);
  }
  // The old file is removed only after its records are written to the new state. If the save fails
  // it stays where it is, and the next open() tries again.
  if (save() != 0) return;
  file.reset();
  os_.remove_file(old);
  log_(Priority::info, format("%s (an earlier version's state, %zu records) taken over into %s",
                              old.c_str(), old_records.size(), config_.state_dir.c_str()));
}

// The pointer leads into the records_ vector. set_record() may move its elements and forget() or a
// mark may erase them, so look the record up again after such a call. Names must match exactly;
// servers are compared as callsigns.
UploadRecord* Outbox::record(std::string_view name, std::string_view server) {
  for (UploadRecord& r : records_) {
    if (r.name == name && same_call(r.server, server)) return &r;
  }
  return nullptr;
}

void Outbox::set_record(const UploadRecord& record) {
  // Keeps one record for each pair of name and server by overwriting the one that is there. The
  // parameter hides the method of the same name, hence `this->`.
  if (UploadRecord* const there = this->record(record.name, record.server)) {
    *there = record;
  } else {
    records_.push_back(record);
  }
}

// Changes memory only; the caller saves. A name with no record is no error.
void Outbox::forget(std::string_view name, std::string_view server) {
  std::erase_if(records_, [name, server](const UploadRecord& r) {
    return r.name == name && same_call(r.server, server);
  });
}

int Outbox::save() {
  std::string error;
  // Needs the work directory, so open() must have made it. A failure is logged here, and callers
  // that cannot go on without the record, such as the session before it sends data, test the
  // result.
  if (write_state(os_, *work_, config_.state_dir, kStateName, records_, error) == 0) return 0;
  log_(Priority::error, "state not saved: " + error);
  return -1;
}

// A record counts only while its identity matches the job's, so a rewritten file is free to go.
// Acknowledged and unsure records hold the file back from every server, since its bytes are or may
// be stored already; a no_room record holds it back only from the server that refused it. --resend
// lifts the last two, but not an acknowledgement that still waits for its mark.
std::string Outbox::held_reason(const UploadJob& job, std::string_view server) const {
  for (const UploadRecord& r : records_) {
    if (r.name != job.name || r.identity != job.identity) continue;
    const std::string number = std::to_string(r.file_number);
    if (r.step == UploadStep::acknowledged)
      return "acknowledged as file " + number + " by " + r.server + ", not yet marked";
    if (r.step == UploadStep::unsure && !config_.resend)
      return "file " + number + " of " + r.server +
             " may be stored already (its UL_ACK_RESP lost); check the server's directory, "
             "then send it with --resend";
    if (r.step == UploadStep::no_room && same_call(r.server, server) && !config_.resend)
      return format(
          "%s refused its %u bytes for want of room (ER_NO_ROOM) at %s; offered again "
          "when it changes, or with --resend",
          r.server.c_str(), static_cast<unsigned>(r.length), utc_words(os_, r.since).c_str());
  }
  return {};
}

std::string Outbox::outcome_name(std::string_view name, std::string_view ext) {
  // Only the last extension goes: "a.b.out" with ".ul" on 5 March 2024 gives "a.b.20240305.ul".
  // When the last dot is the first character the whole name is the base, so a name such as ".x"
  // does not shrink to nothing.
  const std::size_t dot = name.rfind('.');
  const std::string_view base =
      dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const std::tm utc = os_.utc_time(os_.now());
  const std::string stem =
      std::string(base) + format(".%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  std::string target = stem + std::string(ext);
  for (int n = 2; n <= kMostSameDay && os_.name_exists(path_of(target)); ++n)
    target = stem + "-" + std::to_string(n) + std::string(ext);
  return target;
}

// False means that the file still stands under its old name; the caller decides what its record
// must say then.
bool Outbox::rename_aside(const std::string& name, std::string_view ext, const std::string& text,
                          Priority priority) {
  const std::string target = outcome_name(name, ext);
  if (os_.rename_file(path_of(name), path_of(target)) != 0) {
    log_(Priority::error, shown(name) + " " + text + ", kept: cannot rename it to " +
                              shown(target) + ": " + os_.last_error());
    return false;
  }
  // The new name is an entry of the directory, so the directory is synced for the rename to
  // outlast a crash.
  os_.sync_dir(dir_);
  log_(priority, shown(name) + " " + text + ", renamed " + shown(target));
  return true;
}

bool Outbox::acknowledged(const UploadJob& job, std::string_view server,
                          std::uint32_t file_number) {
  // Recorded before the outbox shows it: a crash before the mark leaves a
  // record that the next pass marks, never a second upload.
  UploadRecord record;
  // Starts from the record at hand so that fields not set below, such as link_faults, keep their
  // values.
  if (const UploadRecord* const there = this->record(job.name, server)) record = *there;
  record.name = job.name;
  record.server = std::string(server);
  record.identity = job.identity;
  record.step = UploadStep::acknowledged;
  record.file_number = file_number;
  record.length = job.length;
  record.since = os_.now();
  set_record(record);
  save();
  const std::string as = "file " + std::to_string(file_number) + " by " + std::string(server);
  FileIdentity now;
  // Drops the records of this name for all servers: once the file is marked, gone or rewritten,
  // none of them describes a file still to be sent.
  const auto done = [this, &job] {
    std::erase_if(records_, [&job](const UploadRecord& r) { return r.name == job.name; });
    save();
  };
  if (os_.file_identity(path_of(job.name), now) != 0) {
    log_(Priority::warning, shown(job.name) + " acknowledged as " + as + ", but it has vanished");
    done();
    return true;
  }
  // The bytes sent came from a work copy, so the outbox file may have been rewritten meanwhile.
  // Renaming it to .ul would then hide content that no server has.
  if (now != job.identity) {
    log_(Priority::warning, shown(job.name) + " changed while it was sent: " + as +
                                " holds the bytes sent; kept, to be sent again as a new file");
    done();
    return false;
  }
  if (rename_aside(job.name, ".ul", "acknowledged as " + as, Priority::info)) {
    done();
  } else {
    // The record is left in place on purpose: its step makes held_reason() hold the file back and
    // lets mark_acknowledged() try the rename again.
    mark_pending_ = true;
    log_(Priority::error, shown(job.name) +
                              " stays recorded as acknowledged: renamed at the next pass, "
                              "never sent again");
  }
  return true;
}

void Outbox::mark_acknowledged() {
  bool changed = false;
  // Copied out first, because the loop below erases from records_ while it works.
  std::vector<UploadRecord> acked;
  for (const UploadRecord& r : records_) {
    if (r.step == UploadStep::acknowledged) acked.push_back(r);
  }
  for (const UploadRecord& r : acked) {
    FileIdentity now;
    const bool there = os_.file_identity(path_of(r.name), now) == 0;
    const std::string as = "file " + std::to_string(r.file_number) + " by " + r.server;
    // An unchanged file is renamed, a changed one loses its record and goes as new, and for one
    // that has gone the record is dropped without a word. Only a failed rename keeps the record.
    if (there && now == r.identity) {
      if (!rename_aside(r.name, ".ul", "acknowledged as " + as + " earlier", Priority::info)) {
        mark_pending_ = true;
        continue;
      }
    } else if (there) {
      log_(Priority::warning, shown(r.name) + " changed after it was acknowledged as " + as +
                                  ": sent again as a new file");
    }
    std::erase_if(records_, [&r](const UploadRecord& x) { return x.name == r.name; });
    changed = true;
  }
  if (changed) save();
}

void Outbox::refused(const UploadJob& job, const std::string& why) {
  // Records for all servers go, since under its .err name the file no longer counts as an upload
  // file in scan().
  std::erase_if(records_, [&job](const UploadRecord& r) { return r.name == job.name; });
  save();
  rename_aside(job.name, ".err", "refused: " + why, Priority::error);
}

// Changed at least settle seconds ago by the whole-second clock: never
// sooner.
bool Outbox::quiet(const DirFile& file) const {
  if (config_.settle_seconds <= 0) return true;
  // modified_ns is in nanoseconds, now() in whole seconds. With now() at 100 and 2 seconds to
  // settle the limit is 98 s: a change at 97.9 is quiet, one at 98.5 is not, even if the true time
  // is 100.9.
  return file.identity.modified_ns <= (os_.now() - config_.settle_seconds) * 1000000000;
}

// Has three outcomes: `unreadable` set, a reason returned, or both empty, which means the file may
// go and `job` is filled. Callers must test both strings. It renames nothing, so outlook() can use
// it as well as look_at().
std::string Outbox::judge(const std::string& name, UploadJob& job, std::string& unreadable) {
  std::unique_ptr<RawFile> file = os_.open_raw(path_of(name), RawMode::ReadNoLink);
  if (!file) {
    unreadable = "cannot be opened, kept: " + os_.last_error();
    return {};
  }
  pfhinfo::FileReport report;
  std::string error;
  // The identity is taken from the open file before its content is read; make_work_copy() later
  // compares against it.
  if (file->identity(job.identity) != 0 || pfhinfo::inspect_file(*file, report, error) != 0) {
    unreadable = "cannot be read, kept: " + (error.empty() ? os_.last_error() : error);
    return {};
  }
  if (std::string why = unsendable_reason(report); !why.empty()) return why;
  // UPLOAD_CMD and job.length hold 32 bits, and the cast at the end relies on this limit.
  if (report.file_size > 0xFFFFFFFF) return "longer than 4 GiB";
  const std::int64_t now = os_.now();
  std::int64_t expire = 0;
  // An item of another length is passed over and `expire` stays 0, meaning no known time. A file
  // that expires this very second counts as expired.
  if (const pfhinfo::FileItem* item = item_of(report, pfh_id::expire_time);
      item != nullptr && item->length == 4) {
    expire = get_le(item->value);
    if (expire <= now) return "expired at " + utc_words(os_, expire);
  }
  // --force skips only these reader and server rules; the checks above hold with it too.
  if (!config_.force) {
    for (const pfhinfo::Finding& finding : pfhinfo::upload_refusals(report, now)) {
      if (pfhinfo::for_every_reader(finding))
        return finding.text + " (--force sends it all the same)";
    }
    if (!config_.server_type.empty()) {
      for (const pfhinfo::Finding& f : pfhinfo::check_rules(config_.server_type, report, now)) {
        if (server_loses_it(f)) return f.text + " (--force sends it all the same)";
      }
    }
  }
  // 3599 seconds left gives the warning, 3600 does not.
  if (expire != 0 && expire - now < kSoonSeconds)
    log_(Priority::warning,
         shown(name) + " expires at " + utc_words(os_, expire) + ", within the hour");
  job.outbox = this;
  job.name = name;
  job.length = static_cast<std::uint32_t>(report.file_size);
  return {};
}

bool Outbox::look_at(const std::string& name, UploadJob& job) {
  std::string unreadable;
  const std::string why = judge(name, job, unreadable);
  // An unreadable file is left as it is, since the trouble may pass; only a reason found in the
  // file itself earns the .err name.
  if (!unreadable.empty()) {
    log_(Priority::warning, shown(name) + " " + unreadable);
    return false;
  }
  if (!why.empty()) {
    std::erase_if(records_, [&name](const UploadRecord& r) { return r.name == name; });
    rename_aside(name, ".err", "not sent: " + why, Priority::error);
    return false;
  }
  return true;
}

std::vector<DirFile> Outbox::upload_files() {
  std::vector<DirFile> files;
  // Leaves before the records are pruned: a directory that cannot be listed must not look like an
  // empty one and cost every record.
  if (os_.list_dir(dir_, files) != 0) {
    log_(Priority::error, "cannot read " + dir_ + ": " + os_.last_error());
    return {};
  }
  // Records of files that have gone (marked, or removed by hand) go too.
  std::set<std::string> names;
  // Taken from the full listing, before the filter below, so that the record of a file sent
  // through take() under another ending is kept.
  for (const DirFile& file : files) names.insert(file.name);
  const std::size_t before = records_.size();
  std::erase_if(records_, [&names](const UploadRecord& r) { return names.count(r.name) == 0; });
  if (records_.size() != before) save();
  std::erase_if(files, [this](const DirFile& file) {
    return !ends_with_out(file.name, config_.any_case) || !usable_name(file.name);
  });
  // Files with the same time go by name, so the order does not depend on how the directory lists
  // them.
  std::sort(files.begin(), files.end(), [](const DirFile& a, const DirFile& b) {
    return std::tie(a.identity.modified_ns, a.name) < std::tie(b.identity.modified_ns, b.name);
  });
  return files;
}

std::vector<UploadJob> Outbox::scan() {
  // Comes before the listing, so files renamed .ul here are not found as upload files again.
  mark_acknowledged();
  std::vector<DirFile> files = upload_files();
  std::erase_if(files, [this](const DirFile& f) {
    if (f.link) log_(Priority::warning, shown(f.name) + " is a symbolic link, not sent, kept");
    return f.link;
  });
  // A file written a moment ago is looked at again after the settle time:
  // one still growing is left for a later pass, never judged half-copied.
  std::set<std::string> recent;
  for (const DirFile& f : files) {
    if (!quiet(f)) recent.insert(f.name);
  }
  if (!recent.empty()) {
    // One wait serves all recent files together. With no settle time quiet() is true for all of
    // them and this is not reached.
    os_.sleep_ms(config_.settle_seconds * 1000);
    std::erase_if(files, [this, &recent](const DirFile& f) {
      if (recent.count(f.name) == 0) return false;
      FileIdentity now;
      // Compared with the identity from the listing. A file that has gone in the meantime is left
      // out as well.
      if (os_.file_identity(path_of(f.name), now) == 0 && now == f.identity) return false;
      log_(Priority::info, shown(f.name) + " is still being written, left for a later pass");
      return true;
    });
  }
  std::vector<UploadJob> jobs;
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
  mark_acknowledged();
  DirFile first{name, {}, false};
  // When the identity cannot be read the wait is skipped, and look_at() reports why the file
  // cannot be opened.
  if (os_.file_identity(path_of(name), first.identity) == 0 && !quiet(first)) {
    os_.sleep_ms(config_.settle_seconds * 1000);
    FileIdentity now;
    if (os_.file_identity(path_of(name), now) == 0 && now != first.identity) {
      log_(Priority::warning, shown(name) + " is still being written, kept for a later run");
      return false;
    }
  }
  return look_at(name, job);
}

std::vector<Outbox::Outlook> Outbox::outlook() {
  std::vector<Outlook> out;
  for (const DirFile& file : upload_files()) {
    Outlook o{file.name, "sent", {}};
    UploadJob job;
    std::string unreadable;
    // The order of the tests matters: a file still changing is not judged, and held_reason() needs
    // the identity that judge() puts into `job`.
    if (!quiet(file)) {
      o.outcome = "being written";
    } else if (file.link) {
      o = {file.name, "unreadable", "a symbolic link"};
    } else if (const std::string why = judge(file.name, job, unreadable); !why.empty()) {
      o = {file.name, "not sent", why};
    } else if (!unreadable.empty()) {
      o = {file.name, "unreadable", unreadable};
    } else if (const std::string held = held_reason(job, config_.server); !held.empty()) {
      o = {file.name, "held", held};
    }
    out.push_back(o);
  }
  return out;
}

}  // namespace tovrank::uplink
