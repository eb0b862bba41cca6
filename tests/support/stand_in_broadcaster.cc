/*
 * Imitates a satellite's file broadcast: it queues ground stations' requests for directory entries
 * or files and sends the frames that answer them. StandInBroadcast is the protocol alone, without
 * threads or clock: request() puts an Entry into pb_, and next() gives one entry a turn through
 * dir_action() or file_action(). BroadcastDriver supplies the time and the radio. Its callback on
 * the TNC queues frames heard in ground_, and its thread takes them to request(), adds a status
 * now and then, calls next() and sends the result at the pace of the link, losing or spoiling
 * chosen frames.
 */
#include "support/stand_in_broadcaster.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/bytes.h"
#include "support/stand_in_tnc.h"

namespace tovrank::test {

namespace {

constexpr std::size_t kMaxPb = 10;      // MAX_PB_LENGTH
constexpr std::size_t kDirData = 182;   // MAX_DIR_PFH_LENGTH
constexpr std::uint32_t kBlock = 191;   // PB_FILE_DEFAULT_BLOCK_SIZE
constexpr std::size_t kAx25Data = 256;  // AX25_MAX_DATA_LEN
constexpr std::uint8_t kPidDir = 0xBD;
constexpr std::uint8_t kPidFile = 0xBB;

// Little-endian: the bytes 34 12 read with width 2 give 0x1234. Nothing is checked here, so the
// caller must know that `width` bytes exist from `at` on.
std::uint32_t get(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// CRC-16 with polynomial 0x1021, starting at 0, high bit first, no final inversion. The single
// byte 0x01 becomes 0x0100, is shifted to 0x8000 in seven steps, and the eighth leaves 0x1021.
std::uint16_t gen_crc(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c)) << 8;
    for (int y = 0; y < 8; ++y)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>(crc << 1 ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

std::string with_crc(std::string bytes) {
  const std::uint16_t crc = gen_crc(bytes);
  // In this order gen_crc() over the bytes and their CRC together comes to 0, which a receiver can
  // use as its check.
  bytes.push_back(static_cast<char>(crc >> 8));  // big-endian, despite all else
  bytes.push_back(static_cast<char>(crc & 0xFF));
  return bytes;
}

// Where item `id` has its value, or 0.
std::size_t item_at(const std::string& bytes, std::uint32_t id, std::size_t* body_offset) {
  // Items start after the first two bytes, each a 2-byte id, a 1-byte length and the value. A
  // value can thus start at 5 at the earliest, which leaves 0 free to mean not found.
  std::size_t at = 2;
  std::size_t found = 0;
  while (at + 3 <= bytes.size()) {
    const std::uint32_t item = get(bytes, at, 2);
    const std::size_t length = static_cast<unsigned char>(bytes[at + 2]);
    // The walk goes on after a match, as body_offset needs the end of the header. If an id occurs
    // twice, the last one counts.
    if (item == id) found = at + 3;
    at += 3 + length;
    // Tested after `at` has moved on, so the closing item belongs to the header: with id 0 and
    // length 0 at 100, the body starts at 103.
    if (item == 0) break;
  }
  if (body_offset != nullptr) *body_offset = at;
  return found;
}

bool same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(x) == std::toupper(y);
         });
}

}  // namespace

bool from_raw(const std::string& data, AirFrame& air) {
  // Byte 0 comes before the AX.25 frame, then two addresses of 7 bytes, control and PID, 17 in
  // all. The low bit of byte 14 marks the last address, so a frame with digipeaters is refused, as
  // is any control byte but that of UI. `air` is then left untouched.
  if (data.size() < 17 || (static_cast<unsigned char>(data[14]) & 1) == 0 || data[15] != 0x03)
    return false;
  air.to = ax25_call(data.substr(1, 7));
  air.from = ax25_call(data.substr(8, 7));
  air.pid = static_cast<std::uint8_t>(data[16]);
  air.info = data.substr(17);
  return true;
}

