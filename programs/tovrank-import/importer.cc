/*
 * Imports the mail in downloaded PACSAT files into a BBS's import file, from a watched or listed
 * directory or from files named as arguments. import_main fills one Importer, which the other
 * steps share, then opens the state, lets recover() finish what an earlier run began, and only
 * then runs pass(), once or from watch(). In a pass each file is read and checked, matched against
 * the selection, looked up in the state, turned into messages and delivered. Its Outcome sets the
 * exit code and whether a later pass reads it again. --check uses the same reading and selection
 * but returns before the state is opened for work.
 */
#include "tovrank-import/importer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "core/check_report.h"
#include "core/common.h"
#include "core/message_lock.h"
#include "core/station_log.h"
#include "inbound/archive.h"
#include "inbound/delivery.h"
#include "inbound/import_state.h"
#include "inbound/mail.h"
#include "pfh/pfh.h"
#include "pfh/pfh_reader.h"
#include "platform/dos_path.h"
#include "tovrank-import/options.h"

#ifndef TOVRANK_VERSION
// Used when the build names no version; --version then prints "tovrank-import unknown".
#define TOVRANK_VERSION "unknown"
#endif

namespace tovrank::import {

namespace {

using inbound::Delivered;

// Far above what any server takes; a bound on what one file makes us hold.
constexpr std::int64_t kMaxFileSize = 16 << 20;
// The one compression type body_text unpacks; 0 is taken as it is, and other types are refused.
constexpr std::uint8_t kPacked = 2;

// pass() counts imported and skipped as success and the other three as exit code 1. Only later and
// failed are tried again while the file stays unchanged.
enum class Outcome { imported, skipped, refused, later, failed };

// One downloaded file, read and checked.
struct Downloaded {
  std::string name;  // as logged
  FileIdentity identity;
  pfhinfo::FileReport report;
  std::string body;
};

// The first item with the id wins. nullopt tells an absent item from one that is present but
// empty.
std::optional<std::string> item_value(const pfhinfo::FileReport& report, std::uint16_t id) {
  for (const pfhinfo::FileItem& item : report.items) {
    if (item.id == id) return item.value;
  }
  return std::nullopt;
}

// An absent item reads as 0, so a file without a compression type counts as not compressed.
std::uint32_t item_number(const pfhinfo::FileReport& report, std::uint16_t id) {
  const std::optional<std::string> value = item_value(report, id);
  return value ? get_le(*value) : 0;
}

std::string item_text(const pfhinfo::FileReport& report, std::uint16_t id) {
  return item_value(report, id).value_or("");
}

// Adds a slash only where one is needed: "/a" and "/a/" with "b" both give "/a/b", and an empty
// dir gives "b".
std::string join(const std::string& dir, std::string_view name) {
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + std::string(name);
}

// The state shared by all steps of a run. import_main initialises it by position, so a member
// added or moved here must be matched there. `os` is a reference and must outlive the Importer.
struct Importer {
  Platform& os;
  ImportOptions options;
  bool journal = false;
  inbound::Selection selection;
  inbound::ImportTarget target;
  inbound::ImportState state;
  // What was last said of each file, so that a watch says it once.
  std::map<std::string, std::pair<FileIdentity, std::string>> told;
  // The downloads whose outcome stands, as they were listed.
  std::map<std::string, std::pair<FileIdentity, Outcome>> settled;

  void log(Priority priority, const std::string& text) {
    os.out(log_line(os.utc_time(os.now()), priority, text, journal));
    // err() flushes standard output: a line at a time reaches the journal.
    os.err("");
  }

