#include "message/message_check.h"

#include <cstdint>
#include <memory>
#include <string>

#include "core/common.h"
#include "platform/scan.h"

namespace tovrank {

namespace {

// fgets limit of the 81-character line buffers: 79 characters, newline
// included, per read.
constexpr int kLineLimit = 80;

// The first three characters of `line` are `mark`, letters a to z folded.
bool begins_with(const std::string& line, const char (&mark)[4]) {
  if (line.size() < 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (upper_case(line[i]) != mark[i]) return false;
  }
  return true;
}

bool is_header(const std::string& line) {
  return begins_with(line, "SP ") || begins_with(line, "SB ") || begins_with(line, "SA ");
}

bool is_end(const std::string& line) { return begins_with(line, "/EX"); }

// Reads the message file one line at a time; each read selects one row of
// the scan's state table by what it gave and by the end-of-file indicator
// after it. A line is printed as the C string it is: up to a NUL in it.
class Scan {
 public:
  Scan(Platform& os, TextStream& stream) : os_(os), stream_(stream) {}

  void run() {
    State state = State::Outside;
    while (state != State::Finished) state = state == State::Outside ? outside() : inside();
  }

  bool open_message() const { return open_messages_ != 0; }
  bool read_failed() const { return read_failed_; }

 private:
  enum class State { Outside, Inside, Finished };

  // One read into `line`; false when it gave nothing or failed.
  bool read(std::string& line) {
    os_.end_if_signalled();
    const bool got = stream_.read_line(line, kLineLimit);
    if (stream_.error()) read_failed_ = true;
    return got && !read_failed_;
  }

  State outside() {
    if (!read(outside_line_) || stream_.eof()) return State::Finished;
    if (!is_header(outside_line_)) return State::Outside;
    ++open_messages_;
    os_.out("\n" + std::string(c_text(outside_line_)));
    return State::Inside;
  }

  State inside() {
    if (!read(inside_line_)) return State::Finished;
    const bool at_end = stream_.eof();
    // A header line inside a message opens nothing and follows the output
    // before it directly.
    if (is_header(inside_line_)) {
      os_.out(c_text(inside_line_));
      return at_end ? State::Finished : State::Inside;
    }
    // An end mark on the file's last line, without its newline, closes nothing.
    if (at_end) return State::Finished;
    if (!is_end(inside_line_)) return State::Inside;
    os_.out("\n" + inside_line_.substr(0, 3));
    --open_messages_;
    return State::Outside;
  }

  Platform& os_;
  TextStream& stream_;
  std::string outside_line_;
  std::string inside_line_;
  std::int16_t open_messages_ = 0;
  bool read_failed_ = false;
};

}  // namespace

std::int32_t stream_size(TextStream& stream) {
  const std::int64_t position = stream.tell();
  stream.seek(0, Whence::End);
  const std::int64_t size = stream.tell();
  stream.seek(position, Whence::Start);
  return static_cast<std::int32_t>(size);
}

int check_message_file(Platform& os, const ExportConfig& config, RunState& state) {
  // Opened once, never through a link at its last name, and kept open: the
  // copy reads the very bytes the check read, whatever the BBS does to the
  // name meanwhile.
  state.message_file = os.open_raw(state.input_file, RawMode::ReadNoLink);
  if (!state.message_file) {
    os.out("\n" + state.input_path + " file not found !");
    os.exit(kExitNotValid);
  }
  TextStream stream(std::make_unique<BorrowedFile>(state.message_file));

  Scan scan(os, stream);
  scan.run();
  if (scan.read_failed()) report_system_error(os, state.input_path);

  const std::int32_t size = stream_size(stream);
  state.compression_type = size > static_cast<std::int32_t>(config.size_limit) ? 2 : 0;
  stream.close();
  // What was checked: the file as it is now, which "/k" must find again.
  // Grown between the scan and the size, it is not known to be checked.
  const bool known = state.message_file->identity(state.message_identity) == 0;
  state.message_size = state.message_identity.size;
  if (known && static_cast<std::int32_t>(state.message_size) != size)
    state.message_identity.size = -1;
  // A file that could not be read to its end is not known to be whole.
  return !known || scan.read_failed() || scan.open_message() ? -1 : 0;
}

}  // namespace tovrank