// The header must hold the items 0x01, 0x12 and 0x0A, with values of at least 4, 4 and 2 bytes.
// The replacements keep the length, so the offsets found at the start stay right. Returns the file
// as stored, with its new upload time and checksum.
std::string StandInBroadcast::add_file(std::string bytes) {
  std::size_t body_offset = 0;
  const std::size_t number_at = item_at(bytes, 0x01, &body_offset);
  const std::size_t upload_at = item_at(bytes, 0x12, nullptr);
  const std::size_t sum_at = item_at(bytes, 0x0A, nullptr);
  const std::uint32_t number = get(bytes, number_at, 4);
  // dir_add_pfh: a new file gets the time now, or the second after the
  // newest; the header is saved again with a new checksum.
  const std::uint32_t upload = std::max(first_upload_time, last_time_ + 1);
  last_time_ = upload;
  bytes.replace(upload_at, 4, le(upload, 4));
  // The checksum covers its own field, which therefore has to be 0 while the sum over the header
  // is taken.
  bytes.replace(sum_at, 2, le(0, 2));
  bytes.replace(sum_at, 2, le(checksum_of(std::string_view(bytes).substr(0, body_offset)), 2));
  files_[number] = bytes;
  by_time_[upload] = Node{number, static_cast<std::uint32_t>(body_offset)};
  return bytes;
}

void StandInBroadcast::remove_file(std::uint32_t number) {
  // A request already queued for this file stays in pb_ until its next turn, when file_action()
  // finds the file gone and ends it.
  files_.erase(number);
  std::erase_if(by_time_, [number](const auto& node) { return node.second.number == number; });
}

std::vector<std::string> StandInBroadcast::pb_calls() const {
  std::vector<std::string> calls;
  for (const Entry& entry : pb_) calls.push_back(entry.call);
  return calls;
}

AirFrame StandInBroadcast::answer(const std::string& call, const std::string& text) const {
  return AirFrame{broadcast_call, call, answer_pid, text + "\r"};
}

AirFrame StandInBroadcast::status() const {
  if (shut) return AirFrame{broadcast_call, "PBSHUT", 0xF0, "PB Closed."};
  // The list is one string with a mark for directory requests: Q9A waiting for the directory and
  // Q9B for a file give "PB Q9A/D Q9B ". Whether it is full shows only in the call the frame goes
  // to.
  std::string text = pb_.empty() ? "PB Empty." : "PB ";
  for (const Entry& entry : pb_) text += entry.call + (entry.dir ? "/D " : " ");
  return AirFrame{broadcast_call, pb_.size() == kMaxPb ? "PBFULL" : "PBLIST", 0xF0, text};
}

// A station has one place in the queue, for a directory or a file. request() turns false into "NO
// -1" or, for file holes, into silence.
bool StandInBroadcast::add(Entry entry) {
  if (shut || pb_.size() == kMaxPb) return false;
  for (const Entry& there : pb_) {
    if (there.call == entry.call) return false;  // strcmp: the SSID counts
  }
  pb_.push_back(entry);
  return true;
}

void StandInBroadcast::remove(std::size_t at) {
  pb_.erase(pb_.begin() + static_cast<long>(at));
  // Keeps current_ on the entry whose turn it is. If that one is removed, its successor slides
  // into its place and is next: of three entries, removing 1 while current_ is 1 leaves the former
  // third at 1. After the last one it wraps to 0.
  if (at < current_) {
    --current_;
  } else if (at == current_ && current_ >= pb_.size()) {
    current_ = 0;
  }
}

