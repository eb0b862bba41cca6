/*
 * Holds the import records in two lists, files imported and deliveries under way, and writes both
 * out whole as lines of text after each change. Opening goes in a fixed order: the directory is
 * made, its owner and mode are checked, the lock is taken, and only then are the records read. A
 * delivery passes through begin, mark_ready and finish, each of which alters the lists first and
 * then lets save replace the state file. parse_state and state_text must keep to one line format,
 * because what one writes the other has to read at the next start.
 */
#include "inbound/import_state.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "core/common.h"
#include "pfh/pfh_reader.h"

namespace tovrank::inbound {

namespace {

constexpr const char* kStateHeader = "tovrank-import state 1";

std::string join(const std::string& dir, std::string_view name) {
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + std::string(name);
}

// The whole word must be the number: "12x", an empty word and a value too large for `Number` are
// all refused, so a damaged record is not read as a different key.
template <typename Number>
bool number_from(const std::string& word, Number& out, int base = 10) {
  const char* const end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, out, base);
  return !word.empty() && error == std::errc() && stop == end;
}

// The words are split at blanks, so a key reads back only if its server is a single word that is
// not empty.
bool read_key(std::istringstream& in, ImportKey& key) {
  std::string number;
  std::string time;
  std::string sum;
  return static_cast<bool>(in >> key.server >> number >> time >> sum) &&
         number_from(number, key.number, 16) && number_from(time, key.upload_time) &&
         number_from(sum, key.body_sum, 16);
}

// The number and the sum are in hexadecimal, the time in decimal, as read_key expects them: file
// 1a2 with body sum 0xff gives "Q9SAT-12 1a2 1798905600 00ff".
std::string key_words(const ImportKey& key) {
  return format("%s %x %u %04x", key.server.c_str(), key.number, key.upload_time, key.body_sum);
}

// Reads all of `path`; false when it cannot be read (a missing file is
// empty).
bool read_whole(Platform& os, const std::string& path, std::string& text) {
  text.clear();
  if (!os.name_exists(path)) return true;
  const std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::ReadOwn);
  if (!file) return false;
  char buffer[8192];
  std::int64_t got = 0;
  while ((got = file->read(buffer, sizeof buffer)) > 0) text.append(buffer, got);
  // The loop ends on 0 at the end of the file and on a negative count after an error; only the
  // first means that `text` is complete.
  return got == 0;
}

// Makes each missing directory of `dir` for its owner alone.
int make_dirs(Platform& os, const std::string& dir) {
  FileIdentity id;
  if (os.file_identity(dir, id) == 0) return 0;
  // The search starts before the last character so that a trailing slash is passed over: for
  // "/a/b/" it finds the slash at 2 and the parent is "/a". A slash at 0 ends the recursion, as
  // the root is not ours to make.
  const std::size_t slash = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && make_dirs(os, dir.substr(0, slash)) != 0)
    return -1;
  // The second look accepts a directory that another process made between the first look and this
  // call.
  return os.make_private_dir(dir) == 0 || os.file_identity(dir, id) == 0 ? 0 : -1;
}

}  // namespace

std::string key_text(const ImportKey& key) {
  return format("%s file %x uploaded %s", key.server.c_str(), key.number,
                pfhinfo::utc_text(key.upload_time).c_str());
}

// Adds to the lists without clearing them, and records ahead of a bad line stay in them, so a
// caller must not use them after false. Empty text is valid and holds no records, which is how a
// missing state file reads.
bool parse_state(const std::string& text, std::vector<ImportKey>& imported,
                 std::vector<Pending>& pending, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (number == 1) {
      if (line == kStateHeader) continue;
      error = "line 1 is not \"" + std::string(kStateHeader) + "\"";
      return false;
    }
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    ImportKey key;
    bool sound = false;
    if (kind == "imported") {
      sound = read_key(in, key);
      std::string rest;
      // A word left over makes the record unsound, since a longer line was not written by
      // state_text.
      sound = sound && !(in >> rest);
      if (sound) imported.push_back(key);
    } else if (kind == "pending") {
      Pending entry;
      std::string stage;
      std::string device;
      std::string inode;
      sound = static_cast<bool>(in >> stage) && (stage == "prepared" || stage == "ready") &&
              read_key(in, entry.key) && static_cast<bool>(in >> device >> inode) &&
              number_from(device, entry.lock.device) && number_from(inode, entry.lock.inode);
      // Drops the one blank after the inode; getline then takes the rest of the line, so a lock
      // path with blanks in it comes back whole.
      in.get();
      sound =
          sound && static_cast<bool>(std::getline(in, entry.lock_path)) && !entry.lock_path.empty();
      entry.stage = stage == "ready" ? Stage::ready : Stage::prepared;
      if (sound) pending.push_back(entry);
    }
    if (!sound) {
      error = format("line %d cannot be read", number);
      return false;
    }
  }
  if (number == 0 && !text.empty()) {
    error = "line 1 cannot be read";
    return false;
  }
  return true;
}

