/*
 * Collects broadcast files piece by piece and keeps enough on disk to go on after a restart.
 * Directory frames go to the Directory; start opens a record for a file, and each new piece is
 * then written at its offset in that file's part and noted in the record's ranges. When the ranges
 * cover the whole file, finish checks the part and store puts it in the download directory.
 * Changes set dirty_ and reach the state file only when the caller calls save. load overwrites the
 * lists of done and refused files, so it belongs before the first frame.
 */
#include "downlink/station.h"

#include <algorithm>

#include "core/common.h"
#include "pfh/pfh_reader.h"
#include "platform/dos_path.h"

namespace tovrank::downlink {

namespace {

constexpr const char* kStateName = "state";
constexpr const char* kStateTemp = "state.tmp";
// NNNN.act, then NNNN-2.act ... up to this many files of one number.
constexpr int kMostSameNumber = 99;
// A file whose checks fail this often as it comes whole is given up.
constexpr int kBadTriesMost = 3;

// Gives the call without its SSID, padding and case: "q0xyz-3" becomes "Q0XYZ". Without a dash,
// find returns npos and min takes the whole text.
std::string base_call(std::string_view call) {
  std::string out(call.substr(0, std::min(call.find('-'), call.size())));
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  upper_case(out);
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == ',' || c == ';' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word.push_back(upper_case(c));
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

int read_all(RawFile& file, std::string& bytes) {
  bytes.clear();
  char buffer[8192];
  for (;;) {
    const std::int64_t n = file.read(buffer, sizeof buffer);
    if (n < 0) return -1;
    if (n == 0) return 0;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool same_station(std::string_view a, std::string_view b) {
  const std::string x = base_call(a);
  // Two blank calls do not match, so an empty destination belongs to no one.
  return !x.empty() && x == base_call(b);
}

bool wanted(const Want& want, const HeaderSummary& header) {
  // A file no longer than its own header holds nothing to take.
  if (header.file_size > want.max_size || header.file_size <= header.length) return false;
  // The size limits above hold even for a station that wants everything.
  if (want.all) return true;
  for (const std::string& call : want.calls) {
    if (same_station(call, header.destination)) return true;
  }
  if (want.keywords.empty()) return false;
  // Whole words are compared, so a wanted KEPS does not match KEPS2 in the header.
  const std::vector<std::string> have = words(header.keywords);
  for (std::string word : want.keywords) {
    upper_case(word);
    if (std::find(have.begin(), have.end(), word) != have.end()) return true;
  }
  return false;
}

// Four digits is the least width, not a limit: 0x1f gives "001f" and 0x12345 gives "12345".
std::string file_stem(std::uint32_t file_id) { return format("%04x", file_id); }

Station::Station(Platform& os, std::string state_dir, std::string download_dir,
                 std::shared_ptr<WorkDir> work, Log log)
    : os_(os),
      state_dir_(std::move(state_dir)),
      download_dir_(std::move(download_dir)),
      work_(std::move(work)),
      log_(std::move(log)) {}

Station::~Station() {
  if (open_part_) open_part_->close();
}

std::string Station::state_path() const { return join_host_path(state_dir_, kStateName); }

int Station::load(std::string& error) {
  const std::string path = state_path();
  FileIdentity there;
  // With no state file this is a first run, and the station starts empty.
  if (os_.file_identity(path, there) != 0) return 0;
  std::unique_ptr<RawFile> file = os_.open_raw(path, RawMode::ReadOwn);
  std::string text;
  if (!file || read_all(*file, text) != 0) {
    error = path + ": " + os_.last_error();
    return -1;
  }
  file.reset();
  DownlinkState state;
  if (!decode_state(text, state)) {
    const std::string aside = path + format(".bad-%lld", static_cast<long long>(os_.now()));
    if (os_.rename_file(path, aside) != 0) {
      error = path + ": not a state file of tovrank-download, and it cannot be set aside: " +
              os_.last_error();
      return -1;
    }
    log_(Priority::warning, path + " is not a state file of tovrank-download: set aside as " +
                                aside + ", starting afresh");
    return 0;
  }
  for (const DirEntry& entry : state.headers) directory_.restore(entry);
  for (const PartialFile& file : state.partial) partial_[file.file_id] = file;
  done_ = state.done;
  refused_ = state.refused;
  // The key sets mirror done_ and refused_ for the lookups in holding(), so whatever adds to a
  // list must add to its set.
  for (const DoneFile& file : done_) done_keys_.insert({file.file_id, file.upload_time});
  for (const RefusedFile& file : refused_) refused_keys_.insert({file.file_id, file.upload_time});
  return 0;
}

// Replaces the state file in one step: the new text goes to a temporary file, is synced and
// closed, and takes the real name only then. dirty_ is cleared last, so after a failure the next
// save tries again.
int Station::save() {
  if (!dirty_) return 0;
  // The bytes first, then the record of them: a record never claims bytes
  // that are not on disk.
  if (open_part_ && open_part_->sync() != 0) {
    log_(Priority::error, "state not saved: " + os_.last_error());
    return -1;
  }
  const std::string temp = join_host_path(state_dir_, kStateTemp);
  const std::string path = state_path();
  // A temporary left by an earlier run would make the exclusive open fail.
  os_.remove_file(temp);
  std::unique_ptr<RawFile> file = os_.open_raw(temp, RawMode::CreateExclusive);
  // Line by line through a small buffer: a directory of thousands of
  // headers is never held twice.
  bool written = file != nullptr;
  std::string buffer = state_first_line();
  const auto put = [&](const std::string& line) {
    buffer += line;
    if (buffer.size() < 65536 || !written) return;
    // A short write counts as a failure, and `written` then stays false to the end.
    written = file->write(buffer.data(), buffer.size()) == static_cast<std::int64_t>(buffer.size());
    buffer.clear();
  };
  for (const auto& [id, entry] : directory_.entries()) put(state_line(entry));
  for (const auto& [id, part] : partial_) put(state_line(part));
  for (const DoneFile& done : done_) put(state_line(done));
  for (const RefusedFile& refused : refused_) put(state_line(refused));
  written = written &&
            file->write(buffer.data(), buffer.size()) == static_cast<std::int64_t>(buffer.size()) &&
            file->sync() == 0 && file->close() == 0;
  if (!written || os_.rename_file(temp, path) != 0 || os_.sync_dir(state_dir_) != 0) {
    log_(Priority::error, "state not saved: " + path + ": " + os_.last_error());
    file.reset();
    os_.remove_file(temp);
    return -1;
  }
  dirty_ = false;
  return 0;
}

DirTake Station::take(const DirFrame& frame, const DirEntry** entry) {
  const DirEntry* taken = nullptr;
  const DirTake result = directory_.take(frame, &taken);
  if (entry != nullptr) *entry = taken;
  if (result == DirTake::taken || result == DirTake::replaced) dirty_ = true;
  if (result == DirTake::again) dirty_ = true;  // its range may have moved
  if (result == DirTake::replaced && taken != nullptr) {
    // The server numbers again from the start: what we held for the old
    // file of this number is no part of the new one.
    const auto at = partial_.find(taken->file_id);
    // With the same upload time it is still the same file, and the bytes received stay good.
    if (at != partial_.end() && at->second.upload_time != taken->summary.upload_time)
      drop_partial(taken->file_id);
  }
  return result;
}

// The pointer leads into partial_ and holds until that record is dropped, as happens when a file
// is stored or given up.
PartialFile* Station::partial(std::uint32_t file_id) {
  const auto at = partial_.find(file_id);
  return at == partial_.end() ? nullptr : &at->second;
}

// Resumes or begins a record. A new one comes from the map with time and size 0, so it differs
// from the entry and is filled in; one that matches in both keeps its ranges, and reception goes
// on where it stopped.
PartialFile& Station::start(const DirEntry& entry) {
  PartialFile& file = partial_[entry.file_id];
  if (file.upload_time != entry.summary.upload_time || file.size != entry.summary.file_size) {
    if (open_id_ == entry.file_id) open_part_.reset();
    file = PartialFile{entry.file_id, entry.summary.upload_time, entry.summary.file_size, {}};
    // `file` is already the new record here, so this clears the new part name of bytes that no
    // record accounts for.
    os_.remove_file(part_path(file));
  }
  dirty_ = true;
  return file;
}

void Station::refuse(const DirEntry& entry, int error) {
  // The upload time is part of the key, so a later file under the same number can still be asked
  // for.
  refused_.push_back({entry.file_id, entry.summary.upload_time, error});
  refused_keys_.insert({entry.file_id, entry.summary.upload_time});
  drop_partial(entry.file_id);
  dirty_ = true;
}

Holding Station::holding(const DirEntry& entry) const {
  const Key key{entry.file_id, entry.summary.upload_time};
  // A stored file counts as held whatever else is known of it, and a record without bytes counts
  // as missing, not partial.
  if (done_keys_.count(key) != 0) return Holding::have;
  if (refused_keys_.count(key) != 0) return Holding::refused;
  const auto at = partial_.find(entry.file_id);
  if (at != partial_.end() && at->second.upload_time == entry.summary.upload_time &&
      !at->second.have.empty())
    return Holding::partial;
  return Holding::missing;
}

std::uint64_t Station::missing_bytes(const DirEntry& entry) const {
  if (holding(entry) == Holding::have) return 0;
  const auto at = partial_.find(entry.file_id);
  if (at == partial_.end() || at->second.upload_time != entry.summary.upload_time)
    return entry.summary.file_size;
  const PartialFile& file = at->second;
  // For a size of 501 and ranges 0-190,382-500, 191 + 119 = 310 bytes are here and 191 are
  // missing.
  return file.size - file.have.count_in(0, file.size - 1);
}

std::string Station::part_path(const PartialFile& file) const {
  return join_host_path(state_dir_, format("%08x-%08x.part", file.file_id, file.upload_time));
}

// The part's path comes from the record, so the part is removed before the record is erased.
// References to the record are dead afterwards.
void Station::drop_partial(std::uint32_t file_id) {
  const auto at = partial_.find(file_id);
  if (at == partial_.end()) return;
  if (open_id_ == file_id) open_part_.reset();
  os_.remove_file(part_path(at->second));
  partial_.erase(at);
  dirty_ = true;
}

int Station::write_at(PartialFile& file, std::uint32_t offset, const std::string& data) {
  if (!open_part_ || open_id_ != file.file_id) {
    // save() syncs only the part that is open then, so this one is synced before it is let go.
    if (open_part_) open_part_->sync();
    // A file begun now is made new, never through a name that stands there.
    open_part_ = os_.open_raw(part_path(file),
                              file.have.empty() ? RawMode::CreateExclusive : RawMode::Update);
    if (!open_part_) {
      // Left by a run whose record was lost, or gone with the bytes its
      // record names: begun again.
      file.have.clear();
      os_.remove_file(part_path(file));
      open_part_ = os_.open_raw(part_path(file), RawMode::CreateExclusive);
    }
    open_id_ = file.file_id;
    if (!open_part_) return -1;
  }
  if (open_part_->seek(offset, Whence::Start) != offset) return -1;
  return open_part_->write(data.data(), data.size()) == static_cast<std::int64_t>(data.size()) ? 0
                                                                                               : -1;
}

FileTake Station::take(const FileFrame& frame, std::string* stored) {
  PartialFile* const file = partial(frame.file_id);
  if (file == nullptr || frame.data.empty() || file->size == 0) return FileTake::ignored;
  if (frame.offset >= file->size) return FileTake::ignored;
  // The last byte of the piece, cut at the file's end: with size 500, offset 400 and 200 bytes,
  // min(600, 500) - 1 = 499, and 100 bytes are written. The sum is 64-bit because an offset near
  // the top of 32 bits would wrap.
  const std::uint32_t last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(frame.offset) + frame.data.size(),
                              file->size) -
      1);
  if (file->have.covers(frame.offset, last)) return FileTake::again;
  if (write_at(*file, frame.offset, frame.data.substr(0, last - frame.offset + 1)) != 0) {
    log_(Priority::error, "cannot write " + part_path(*file) + ": " + os_.last_error());
    return FileTake::failed;
  }
  // Noted only after the write succeeded, and on top of whatever write_at left: it empties the
  // ranges when it has to begin the part again.
  file->have.add(frame.offset, last);
  dirty_ = true;
  if (!file->have.covers(0, file->size - 1)) return FileTake::part;
  return finish(*file, stored);
}

FileTake Station::finish(PartialFile& file, std::string* stored) {
  if (open_part_ && open_id_ == file.file_id) {
    open_part_->sync();
    open_part_.reset();
  }
  std::unique_ptr<RawFile> part = os_.open_raw(part_path(file), RawMode::ReadOwn);
  pfhinfo::FileReport report;
  std::string error;
  if (!part || pfhinfo::inspect_file(*part, report, error) != 0) {
    log_(Priority::error, "cannot read " + part_path(file) + ": " + os_.last_error());
    return FileTake::failed;
  }
  part.reset();
  if (!report.passed()) {
    std::string failed;
    for (const pfhinfo::Check& check : report.checks) {
      if (check.verdict == pfhinfo::Verdict::fail)
        failed += (failed.empty() ? "" : ", ") + check.name;
    }
    // The bytes go but the record stays, so the file is received anew under it; its gaps are the
    // whole file again.
    os_.remove_file(part_path(file));
    file.have.clear();
    dirty_ = true;
    // A count starts at 0, so the first two failures start over and the third gives up.
    if (++bad_tries_[file.file_id] >= kBadTriesMost) {
      log_(Priority::warning, file_stem(file.file_id) + " complete but its " + failed +
                                  format(" failed %d times: given up", kBadTriesMost));
      refused_.push_back({file.file_id, file.upload_time, kRefusedBadFile});
      refused_keys_.insert({file.file_id, file.upload_time});
      drop_partial(file.file_id);
      return FileTake::bad;
    }
    log_(Priority::warning, file_stem(file.file_id) + " complete but its " + failed +
                                " failed: received again from the start");
    return FileTake::bad;
  }
  std::string name;
  if (store(file, name) != 0) return FileTake::failed;
  done_.push_back({file.file_id, file.upload_time, name});
  done_keys_.insert({file.file_id, file.upload_time});
  if (stored != nullptr) *stored = name;
  // Comes last, because this erases the record that `file` refers to.
  drop_partial(file.file_id);
  return FileTake::complete;
}

// Copies the part into the work directory and moves it to the first free name: 0a1f.act, then
// 0a1f-2.act up to 0a1f-99.act. The copy is synced and closed before the move, so a final name
// does not stand for half a file. On success `name` is the name it is stored under.
int Station::store(PartialFile& file, std::string& name) {
  std::unique_ptr<RawFile> part = os_.open_raw(part_path(file), RawMode::ReadOwn);
  std::string bytes;
  if (!part || read_all(*part, bytes) != 0) {
    log_(Priority::error, "cannot read " + part_path(file) + ": " + os_.last_error());
    return -1;
  }
  part.reset();
  const std::string stem = file_stem(file.file_id);
  const std::string temp = stem + ".act.tmp";
  work_->remove_file(temp);
  std::unique_ptr<RawFile> out = work_->open_raw(temp, RawMode::CreateExclusive);
  if (!out || out->write(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size()) ||
      out->sync() != 0 || out->close() != 0) {
    log_(Priority::error,
         "cannot write " + stem + ".act in " + download_dir_ + ": " + os_.last_error());
    work_->remove_file(temp);
    return -1;
  }
  out.reset();
  for (int n = 1; n <= kMostSameNumber; ++n) {
    const std::string target = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".act";
    if (work_->move_out(temp, target, false) == 0) {
      name = target;
      if (os_.sync_dir(download_dir_) != 0) {
        log_(Priority::error, download_dir_ + ": " + os_.last_error());
        return -1;
      }
      return 0;
    }
    // Taken: the same file stored before (a state lost or cut) is not
    // stored twice; another file of this number is kept beside it.
    std::unique_ptr<RawFile> there =
        os_.open_raw(join_host_path(download_dir_, target), RawMode::ReadNoLink);
    if (!there) {
      // If the name does not exist, the move failed for another reason and further numbers are not
      // tried; if it exists but cannot be opened, the next number is.
      if (!os_.name_exists(join_host_path(download_dir_, target))) {
        log_(Priority::error,
             "cannot store " + target + " in " + download_dir_ + ": " + os_.last_error());
        work_->remove_file(temp);
        return -1;
      }
      continue;
    }
    std::string held;
    if (read_all(*there, held) == 0 && held == bytes) {
      work_->remove_file(temp);
      name = target;
      return 0;
    }
  }
  log_(Priority::error, "no free name for " + stem + ".act in " + download_dir_);
  work_->remove_file(temp);
  return -1;
}

}  // namespace tovrank::downlink