std::vector<AirFrame> StandInBroadcast::request(const AirFrame& frame, std::int64_t now) {
  if (!same(frame.to, broadcast_call)) return {};
  ++requests_seen;
  const std::string& info = frame.info;
  const std::string& call = frame.from;
  if (frame.pid == kPidDir) {
    ++dir_requests;
    if (info.size() < 3 || (info[0] & 3) != 0) return {answer(call, "NO -5 " + call)};
    // After 3 bytes come pairs of 4-byte times, the first and last upload time wanted. A request
    // of 19 bytes holds two; 32 is the most, and a rest shorter than 8 bytes is ignored.
    const std::size_t holes = (info.size() - 3) / 8;
    if (holes < 1 || holes > kAx25Data / 8) return {answer(call, "NO -5 " + call)};
    Entry entry;
    entry.dir = true;
    entry.call = call;
    entry.since = now;
    for (std::size_t i = 0; i < holes; ++i)
      entry.holes.emplace_back(get(info, 3 + 8 * i, 4), get(info, 7 + 8 * i, 4));
    return {add(entry) ? answer(call, "OK " + call) : answer(call, "NO -1 " + call)};
  }
  if (frame.pid != kPidFile) return {};
  ++file_requests;
  if (info.size() < 7) return {answer(call, "NO -5 " + call)};
  const std::uint32_t number = get(info, 1, 4);
  if (files_.count(number) == 0) return {answer(call, "NO -2 " + call)};
  Entry entry;
  entry.call = call;
  entry.file = number;
  entry.since = now;
  switch (info[0] & 3) {
    case 0:
      return {add(entry) ? answer(call, "OK " + call) : answer(call, "NO -1 " + call)};
    case 2: {
      // After 7 bytes come holes of 5: a 3-byte offset and a 2-byte length. 17 bytes hold two, and
      // 51 is the most.
      const std::size_t holes = (info.size() - 7) / 5;
      if (holes < 1 || holes > kAx25Data / 5) return {answer(call, "NO -5 " + call)};
      for (std::size_t i = 0; i < holes; ++i)
        entry.holes.emplace_back(get(info, 7 + 5 * i, 3), get(info, 10 + 5 * i, 2));
      if (add(entry)) return {answer(call, "OK " + call)};
      // pi_pacsat answers nothing here; some PacSatSW builds likewise.
      return {};
    }
    case 1:
      return {};  // stop sending: not implemented by either server
    default:
      return {answer(call, "NO -5 " + call)};
  }
}

// upload_time must be a key of by_time_. `offset` is moved past the part of the header that was
// sent, which is how dir_action() learns whether the header is finished.
std::string StandInBroadcast::dir_frame(std::uint32_t upload_time, std::uint32_t& offset) const {
  const auto at = by_time_.find(upload_time);
  const Node& node = at->second;
  const std::string& file = files_.at(node.number);
  std::uint8_t flags = 0;
  // Looks at the header's whole length, not at the offset: 181 bytes get the flag, 182 do not, and
  // no part of a longer header does.
  if (node.body_offset < kDirData) flags |= 0x20;  // E, as pi_pacsat sets it
  // N is set in pi_pacsat after the flags were copied: never sent.
  const std::uint32_t t_old = at == by_time_.begin() ? 0 : std::prev(at)->first + 1;
  const auto next = std::next(at);
  // The two times span the stretch in which this is the only file. With uploads at 100, 105 and
  // 110, the frame for 105 says 101 to 109. The first file reaches back to 0, and the newest ends
  // at its own time, since later ones may follow.
  const std::uint32_t t_new = next == by_time_.end() ? at->first : next->first - 1;
  const std::uint32_t size = std::min<std::uint32_t>(node.body_offset - offset, kDirData);
  std::string out(1, static_cast<char>(flags));
  out += le(node.number, 4) + le(offset, 4) + le(t_old, 4) + le(t_new, 4);
  out += file.substr(offset, size);
  offset += size;
  return with_crc(out);
}