// The lock path goes last on its line because it is the one item that may hold blanks.
std::string state_text(const std::vector<ImportKey>& imported,
                       const std::vector<Pending>& pending) {
  std::string text = std::string(kStateHeader) + "\n";
  for (const ImportKey& key : imported) text += "imported " + key_words(key) + "\n";
  for (const Pending& entry : pending) {
    text += format("pending %s ", entry.stage == Stage::ready ? "ready" : "prepared") +
            key_words(entry.key) +
            format(" %llu %llu ", static_cast<unsigned long long>(entry.lock.device),
                   static_cast<unsigned long long>(entry.lock.inode)) +
            entry.lock_path + "\n";
  }
  return text;
}

int ImportState::open(const std::string& dir, std::string& error) {
  dir_ = dir;
  if (make_dirs(os_, dir_) != 0) {
    error = "state directory " + dir_ + " cannot be made: " + os_.last_error();
    return -1;
  }
  // Whoever else may write in it could swap the record for another.
  bool ours = false;
  unsigned mode = 0;
  if (os_.dir_owner_and_mode(dir_, ours, mode) != 0) {
    error = "state directory " + dir_ + ": " + os_.last_error();
    return -1;
  }
  // 022 are the write bits of group and others: 0755 passes, while 0775 leaves 020 and is refused.
  if (!ours || (mode & 022) != 0) {
    error = format(
        "state directory %s must belong to user %s and be writable by nobody else "
        "(it is %smode %04o): chmod 700 it",
        dir_.c_str(), os_.user_name().c_str(), ours ? "" : "another user's, ", mode);
    return -1;
  }
  LockOwner owner;
  // 0 means the lock is ours, 1 that another process holds it, 2 that the lock file belongs to
  // another user. The handle stays in `lock_`, a member, so that it lasts beyond this call.
  const int locked = os_.try_lock_file(join(dir_, kStateLockName), lock_, owner);
  if (locked == 1) {
    error = "state directory " + dir_ + " is in use by another tovrank-import" +
            (owner.holder_pid != 0 ? format(" (process %d)", owner.holder_pid) : std::string());
    return 1;
  }
  if (locked != 0) {
    error =
        "state directory " + dir_ + " cannot be locked" +
        (locked == 2 ? ": its lock file belongs to " + owner.file_owner : ": " + os_.last_error());
    return -1;
  }
  // Read only under the lock; read earlier, the records could be out of date by the time a save
  // writes them back.
  return read_only(dir, error);
}

int ImportState::read_only(const std::string& dir, std::string& error) {
  dir_ = dir;
  imported_.clear();
  pending_.clear();
  std::string text;
  const std::string path = join(dir_, kStateFileName);
  if (!read_whole(os_, path, text)) {
    error = "state file " + path + " cannot be read: " + os_.last_error();
    return -1;
  }
  if (!parse_state(text, imported_, pending_, error)) {
    error = "state file " + path + ": " + error + "; it is kept as it is (its records keep " +
            "files from being imported twice): mend or move it";
    return -1;
  }
  return 0;
}

bool ImportState::imported(const ImportKey& key) const {
  return std::find(imported_.begin(), imported_.end(), key) != imported_.end();
}

// The entry goes into the list first because save writes what the lists hold; when that fails it
// is taken out again, so no delivery counts as begun without its record.
int ImportState::begin(const Pending& pending, std::string& error) {
  pending_.push_back(pending);
  if (save(error) == 0) return 0;
  pending_.pop_back();
  return -1;
}

int ImportState::mark_ready(const ImportKey& key, std::string& error) {
  for (Pending& entry : pending_) {
    if (entry.key == key) entry.stage = Stage::ready;
  }
  return save(error);
}

// Both changes go out in one save, so the state file shows the delivery either as still pending or
// as settled, never as lost in between. With `imported` false the entry is just dropped, and the
// file can be delivered again later.
int ImportState::finish(const ImportKey& key, bool imported, std::string& error) {
  std::erase_if(pending_, [&key](const Pending& entry) { return entry.key == key; });
  if (imported && !this->imported(key)) imported_.push_back(key);
  return save(error);
}

// The old state file stays in place until the new one is written, synced and closed; a crash
// before the rename leaves the old records readable. The directory is synced last so that the
// rename itself lasts.
int ImportState::save(std::string& error) {
  const std::string text = state_text(imported_, pending_);
  const std::string path = join(dir_, kStateFileName);
  const std::string temporary = path + ".new";
  // CreateExclusive needs the name to be free, and a crash may have left a temporary file there.
  os_.remove_file(temporary);
  const std::unique_ptr<RawFile> file = os_.open_raw(temporary, RawMode::CreateExclusive);
  const bool written =
      file && file->write(text.data(), text.size()) == static_cast<std::int64_t>(text.size()) &&
      file->sync() == 0;
  // Kept apart from `written` so that the file is closed even when the write failed.
  const bool closed = file && file->close() == 0;
  if (!written || !closed || os_.rename_file(temporary, path) != 0 || os_.sync_dir(dir_) != 0) {
    error = "state file " + path + " cannot be written: " + os_.last_error();
    os_.remove_file(temporary);
    return -1;
  }
  return 0;
}

}  // namespace tovrank::inbound
