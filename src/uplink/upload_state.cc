/*
 * Keeps the upload records as lines of text and replaces the state file whole. Writing goes from
 * encode_records through a temporary file that is synced and then moved over the target; reading
 * goes through decode_records, which keeps the good lines even when others are bad. The order of
 * fields in encode_records and decode_line must stay the same. A damaged result is only reported:
 * salvage is a separate step for the caller.
 */
#include "uplink/upload_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace tovrank::uplink {

namespace {

constexpr std::string_view kFirstLine = "tovrank-upload state 2";
constexpr std::string_view kFirstLineV1 = "tovrank-upload state 1";
constexpr const char* kTemp = "state.tmp";

// decode_line looks step words up here, so a step left out would be written but not read back.
constexpr std::array<UploadStep, 6> kSteps = {UploadStep::fresh,    UploadStep::data,
                                              UploadStep::data_end, UploadStep::acknowledged,
                                              UploadStep::unsure,   UploadStep::no_room};

// The next blank-separated number of `line`, taken off its front.
template <typename Number>
bool take(std::string_view& line, Number& value) {
  const char* const end = line.data() + line.size();
  const auto [stop, fault] = std::from_chars(line.data(), end, value);
  // The number must fit its type and be followed by a blank: "40 7 x" gives 40 and leaves "7 x",
  // while "40x", a number at the end of the line or 4294967296 for a 32-bit field fails. The end
  // is tested before *stop is read.
  if (fault != std::errc() || stop == end || *stop != ' ') return false;
  line.remove_prefix(static_cast<std::size_t>(stop - line.data()) + 1);
  return true;
}

bool take_word(std::string_view& line, std::string_view& word) {
  const std::size_t blank = line.find(' ');
  // An empty word is refused, so two blanks in a row make the line unreadable.
  if (blank == 0 || blank == std::string_view::npos) return false;
  word = line.substr(0, blank);
  line.remove_prefix(blank + 1);
  return true;
}

bool take_identity(std::string_view& line, FileIdentity& id) {
  // The && chain takes the fields strictly from left to right, in the order they are written.
  return take(line, id.device) && take(line, id.inode) && take(line, id.size) &&
         take(line, id.modified_ns);
}

bool decode_line(std::string_view line, UploadRecord& record) {
  std::string_view server;
  std::string_view step;
  if (!take_word(line, server) || !take_word(line, step)) return false;
  const auto* const found = std::find_if(kSteps.begin(), kSteps.end(),
                                         [step](UploadStep s) { return step_word(s) == step; });
  // An unknown word stops here, before anything is stored in `record`; decode_records relies on
  // this.
  if (found == kSteps.end()) return false;
  record.server = std::string(server);
  record.step = *found;
  if (!take(line, record.file_number) || !take(line, record.length) ||
      !take(line, record.confirmed) || !take(line, record.link_faults) ||
      !take(line, record.since) || !take_identity(line, record.identity) || line.empty())
    return false;
  // Whatever is left is the name, so its blanks need no quoting.
  record.name = std::string(line);
  return true;
}

// NUMBER LENGTH CONFIRMED UNSURE DEVICE INODE SIZE MTIME_NS NAME.
bool decode_line_v1(std::string_view line, const std::string& server, UploadRecord& record) {
  int unsure = 0;
  if (!take(line, record.file_number) || !take(line, record.length) ||
      !take(line, record.confirmed) || !take(line, unsure) ||
      !take_identity(line, record.identity) || line.empty())
    return false;
  // link_faults and since are not in this format and keep their default of 0.
  record.server = server;
  // Whether DATA_END went is not known: as if it had.
  record.step = unsure != 0 ? UploadStep::unsure : UploadStep::data_end;
  record.name = std::string(line);
  return true;
}

}  // namespace

std::string_view step_word(UploadStep step) {
  switch (step) {
    case UploadStep::fresh:
      return "new";
    case UploadStep::data:
      return "data";
    case UploadStep::data_end:
      return "data_end";
    case UploadStep::acknowledged:
      return "acked";
    case UploadStep::unsure:
      return "unsure";
    case UploadStep::no_room:
      return "no_room";
  }
  // For a value outside the enum; decode_line does not accept this word.
  return "?";
}

