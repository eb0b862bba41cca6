#include "downlink/client.h"

#include <algorithm>

#include "core/common.h"
#include "uplink/agw.h"

namespace tovrank::downlink {

namespace {

// Directory requests served without a directory frame while gaps stayed
// below the newest file: pi_pacsat sends nothing for a hole that holds no
// file (the protocol's "nearest file" is not built), so after these many
// the gaps count as empty.
constexpr int kEmptyRounds = 3;
// Requests for every gap served in a row without a header new to us before
// the directory counts as whole: one could be the newest header lost.
constexpr int kQuietRounds = 2;

using uplink::same_call;
using uplink::shown;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

bool is_broadcast_destination(std::string_view to) {
  return to.size() >= 3 && same_call(to.substr(0, 3), "QST");
}

// A hole's length is 16 bits and its offset 24: a longer gap goes as
// several holes.
std::vector<FileHole> file_holes(const PartialFile& file) {
  std::vector<FileHole> holes;
  for (auto [first, last] : file.have.gaps(0, file.size - 1, kFileHolesMost)) {
    while (holes.size() < kFileHolesMost && first <= last && first < (1u << 24)) {
      const std::uint32_t length = std::min<std::uint32_t>(last - first + 1, 0xFFFF);
      holes.push_back({first, static_cast<std::uint16_t>(length)});
      if (last - first + 1 == length) break;
      first += length;
    }
  }
  return holes;
}

}  // namespace

Client::Client(ClientConfig config, Station& station, Log log)
    : config_(std::move(config)), station_(station), log_(std::move(log)) {}

bool Client::from_satellite(const UiFrame& frame) const {
  return same_call(frame.from, config_.broadcast) || same_call(frame.from, config_.satellite);
}

void Client::heard(const UiFrame& frame, std::int64_t now) {
  if (!from_satellite(frame)) return;
  PbStatus status;
  if (decode_pb_status(frame.to, frame.info, status)) return take_status(status, now);
  if (same_call(frame.to, config_.mycall)) {
    Answer answer;
    if (decode_answer(frame.info, answer)) take_answer(answer, now);
    return;
  }
  // Broadcasts go to QST-1 in both servers; frames to other stations (their
  // OK and NO, with PID 0xBB too) are none of ours.
  if (!same_call(frame.from, config_.broadcast) || !is_broadcast_destination(frame.to)) return;
  if (frame.pid == kPidDirectory) {
    DirFrame dir;
    const FrameFault fault = decode_dir_frame(frame.info, dir);
    if (fault != FrameFault::none) {
      ++counters_.bad_frames;
      log_(Priority::warning, format("directory frame dropped: %s (%ld bad frames)",
                                     fault_text(fault).c_str(), counters_.bad_frames));
      return;
    }
    ++counters_.dir_frames;
    take_dir(dir);
  } else if (frame.pid == kPidFile) {
    FileFrame file;
    const FrameFault fault = decode_file_frame(frame.info, file);
    if (fault != FrameFault::none) {
      ++counters_.bad_frames;
      log_(Priority::warning, format("file frame dropped: %s (%ld bad frames)",
                                     fault_text(fault).c_str(), counters_.bad_frames));
      return;
    }
    ++counters_.file_frames;
    take_file(file);
  }
}

void Client::take_status(const PbStatus& status, std::int64_t now) {
  status_at_ = now;
  pb_state_ = status.state;
  listed_ = std::any_of(status.calls.begin(), status.calls.end(), [this](const std::string& call) {
    return same_call(call, config_.mycall);
  });
  if (phase_ == Phase::asked && listed_) {
    // The OK was lost, but the server took the request.
    phase_ = Phase::on_pb;
    since_ = now;
  } else if (phase_ == Phase::on_pb && !listed_) {
    served(now);
  }
}

void Client::served(std::int64_t now) {
  phase_ = Phase::idle;
  if (asked_ != Asked::directory) return;
  ++dir_served_;
  dir_served_at_ = now;
  // Which file is the server's newest a frame does not say for sure (the
  // N bit never comes, and t_new of a file uploaded a second before the
  // next equals its own upload time), so the directory is whole once
  // requests for every gap bring no header new to us.
  dir_quiet_ = counters_.headers == headers_at_request_ ? dir_quiet_ + 1 : 0;
  const bool gaps = station_.directory().has_inner_gaps();
  if (gaps && counters_.dir_frames == dir_frames_at_request_) {
    ++dir_rounds_left_gaps_;
  } else if (!gaps) {
    dir_rounds_left_gaps_ = 0;
  }
}

void Client::take_answer(const Answer& answer, std::int64_t now) {
  if (!answer.call.empty() && !same_call(answer.call, config_.mycall)) return;
  if (phase_ != Phase::asked) return;
  const std::string what =
      asked_ == Asked::directory ? std::string("the directory") : file_stem(asked_file_);
  if (answer.ok) {
    log_(Priority::info, "request for " + what + " taken (OK), waiting for the broadcasts");
    phase_ = Phase::on_pb;
    since_ = now;
    return;
  }
  phase_ = Phase::idle;
  const std::string no = format("NO -%d (%s)", answer.error, no_text(answer.error).c_str());
  const DirEntry* const entry =
      asked_ == Asked::file ? station_.directory().find(asked_file_) : nullptr;
  if (answer.error == kNoTemporary) {
    backoff_until_ = now + config_.temporary_backoff;
    log_(Priority::info, "request for " + what + " answered " + no +
                             format(": asking again in %d s", config_.temporary_backoff));
  } else if ((answer.error == kNoNotAvailable || answer.error == kNoNotDownloadable) &&
             entry != nullptr) {
    station_.refuse(*entry, answer.error);
    log_(Priority::warning, "request for " + what + " answered " + no + ": given up");
  } else {
    backoff_until_ = now + 5 * config_.temporary_backoff;
    log_(Priority::error, "request for " + what + " answered " + no +
                              format(": asking again in %d s", 5 * config_.temporary_backoff));
  }
}

void Client::take_dir(const DirFrame& frame) {
  const DirEntry* entry = nullptr;
  const DirTake taken = station_.take(frame, &entry);
  if (taken == DirTake::bad) {
    ++counters_.bad_frames;
    log_(Priority::warning, "header of " + file_stem(frame.file_id) +
                                " dropped: it is no whole header or its "
                                "checksum fails");
    return;
  }
  if (entry == nullptr || taken == DirTake::again || taken == DirTake::part) return;
  ++counters_.headers;
  const HeaderSummary& h = entry->summary;
  log_(Priority::info,
       format("directory: %s from %s to %s %s, %u bytes%s", file_stem(entry->file_id).c_str(),
              shown(h.source).c_str(), shown(h.destination).c_str(), quoted(h.title).c_str(),
              h.file_size, taken == DirTake::replaced ? " (replaces a file of that number)" : ""));
  if (wanted(config_.want, h) && station_.holding(*entry) != Holding::have &&
      station_.holding(*entry) != Holding::refused) {
    station_.start(*entry);
    log_(Priority::info, "wanted: " + file_stem(entry->file_id) + " " + quoted(h.title));
  }
}

void Client::take_file(const FileFrame& frame) {
  if (station_.partial(frame.file_id) == nullptr) {
    // A wanted file that another station asked for: its frames count too.
    const DirEntry* const entry = station_.directory().find(frame.file_id);
    if (entry == nullptr || !wanted(config_.want, entry->summary) ||
        station_.holding(*entry) != Holding::missing)
      return;
    station_.start(*entry);
  }
  std::string stored;
  const FileTake taken = station_.take(frame, &stored);
  if (taken != FileTake::complete) return;
  const DirEntry* const entry = station_.directory().find(frame.file_id);
  const std::string title = entry != nullptr ? entry->summary.title : std::string();
  const std::string source = entry != nullptr ? entry->summary.source : std::string();
  log_(Priority::info, file_stem(frame.file_id) + " complete: " + quoted(title) + " from " +
                           shown(source) + ", stored as " + stored);
  stored_.push_back(stored);
  // The next request waits until our entry has left the PB list as ever: a
  // file made whole by frames another station asked for leaves our entry
  // there, and a request now would be answered NO -1.
}

const std::vector<std::uint32_t>& Client::wanted_ids() const {
  const Directory& directory = station_.directory();
  // Headers are added or replaced only through take_dir, which counts
  // them; the list is made again when that count or the size moved.
  if (wanted_made_for_ != std::make_pair(directory.entries().size(), counters_.headers)) {
    wanted_ids_.clear();
    for (const auto& [id, entry] : directory.entries()) {
      if (wanted(config_.want, entry.summary)) wanted_ids_.push_back(id);
    }
    wanted_made_for_ = {directory.entries().size(), counters_.headers};
  }
  return wanted_ids_;
}

std::vector<const DirEntry*> Client::wanted_files() const {
  std::vector<const DirEntry*> out;
  for (const std::uint32_t id : wanted_ids()) {
    if (const DirEntry* const entry = station_.directory().find(id)) out.push_back(entry);
  }
  return out;
}

std::vector<const DirEntry*> Client::missing() const {
  std::vector<const DirEntry*> out;
  for (const DirEntry* entry : wanted_files()) {
    if (station_.holding(*entry) != Holding::have) out.push_back(entry);
  }
  return out;
}

const DirEntry* Client::next_file() const {
  for (const std::uint32_t id : wanted_ids()) {
    const DirEntry* const entry = station_.directory().find(id);
    if (entry == nullptr) continue;
    const Holding holding = station_.holding(*entry);
    if (holding == Holding::missing || holding == Holding::partial) return entry;
  }
  return nullptr;
}

bool Client::directory_current() const {
  const bool whole = dir_quiet_ >= kQuietRounds && !station_.directory().has_inner_gaps();
  return dir_served_ > 0 && (whole || dir_rounds_left_gaps_ >= kEmptyRounds);
}

bool Client::finished() const { return directory_current() && next_file() == nullptr; }

bool Client::complete() const { return finished() && missing().empty(); }

UiFrame Client::directory_request() {
  const std::vector<DirHole> holes = station_.directory().holes(kDirHolesMost);
  asked_ = Asked::directory;
  dir_frames_at_request_ = counters_.dir_frames;
  headers_at_request_ = counters_.headers;
  log_(Priority::info,
       format("asking %s for the directory: %zu holes", config_.broadcast.c_str(), holes.size()));
  return {config_.mycall, config_.broadcast, kPidDirectory, encode_dir_request(holes)};
}

UiFrame Client::file_request(const DirEntry& entry) {
  PartialFile* file = station_.partial(entry.file_id);
  if (file == nullptr || file->upload_time != entry.summary.upload_time)
    file = &station_.start(entry);
  const std::vector<FileHole> holes = file_holes(*file);
  asked_ = Asked::file;
  asked_file_ = entry.file_id;
  log_(Priority::info,
       format("asking %s for %s: %zu holes, %llu bytes missing", config_.broadcast.c_str(),
              file_stem(entry.file_id).c_str(), holes.size(),
              static_cast<unsigned long long>(station_.missing_bytes(entry))));
  return {config_.mycall, config_.broadcast, kPidFile, encode_file_request(entry.file_id, holes)};
}

bool Client::due(std::int64_t now, UiFrame& request) {
  if (phase_ == Phase::asked && now - since_ >= config_.answer_timeout) {
    log_(Priority::info, format("no answer within %d s", config_.answer_timeout));
    phase_ = Phase::idle;
  }
  if (phase_ == Phase::on_pb && now - since_ >= config_.pb_most) served(now);
  if (phase_ != Phase::idle || now < backoff_until_) return false;
  if (status_at_ < 0 || now - status_at_ > config_.status_fresh) return false;
  if (pb_state_ != PbState::open || listed_) return false;
  const bool stale = config_.watch && now - dir_served_at_ >= config_.directory_every;
  const bool current = directory_current();
  // A directory with a header missing comes first; the round that only
  // confirms it is whole waits until the wanted files known are in, as a
  // pass is short.
  const bool must = !current && (dir_served_ == 0 || station_.directory().has_inner_gaps());
  const DirEntry* const file = must ? nullptr : next_file();
  if (must) {
    request = directory_request();
  } else if (file != nullptr) {
    request = file_request(*file);
  } else if (!current || stale) {
    request = directory_request();
  } else {
    return false;
  }
  phase_ = Phase::asked;
  since_ = now;
  ++counters_.requests;
  return true;
}

}  // namespace tovrank::downlink