std::optional<AirFrame> StandInBroadcast::dir_action(Entry& entry, bool& done) {
  done = false;
  const auto& [start, end] = entry.holes[entry.hole];
  // dir_get_pfh_by_date from the node after the last one sent.
  auto at = entry.node ? by_time_.lower_bound(*entry.node) : by_time_.begin();
  while (at != by_time_.end() && !(at->first >= start && at->first <= end)) ++at;
  if (at == by_time_.end()) {
    // Nothing (more) in this hole: no frame this turn, on to the next hole.
    ++entry.hole;
    entry.node.reset();
    entry.offset = 0;
    done = entry.hole == entry.holes.size();
    return std::nullopt;
  }
  std::uint32_t offset = entry.offset;
  const std::string frame = dir_frame(at->first, offset);
  // The header is finished. After the newest file the hole ends at once; otherwise the next file
  // is only noted, and may lie outside the hole. With a hole from 100 to 105 and uploads at 100,
  // 105 and 110, 110 is noted after 105, and the next turn finds nothing and moves on without a
  // frame.
  if (offset == at->second.body_offset) {
    entry.offset = 0;
    const auto next = std::next(at);
    if (next == by_time_.end()) {
      ++entry.hole;
      entry.node.reset();
      done = entry.hole == entry.holes.size();
    } else {
      entry.node = next->first;
    }
  } else {
    entry.offset = offset;
    entry.node = at->first;
  }
  return AirFrame{broadcast_call, "QST-1", kPidDir, frame};
}

std::optional<AirFrame> StandInBroadcast::file_action(Entry& entry, bool& done) {
  done = false;
  const auto file = files_.find(entry.file);
  if (file == files_.end()) {
    done = true;
    return std::nullopt;
  }
  const std::string& bytes = file->second;
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t length = kBlock;
  if (!entry.holes.empty()) {
    const auto& [offset, hole_length] = entry.holes[entry.hole];
    // An offset of 0 means not started, so the first hole's start is taken here. Later holes get
    // theirs when the one before is finished.
    if (entry.offset == 0) entry.offset = offset;
    const std::int64_t left = static_cast<std::int64_t>(offset) + hole_length - entry.offset;
    if (left <= 0) {
      length = 0;
    } else {
      // A hole of 300 bytes at 1000 goes out as 191 bytes from 1000 and 109 from 1191.
      length = std::min<std::uint32_t>(static_cast<std::uint32_t>(left), kBlock);
    }
  }
  // Ends the whole request, not just this hole: holes after one that is empty or starts past the
  // end of the file are not sent.
  if (entry.offset >= size || length == 0) {
    done = true;
    return std::nullopt;
  }
  length = std::min(length, size - entry.offset);
  std::uint8_t flags = 0;
  // Marks the end of the file, not of a hole. A whole file of 400 bytes goes out as 191, 191 and
  // 18, with the flag on the last.
  if (entry.offset + length >= size) flags |= 0x20;
  std::string out(1, static_cast<char>(flags));
  out += le(entry.file, 4) + std::string(1, '\0') + le(entry.offset, 3);
  out += bytes.substr(entry.offset, length);
  entry.offset += length;
  if (entry.holes.empty()) {
    done = entry.offset >= size;
  } else {
    const auto& [offset, hole_length] = entry.holes[entry.hole];
    // A hole that reaches past the file ends with the file.
    if (entry.offset >= offset + hole_length || entry.offset >= size) {
      ++entry.hole;
      if (entry.hole == entry.holes.size()) {
        done = true;
      } else {
        entry.offset = entry.holes[entry.hole].first;
      }
    }
  }
  return AirFrame{broadcast_call, "QST-1", kPidFile, with_crc(out)};
}

std::optional<AirFrame> StandInBroadcast::next(std::int64_t now) {
  if (pb_.empty()) return std::nullopt;
  if (current_ >= pb_.size()) current_ = 0;
  Entry& entry = pb_[current_];
  // Counted from the request, not from the last frame sent, so a long transfer is cut off too. The
  // turn passes without a frame.
  if (now - entry.since > pb_most_seconds) {
    remove(current_);
    return std::nullopt;
  }
  bool done = false;
  std::optional<AirFrame> frame = entry.dir ? dir_action(entry, done) : file_action(entry, done);
  if (done) {
    // The last frame is still returned. `entry` refers into pb_ and must not be used after this;
    // remove() has already set current_ to the next in line.
    remove(current_);
    return frame;
  }
  // One frame each in turn, so a long file does not hold up the other stations.
  current_ = (current_ + 1) % pb_.size();
  return frame;
}