std::string encode_records(const std::vector<UploadRecord>& records) {
  std::string text = std::string(kFirstLine) + "\n";
  for (const UploadRecord& r : records) {
    text += r.server + " " + std::string(step_word(r.step)) + " " + std::to_string(r.file_number) +
            " " + std::to_string(r.length) + " " + std::to_string(r.confirmed) + " " +
            std::to_string(r.link_faults) + " " + std::to_string(r.since) + " " +
            std::to_string(r.identity.device) + " " + std::to_string(r.identity.inode) + " " +
            std::to_string(r.identity.size) + " " + std::to_string(r.identity.modified_ns) + " " +
            r.name + "\n";
  }
  return text;
}

StateRead decode_records(std::string_view text, const std::string& server,
                         std::vector<UploadRecord>& records) {
  records.clear();
  std::size_t end = text.find('\n');
  const std::string_view first = text.substr(0, end);
  const bool v1 = first == kFirstLineV1;
  // Text without any newline, empty text included, is damaged and gives no records. A wrong first
  // line still lets the lines after it be read.
  bool sound = end != std::string_view::npos && (first == kFirstLine || v1);
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    // Text that ends in a newline leaves an empty rest here, which is the normal end.
    if (end == std::string_view::npos) {
      if (!line.empty()) sound = false;  // a line without its end is not whole
      break;
    }
    UploadRecord record;
    // The second field tells the formats apart: a step word in one, a number in the other. An old
    // line such as "40 1000 512 0 ..." fails in decode_line because "1000" is no step, and the
    // record reaches decode_line_v1 untouched.
    if (decode_line(line, record) || decode_line_v1(line, server, record)) {
      records.push_back(record);
    } else {
      // Reading goes on, so one bad line does not cost the records after it.
      sound = false;
    }
  }
  return sound ? StateRead::sound : StateRead::damaged;
}

void salvage(std::vector<UploadRecord>& records) {
  for (UploadRecord& record : records) {
    // A step of data_end may mean the server has the whole file, and sending it again could store
    // it twice; data is treated with the same caution.
    if (record.step == UploadStep::data || record.step == UploadStep::data_end)
      record.step = UploadStep::unsure;
  }
}

int read_state(Platform& os, const std::string& path, const std::string& server,
               std::vector<UploadRecord>& records, std::string& error) {
  records.clear();
  // A missing file is a sound, empty state, but a file that exists and is empty reads as damaged.
  if (!os.name_exists(path)) return 0;
  std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::ReadOwn);
  if (!file) {
    error = path + ": " + os.last_error();
    return -1;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::int64_t n = file->read(buffer, sizeof buffer);
    if (n < 0) {
      error = path + ": " + os.last_error();
      return -1;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return decode_records(text, server, records) == StateRead::sound ? 0 : 1;
}

int write_state(Platform& os, WorkDir& work, const std::string& dir, const std::string& target,
                const std::vector<UploadRecord>& records, std::string& error) {
  // A temporary file left by an interrupted run would make the exclusive create below fail.
  work.remove_file(kTemp);
  std::unique_ptr<RawFile> file = work.open_raw(kTemp, RawMode::CreateExclusive);
  if (!file) {
    error = dir + ": cannot write " + target + ": " + os.last_error();
    return -1;
  }
  const std::string text = encode_records(records);
  // The contents are synced and closed before the move, so the target's name does not come to
  // stand for a half-written file after a crash. A short write counts as a failure.
  const bool written =
      file->write(text.data(), text.size()) == static_cast<std::int64_t>(text.size()) &&
      file->sync() == 0 && file->close() == 0;
  if (!written || work.move_out(kTemp, target, true) != 0) {
    // The message is made before the cleanup, whose own calls could replace the last error.
    error = dir + ": cannot write " + target + ": " + os.last_error();
    file.reset();
    work.remove_file(kTemp);
    return -1;
  }
  // The move changes the directory, so the directory is synced as well to make the new name last.
  if (os.sync_dir(dir) != 0) {
    error = dir + ": " + os.last_error();
    return -1;
  }
  return 0;
}

}  // namespace tovrank::uplink