  // Says `text` of a file unless it was said of the file as it is.
  void log_once(const Downloaded& file, Priority priority, const std::string& text) {
    // A name not seen before gets an empty entry. A file that could not be opened also has an
    // empty identity and would match it, but its text differs from "", so the first message is
    // still logged.
    auto& last = told[file.name];
    if (last.first == file.identity && last.second == text) return;
    last = {file.identity, text};
    log(priority, file.name + ": " + text);
  }
};

std::string default_state_dir(Platform& os) {
  const std::string given = os.environment("STATE_DIRECTORY");
  // The variable can hold several directories parted by colons: "/a:/b" gives "/a". Without a
  // colon find() returns npos and the whole value is kept.
  if (!given.empty()) return given.substr(0, given.find(':'));
  const std::string xdg = os.environment("XDG_STATE_HOME");
  // A relative $XDG_STATE_HOME is passed over, as the XDG rules ask, and $HOME is tried next.
  if (!xdg.empty() && xdg[0] == '/') return join(xdg, "tovrank-import");
  const std::string home = os.environment("HOME");
  if (home.empty()) return {};
  return join(home, ".local/state/tovrank-import");
}

// Reads and checks the file at `path`. 0; -1 with `why` (refused).
int read_downloaded(Platform& os, const std::string& path, Downloaded& file, std::string& why) {
  const std::unique_ptr<RawFile> raw = os.open_raw(path, RawMode::ReadNoLink);
  // The identity comes from the open file and not from its path, so it belongs to the bytes read
  // below. It is set before the later refusals, which lets log_once tell a changed file from one
  // already reported.
  if (!raw || raw->identity(file.identity) != 0) {
    why = "cannot be read: " + os.last_error();
    return -1;
  }
  // Tested before anything is read into memory. A file of exactly 16777216 bytes still passes.
  if (file.identity.size > kMaxFileSize) {
    why = format("refused: %lld bytes, more than a PACSAT file holds",
                 static_cast<long long>(file.identity.size));
    return -1;
  }
  std::string error;
  if (pfhinfo::inspect_file(*raw, file.report, error) != 0) {
    why = "cannot be read: " + error;
    return -1;
  }
  // From here on the report can be relied on: callers take items and the header length only from a
  // file that passed.
  if (!file.report.passed()) {
    std::string failed;
    for (const std::string& name : pfhinfo::failed_list(file.report, false))
      failed += (failed.empty() ? "" : ", ") + name;
    why = "refused: not a sound PACSAT file (" + failed + "), left";
    return -1;
  }
  file.body.clear();
  char buffer[8192];
  std::int64_t got = 0;
  // inspect_file has already read from this handle, so the position is set anew, just after the
  // header; the body must not include it. A failed seek sets `got` to -1, which skips the loop and
  // ends in the same error as a failed read.
  if (raw->seek(file.report.header_length, Whence::Start) < 0) got = -1;
  while (got >= 0 && (got = raw->read(buffer, sizeof buffer)) > 0) file.body.append(buffer, got);
  if (got < 0) {
    why = "cannot be read: " + os.last_error();
    return -1;
  }
  return 0;
}

// What the state knows a download by, instead of its name, so a renamed file keeps its key. The
// server is part of it: another --satellite, or none ("-"), gives the same file a different key.
// The body checksum is cut to its low 16 bits.
inbound::ImportKey key_of(const Importer& im, const Downloaded& file) {
  inbound::ImportKey key;
  key.server = im.options.satellite.empty() ? "-" : im.options.satellite;
  key.number = item_number(file.report, pfh_id::file_number);
  key.upload_time = item_number(file.report, pfh_id::upload_time);
  key.body_sum = static_cast<std::uint16_t>(item_number(file.report, pfh_id::body_checksum));
  return key;
}

// The body as text: unpacked when the compression type says so. 0, or -1
// with `why`.
int body_text(const Downloaded& file, std::string& text, std::string& why) {
  const std::uint32_t compression = item_number(file.report, pfh_id::compression_type);
  if (compression == 0) {
    text = file.body;
    return 0;
  }
  if (compression != kPacked) {
    why = format("compression type %u, which the BBS cannot read", compression);
    return -1;
  }
  return inbound::unpack_single(file.body, text, why);
}

// Gathers the header items and the unpacked text for read_mail. The BID and the message type are
// passed on only when the header has them, so that an absent one is not taken for "" or 0.
int read_body(const Downloaded& file, inbound::Eol eol, inbound::Mail& mail, std::string& why) {
  inbound::Body body;
  body.file_type = item_number(file.report, pfh_id::file_type);
  if (body_text(file, body.composed.text, why) != 0) return -1;
  body.composed.destination = item_text(file.report, pfh_id::destination);
  body.composed.source = item_text(file.report, pfh_id::source);
  body.composed.title = item_text(file.report, pfh_id::title);
  body.composed.file_name = item_text(file.report, pfh_id::user_file_name);
  body.composed.bid = item_value(file.report, pfh_id::bid);
  if (const std::optional<std::string> type = item_value(file.report, pfh_id::bbs_message_type))
    body.composed.message_type = static_cast<std::uint8_t>(get_le(*type));
  return inbound::read_mail(body, eol, mail, why);
}

// The tests run before anything is written, and deliver() is the first step that changes the
// import file. Results that would repeat on each pass of a watch go through log_once; imports and
// failures are logged every time.
Outcome import_file(Importer& im, const std::string& path, const std::string& name) {
  Downloaded file;
  file.name = name;
  std::string why;
  if (read_downloaded(im.os, path, file, why) != 0) {
    im.log_once(file, Priority::warning, why);
    return Outcome::refused;
  }
  const std::string destination = item_text(file.report, pfh_id::destination);
  // choose() returns the reason to leave the file, or "" to take it.
  const std::string skip =
      inbound::choose(im.selection, destination, item_text(file.report, pfh_id::source));
  if (!skip.empty()) {
    im.log_once(file, Priority::info, "skipped, " + skip);
    return Outcome::skipped;
  }
  const inbound::ImportKey key = key_of(im, file);
  if (im.state.imported(key)) {
    im.log_once(file, Priority::info, "skipped, imported already (" + key_text(key) + ")");
    return Outcome::skipped;
  }
  inbound::Mail mail;
  if (read_body(file, im.options.eol, mail, why) != 0) {
    im.log_once(file, Priority::warning, "refused: " + why + ", left");
    return Outcome::refused;
  }
  std::string bytes;
  // All messages of a file go out as one block in one deliver() call under one key, so the state
  // never has to record a file as half imported.
  for (const inbound::Message& message : mail.messages) bytes += message.bytes;
  const Delivered delivered = inbound::deliver(im.os, im.state, im.target, key, bytes, why);
  if (delivered == Delivered::later) {
    im.log_once(file, Priority::notice, "left for a later pass: " + why);
    return Outcome::later;
  }
  // Logged with log() and not log_once, so a failure that lasts is reported on every pass.
  if (delivered == Delivered::failed) {
    im.log(Priority::error, file.name + ": not imported: " + why);
    return Outcome::failed;
  }
  const std::size_t count = mail.messages.size();
  // The count shows only when there are several: the second of three messages adds "(message 2 of
  // 3)".
  for (std::size_t i = 0; i < count; ++i) {
    im.log(Priority::info,
           file.name + ": imported to " + mail.messages[i].to +
               (count > 1 ? format(" (message %zu of %zu)", i + 1, count) : std::string()) +
               (mail.gateway ? "" : ", wrapped"));
  }
  if (mail.open_message)
    im.log(Priority::warning, file.name + ": skipped the message at its end, cut before /EX");
  // Forgets what was said before, such as "left for a later pass", so that whatever comes next
  // under this name is logged anew.
  im.told.erase(file.name);
  return Outcome::imported;
}

// The files of the download directory, oldest first: regular files whose
// names do not begin with a dot (a downloader's temporary names do).
std::vector<DirFile> download_files(Importer& im, std::string& error) {
  std::vector<DirFile> files;
  // An empty result can also mean an empty directory; callers must look at `error` to tell the two
  // apart.
  if (im.os.list_dir(im.options.download_dir, files) != 0) {
    error =
        "download directory " + im.options.download_dir + " cannot be read: " + im.os.last_error();
    return {};
  }
  std::erase_if(files, [&im](const DirFile& f) {
    if (f.link && !f.name.empty() && f.name[0] != '.') {
      // Made only to carry the link's name and identity to log_once, so that a watch reports the
      // link once. Links with a dotted name are dropped without a word.
      Downloaded link;
      link.name = f.name;
      link.identity = f.identity;
      im.log_once(link, Priority::warning, "a link, left");
    }
    return f.link || f.name.empty() || f.name[0] == '.';
  });
  // The name breaks ties, so files with the same time are still imported in a fixed order.
  std::sort(files.begin(), files.end(), [](const DirFile& a, const DirFile& b) {
    return a.identity.modified_ns != b.identity.modified_ns
               ? a.identity.modified_ns < b.identity.modified_ns
               : a.name < b.name;
  });
  return files;
}

// One pass: 0 every file imported or skipped, 1 otherwise, 128+N on a
// signal. A download that was settled (imported, skipped or refused) and
// has not changed since is not read again.
int pass(Importer& im) {
  struct Job {
    std::string path;
    std::string name;
    FileIdentity identity;  // as listed; none for a file named
  };
  std::vector<Job> jobs;
  // Files named as arguments serve as both path and name, and have no listed identity.
  if (im.options.download_dir.empty()) {
    for (const std::string& file : im.options.files) jobs.push_back({file, file, {}});
  } else {
    std::string error;
    const std::vector<DirFile> files = download_files(im, error);
    if (!error.empty()) {
      im.log(Priority::error, error);
      return 1;
    }
    for (const DirFile& f : files)
      jobs.push_back({join(im.options.download_dir, f.name), f.name, f.identity});
  }
  int code = 0;
  for (const Job& job : jobs) {
    // Looked at between files only, so a delivery under way is finished first. SIGTERM, 15, gives
    // 143.
    if (im.os.pending_signal() != 0) return 128 + im.os.pending_signal();
    const auto settled = im.settled.find(job.name);
    Outcome outcome = Outcome::failed;
    // A settled file repeats its old outcome, so a refused one keeps the code at 1 on each pass
    // without being read again.
    if (settled != im.settled.end() && settled->second.first == job.identity) {
      outcome = settled->second.second;
    } else {
      outcome = import_file(im, job.path, job.name);
      // The identity stored is the one from the listing, taken before the file was read. If the
      // file changed in between, the next listing differs and it is read again. Files named as
      // arguments are never settled.
      if (outcome != Outcome::later && outcome != Outcome::failed && im.options.files.empty())
        im.settled[job.name] = {job.identity, outcome};
    }
    if (outcome != Outcome::imported && outcome != Outcome::skipped) code = 1;
  }
  return code;
}

int watch(Importer& im) {
  // Set up before the first pass, so that the watch already stands while that pass runs.
  std::unique_ptr<DirWatch> watch = im.os.watch_dir(im.options.download_dir);
  if (!watch) {
    im.log(Priority::error, "cannot watch " + im.options.download_dir + ": " + im.os.last_error());
    return 1;
  }
  im.log(Priority::info, "watching " + im.options.download_dir);
  while (im.os.pending_signal() == 0) {
    // The code is dropped on purpose of the loop: a pass that fails, even on an unreadable
    // directory, does not end the watch, and the next one tries again.
    pass(im);
    // A signal may have cut the pass short; waiting now would delay the stop.
    if (im.os.pending_signal() != 0) break;
    watch->wait(im.options.interval * 1000);
  }
  // A signal is the normal way to end a watch, so it gives 0 and not 128+N.
  return 0;
}

// Reads the whole file before parsing it. On failure `why` names the file, and the parser's own
// reason is kept after it.
int read_users(Platform& os, const std::string& path, std::set<std::string>& users,
               std::string& why) {
  const std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::Read);
  if (!file) {
    why = "users file " + path + " cannot be read: " + os.last_error();
    return -1;
  }
  std::string text;
  char buffer[8192];
  std::int64_t got = 0;
  while ((got = file->read(buffer, sizeof buffer)) > 0) text.append(buffer, got);
  if (got < 0) {
    why = "users file " + path + " cannot be read: " + os.last_error();
    return -1;
  }
  if (!inbound::parse_users(text, users, why)) {
    why = "users file " + path + ": " + why;
    return -1;
  }
  return 0;
}

// ---- --check ----

using Level = CheckLevel;

void check_download_dir(Importer& im, std::vector<CheckLine>& lines) {
  if (im.options.download_dir.empty()) {
    lines.push_back({"download_dir", Level::warning, "none given: only FILE arguments to import"});
    return;
  }
  std::string error;
  const std::vector<DirFile> names = download_files(im, error);
  if (!error.empty()) {
    lines.push_back({"download_dir", Level::error, error});
    return;
  }
  lines.push_back({"download_dir", Level::ok,
                   format("%s holds %zu files", im.options.download_dir.c_str(), names.size())});
  std::size_t waiting = 0;
  std::size_t done = 0;
  std::size_t other = 0;
  std::size_t unsound = 0;
  // Each file falls into the first group that fits, in the order import_file tests them: a file
  // for another BBS counts as such even if it was imported once. Bodies are not unpacked here, so
  // "to import" means that the file passed these tests, not that its mail has been read.
  for (const DirFile& listed : names) {
    Downloaded file;
    std::string why;
    if (read_downloaded(im.os, join(im.options.download_dir, listed.name), file, why) != 0) {
      ++unsound;
    } else if (!inbound::choose(im.selection, item_text(file.report, pfh_id::destination),
                                item_text(file.report, pfh_id::source))
                    .empty()) {
      ++other;
    } else if (im.state.imported(key_of(im, file))) {
      ++done;
    } else {
      ++waiting;
    }
  }
  lines.push_back(
      {"mail", unsound != 0 ? Level::warning : Level::ok,
       format("%zu to import, %zu imported already, %zu not for this BBS, %zu not sound", waiting,
              done, other, unsound)});
}

void check_import_dir(Importer& im, std::vector<CheckLine>& lines) {
  Platform& os = im.os;
  const std::string& dir = im.target.dir;
  const std::string probe = join(dir, ".tovrank-import.check");
  // Clears a probe left by a check that was cut off; CreateExclusive would fail on it and the
  // directory would look unwritable.
  os.remove_file(probe);
  // Creating a file is the real test of whether this user can write here. The probe is closed and
  // removed at once.
  std::unique_ptr<RawFile> made = os.open_raw(probe, RawMode::CreateExclusive);
  if (!made) {
    lines.push_back(
        {"import_dir", Level::error,
         dir + " takes no new file for user " + os.user_name() + ": " + os.last_error()});
    return;
  }
  made->close();
  os.remove_file(probe);
  FileIdentity there;
  const bool present = os.file_identity(im.target.path(), there) == 0;
  lines.push_back({"import_dir", Level::ok,
                   dir + " is writable; " + im.options.import_file +
                       (present ? format(" holds %lld bytes the BBS has not taken yet",
                                         static_cast<long long>(there.size))
                                : " is not there (the BBS took what it held)")});
  FileIdentity lock;
  const std::string lock_name = join(dir, std::string(base_name(im.options.import_file)) + ".LCK");
  // No identity means no lock file, and the check ends here.
  if (os.file_identity(lock_name, lock) != 0) {
    lines.push_back({"import_lock", Level::ok, "the import file is not locked"});
    return;
  }
  // now() is in seconds and the file time in nanoseconds, hence the division: a lock last changed
  // 90 s ago has age 90.
  const std::int64_t age = os.now() - lock.modified_ns / 1000000000;
  const std::string found(leaf_name(os.absolute_path(lock_name)));
  // A lock exactly as old as the lifetime already counts as stale. The check only reports it and
  // leaves it in place.
  if (age < kLockFileLifetime) {
    lines.push_back({"import_lock", Level::warning,
                     format("locked by %s for %lld s: imports wait until it goes or is an hour old",
                            found.c_str(), static_cast<long long>(age))});
  } else {
    lines.push_back({"import_lock", Level::ok, found + " is stale and will be replaced"});
  }
}

void check_state(Importer& im, std::vector<CheckLine>& lines, const std::string& dir) {
  std::string error;
  if (dir.empty()) {
    lines.push_back({"state_dir", Level::error, "no --state-dir, $STATE_DIRECTORY or $HOME"});
    return;
  }
  // Loads the state through read_only() and not open(). Imports begun before a crash are only
  // counted; recover() deals with them at the next real run.
  if (im.state.read_only(dir, error) != 0) {
    lines.push_back({"state_dir", Level::error, error});
    return;
  }
  Level level = Level::ok;
  std::string text = format("%s: %zu files imported", dir.c_str(), im.state.count());
  if (!im.state.pending().empty()) {
    level = Level::warning;
    text +=
        format("; %zu begun before a crash, finished at the next start", im.state.pending().size());
  }
  lines.push_back({"state_dir", level, text});
}

int run_check(Importer& im, const std::string& state_dir) {
  std::vector<CheckLine> lines;
  // The order matters: the users and the state must be loaded before check_download_dir, which
  // sorts the files by both. A step that fails adds its line and the rest still run, so one check
  // shows all the problems.
  if (!im.options.users_file.empty()) {
    std::string why;
    if (read_users(im.os, im.options.users_file, im.selection.users, why) != 0) {
      lines.push_back({"users", Level::error, why});
    } else {
      lines.push_back({"users", Level::ok, format("%zu users", im.selection.users.size())});
    }
  }
  check_state(im, lines, state_dir);
  check_import_dir(im, lines);
  check_download_dir(im, lines);
  const int code = check_exit_code(lines);
  im.os.out(im.options.json ? check_json("import_dir", im.target.dir, lines) + "\n"
                            : check_lines_text(lines));
  return code;
}

}  // namespace