// --- The driver.

BroadcastDriver::BroadcastDriver(StandInTnc& tnc, StandInBroadcast& broadcast, int bits_per_second,
                                 int status_ms)
    : tnc_(tnc), broadcast_(broadcast), bits_per_second_(bits_per_second), status_ms_(status_ms) {
  // Only queues what was heard; request() is left to the driver's thread, which also calls next(),
  // so both work on pb_ from one thread.
  tnc_.on_ui([this](const SeenFrame& frame) {
    std::lock_guard<std::mutex> hold(mutex_);
    AirFrame air;
    if (frame.kind == 'K' && from_raw(frame.data, air)) {
      ground_.push_back(air);
    } else if (frame.kind == 'M') {
      // As direwolf sends an unproto frame: text up to the first NUL, PID 0xF0.
      ground_.push_back(AirFrame{frame.call_from, frame.call_to, 0xF0,
                                 frame.data.substr(0, frame.data.find('\0'))});
    }
  });
  thread_ = std::thread([this] { run(); });
}

BroadcastDriver::~BroadcastDriver() {
  stopping_ = true;
  thread_.join();
  // The callback holds `this`, so it has to go before the members do. The TNC must therefore
  // outlive the driver. A frame heard after the join is queued and dropped.
  tnc_.on_ui(nullptr);
}

// Replaces the earlier set. The numbers count the frames that come from next(); answers and status
// frames have none.
void BroadcastDriver::lose(std::set<long> frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  lose_ = std::move(frames);
}

void BroadcastDriver::spoil(std::set<long> frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  spoil_ = std::move(frames);
}

void BroadcastDriver::run() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Set one interval back, so that the first pass sends a status at once.
  auto last_status = start - std::chrono::milliseconds(status_ms_);
  while (!stopping_) {
    std::vector<AirFrame> out;
    bool broadcast = false;
    {
      // Held only while the frames are put together. Sending and sleeping come after it, so the
      // callback is not blocked for the time a frame takes on the air.
      std::lock_guard<std::mutex> hold(mutex_);
      const auto now_point = Clock::now();
      const std::int64_t now =
          std::chrono::duration_cast<std::chrono::seconds>(now_point - start).count();
      // Requests go first, so a new one can get its first frame in this same pass, behind its
      // "OK".
      while (!ground_.empty()) {
        for (AirFrame& answer : broadcast_.request(ground_.front(), now)) out.push_back(answer);
        ground_.pop_front();
      }
      if (now_point - last_status >= std::chrono::milliseconds(status_ms_)) {
        out.push_back(broadcast_.status());
        last_status = now_point;
      }
      if (std::optional<AirFrame> frame = broadcast_.next(now)) {
        const long number = ++sent_;
        // One bit flipped after the CRC was added, so the receiver's check fails. A frame in both
        // sets is simply lost.
        if (spoil_.count(number) != 0) frame->info[frame->info.size() / 2] ^= 0x10;
        if (lose_.count(number) == 0) {
          out.push_back(*frame);
        } else {
          air_bytes_ += static_cast<long>(frame->info.size()) + 18;
        }
        broadcast = true;
      }
    }
    long bytes = 0;
    for (const AirFrame& frame : out) {
      tnc_.send_ui(frame.from, frame.to, frame.pid, frame.info);
      // On the air: addresses, control, PID, FCS and a flag beside the info.
      bytes += static_cast<long>(frame.info.size()) + 18;
    }
    air_bytes_ += bytes;
    // Waits as long as the link would need: 182 bytes of info count as 200, which at 1200 bit/s
    // take 1600 bits, or about 1.33 s. Without a rate, 1 ms follows a broadcast and 5 ms an idle
    // pass, so the loop does not spin.
    if (bits_per_second_ > 0 && bytes > 0) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(bytes * 8 * 1000000L / bits_per_second_));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(broadcast ? 1 : 5));
    }
  }
}

}  // namespace tovrank::test