std::string log_line(const std::tm& utc, Priority priority, std::string_view text, bool journal) {
  return journal_line(utc, static_cast<int>(priority), text, journal);
}

int import_main(Platform& os, const std::vector<std::string>& args) {
  ImportOptions options;
  const std::string fault = parse_options(args, options);
  if (!fault.empty()) {
    os.err("tovrank-import: " + fault + "\n" + kUsage);
    return 2;
  }
  if (options.help) {
    os.out(kHelp);
    return 0;
  }
  if (options.version) {
    os.out(std::string("tovrank-import ") + TOVRANK_VERSION + "\n");
    return 0;
  }
  os.catch_signals();
  // Holds its own copy of the options. The download directory is made absolute in that copy only,
  // so later steps must take it from im.options.
  Importer im{os, options, false, {}, {}, inbound::ImportState(os), {}, {}};
  im.journal = output_is_journal(os);
  im.selection.bbs = inbound::bare_call(options.bbs);
  im.selection.all = options.all;
  im.selection.mycall = inbound::bare_call(options.mycall);
  im.selection.own = options.own;
  im.target.dir = os.absolute_path(options.import_dir);
  im.target.file = options.import_file;
  if (!im.options.download_dir.empty())
    im.options.download_dir = os.absolute_path(im.options.download_dir);
  const std::string state_dir =
      options.state_dir.empty() ? default_state_dir(os) : os.absolute_path(options.state_dir);
  // Stands before the test for an empty state_dir because check_state reports that case as a line
  // of its own.
  if (options.check) return run_check(im, state_dir);

  std::string why;
  if (!options.users_file.empty() &&
      read_users(os, options.users_file, im.selection.users, why) != 0) {
    im.log(Priority::error, why);
    return 2;
  }
  if (state_dir.empty()) {
    im.log(Priority::error, "no state directory: give --state-dir (no $STATE_DIRECTORY or $HOME)");
    return 2;
  }
  const int opened = im.state.open(state_dir, why);
  if (opened != 0) {
    im.log(Priority::error, why);
    // open() tells its failures apart by number: 1 becomes exit code 2, any other becomes 1.
    return opened == 1 ? 2 : 1;
  }
  std::vector<std::string> notes;
  // Must come before the first pass, so that imports left pending are settled before new ones are
  // added. The notes are logged before the result is tested, so they show on failure too.
  const int recovered = inbound::recover(os, im.state, im.target, notes);
  for (const std::string& note : notes) im.log(Priority::notice, note);
  if (recovered != 0) return 1;
  const int code = options.watch ? watch(im) : pass(im);
  // Covers a signal that comes after the last file as well: a single run then returns 128+N even
  // if pass() gave 0. A watch keeps its own code.
  if (os.pending_signal() != 0 && !options.watch) return 128 + os.pending_signal();
  return code;
}

}  // namespace tovrank::import
