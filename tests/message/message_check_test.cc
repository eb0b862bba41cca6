/*
 * Runs check_message_file on an in-memory platform and compares its result, the console text and
 * the compression type left in the run state. One table feeds whole files through the line scan:
 * open and closed messages, long lines, last lines and the size limit. Separate tests cover a
 * missing file, a relative path and a read that fails part way, for which FailingReads wraps each
 * opened file. The last test takes stream_size by itself, because the size decision counts bytes
 * on disk while the scan sees translated text.
 */
#include "message/message_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/fake_platform.h"
#include "platform/text_stream.h"
#include "support/fake_exit.h"

namespace tovrank {
namespace {

constexpr const char* kPath = "C:\\IN\\Q9ABC.IN";

struct ScanCase {
  const char* name;
  std::string bytes;
  std::string console;
  int result;
  // The two defaults belong together: the cases that leave them out are far smaller than 2000
  // bytes and so expect type 0. For a file of 9 bytes a limit of 9 gives 0 and a limit of 8 gives
  // 2, so a size equal to the limit is not yet too large.
  std::int16_t size_limit = 2000;
  std::int16_t compression_type = 0;
};

// With the three characters of "SP " or "/EX" in front this makes exactly 79, the longest piece
// taken as one line. The newline behind such a header arrives as a piece of its own and is not
// printed, hence one line break instead of two before the end mark.
const std::string x76(76, 'x');
// A full piece without a mark, so the text behind it on the same line is examined as if it began a
// new line.
const std::string y79(79, 'y');

// In this table -1 means that a message is still open at the end. A header that opens a message is
// printed with a line break in front, a header inside an open one without. A short last line /EX
// without a newline does not close the message, but one that fills a whole 79-character piece
// does.
const ScanCase kScanCases[] = {
    {"empty file", "", "", 0},
    {"empty file, negative limit", "", "", 0, -1, 2},
    {"empty lines only", "\n\n\r\n", "", 0},
    {"text without a header", "hello\nSP\nSPX\n", "", 0},
    {"blank before the mark", " SP Q9ABC\n/EX\n", "", 0},
    {"one message in CR LF", "SP Q9ABC < F6XYZ\r\nHello\r\n/EX\r\n", "\nSP Q9ABC < F6XYZ\n\n/EX",
     0},
    {"lower-case marks", "sp q9abc\nhi\n/ex\n", "\nsp q9abc\n\n/ex", 0},
    {"mixed case, end mark with text behind", "Sb ALL\n/Ex and more\n", "\nSb ALL\n\n/Ex", 0},
    {"SA header", "SA ALL\n/EX\n", "\nSA ALL\n\n/EX", 0},
    {"header inside a message", "SP A\nSB B\ntext\n/EX\n", "\nSP A\nSB B\n\n/EX", 0},
    {"end line outside a message is ignored", "/EX\nSP A\n/EX\n/EX\n", "\nSP A\n\n/EX", 0},
    {"two messages closed", "SP A\n/EX\nSB B\n/EX\n", "\nSP A\n\n/EX\nSB B\n\n/EX", 0},
    {"second message left open", "SP A\n/EX\nSB B\ntext\n", "\nSP A\n\n/EX\nSB B\n", -1},
    {"last line /EX with newline", "SP A\ntext\n/EX\n", "\nSP A\n\n/EX", 0},
    {"last line /EX without newline", "SP A\ntext\n/EX", "\nSP A\n", -1},
    {"last line /EX then Ctrl-Z", "SP A\n/EX\x1a", "\nSP A\n", -1},
    {"outside: last line a header without newline", "hello\nSP A", "", 0},
    {"outside: last line a header with newline", "SP A\n", "\nSP A\n", -1},
    {"inside: last line a header with newline", "SP A\ntext\nSB B\n", "\nSP A\nSB B\n", -1},
    {"inside: last line a header without newline", "SP A\nSB B", "\nSP A\nSB B", -1},
    {"inside: last line other text without newline", "SP A\ntext", "\nSP A\n", -1},
    {"header as a 79-character piece", "SP " + x76 + "\n/EX\n", "\nSP " + x76 + "\n/EX", 0},
    {"header as the last piece of a long line", y79 + "SP A\n/EX\n", "\nSP A\n\n/EX", 0},
    {"79 characters and newline inside a message", "SP A\n" + y79 + "\n/EX\n", "\nSP A\n\n/EX", 0},
    {"79-character end line as the last line, no newline", "SP A\n/EX" + x76, "\nSP A\n\n/EX", 0},
    {"79-character header as the last line, no newline", "SP " + x76, "\nSP " + x76, -1},
    {"Ctrl-Z ends the text, size counts it all", "SP A\n\x1a/EX\n", "\nSP A\n", -1, 9, 2},
    {"size equal to the limit", "SP A\n/EX\n", "\nSP A\n\n/EX", 0, 9, 0},
    {"size one above the limit", "SP A\n/EX\n", "\nSP A\n\n/EX", 0, 8, 2},
    {"CR LF counts two bytes", "SP A\r\n/EX\r\n", "\nSP A\n\n/EX", 0, 10, 2},
    {"not valid still sets the size decision", "SP A\n", "\nSP A\n", -1, 4, 2},
    {"negative limit", "SP A\n/EX\n", "\nSP A\n\n/EX", 0, -32768, 2},
    // A line is printed as a C string: up to a NUL byte in it.
    {"NUL in a header line", std::string("SP A\0junk\n/EX\n", 14), "\nSP A\n/EX", 0},
    {"NUL in a header line inside a message", std::string("SP A\nSB B\0x\n/EX\n", 17),
     "\nSP A\nSB B\n/EX", 0},
};

// Both paths start out equal; a test that needs the shown path and the opened one to differ sets
// input_file afterwards. Type 7 is not a value the check is expected to produce, so a 0 or 2 found
// later must have been written by it.
RunState state_for(std::string_view path) {
  RunState state;
  state.input_path = std::string(path);
  state.input_file = std::string(path);
  state.compression_type = 7;
  return state;
}

TEST(CheckMessageFile, StateTableAndEdgeCases) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    os.add_file(kPath, c.bytes);
    ExportConfig config;
    config.size_limit = c.size_limit;
    RunState state = state_for(kPath);

    EXPECT_EQ(check_message_file(os, config, state), c.result);
    EXPECT_EQ(os.console, c.console);
    EXPECT_EQ(state.compression_type, c.compression_type);
    EXPECT_EQ(os.file(kPath), c.bytes);
  }
}

TEST(CheckMessageFile, MissingFileEndsTheRunWith255) {
  FakePlatform os;
  RunState state = state_for(kPath);
  // The run has to end before the size decision, which is why the 7 from state_for is still there
  // afterwards.
  ASSERT_EQ(test::exit_code_of([&] { check_message_file(os, ExportConfig{}, state); }), 255);
  EXPECT_EQ(os.console, "\nC:\\IN\\Q9ABC.IN file not found !");
  EXPECT_EQ(state.compression_type, 7);
}

TEST(CheckMessageFile, OpensTheResolvedFileAndShowsThePathAsFormed) {
  FakePlatform os;
  os.add_file("C:\\START\\IN\\Q9ABC.IN", "SP A\n/EX\n");
  os.add_dir("C:\\OUT");
  // With C:\OUT as current directory, the relative input_path would lead to C:\OUT\IN, where
  // nothing lies. The check can succeed only by opening input_file.
  ASSERT_EQ(os.change_dir("C:\\OUT"), 0);
  RunState state = state_for("IN\\Q9ABC.IN");
  state.input_file = "C:\\START\\IN\\Q9ABC.IN";
  EXPECT_EQ(check_message_file(os, ExportConfig{}, state), 0);
  EXPECT_EQ(os.console, "\nSP A\n\n/EX");

  os.remove_file("C:\\START\\IN\\Q9ABC.IN");
  os.console.clear();
  EXPECT_THROW(check_message_file(os, ExportConfig{}, state), FakeExit);
  EXPECT_EQ(os.console, "\nIN\\Q9ABC.IN file not found !");
}

// Reads fail once `good` bytes of any file have been delivered.
class FailingReads : public FakePlatform {
 public:
  explicit FailingReads(std::int64_t good) : good_(good) {}

  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override {
    std::unique_ptr<RawFile> file = FakePlatform::open_raw(path, mode);
    if (!file) return file;
    return std::make_unique<File>(*this, std::move(file));
  }

 private:
  class File : public ForwardingFile {
   public:
    File(FailingReads& os, std::unique_ptr<RawFile> file)
        : ForwardingFile(std::move(file)), os_(os) {}
    std::int64_t read(void* buffer, std::size_t size) override {
      // Cutting each read to the room left puts the failure at an exact byte, even for a caller
      // with a large buffer. With good at 5 and a 14-byte file, a large first read gets 5 bytes
      // and the next one fails.
      const std::int64_t room = os_.good_ - delivered_;
      if (room <= 0) {
        // The flag sits on the platform and is not cleared here, so later reads through any file
        // of it fail too.
        os_.fail_read = true;
        return ForwardingFile::read(buffer, size);
      }
      const std::int64_t got = ForwardingFile::read(buffer, std::min<std::size_t>(size, room));
      if (got > 0) delivered_ += got;
      return got;
    }

   private:
    FailingReads& os_;
    // Counted for each opened file: a second open gets the full allowance again, unless a failure
    // has already set the platform's flag.
    std::int64_t delivered_ = 0;
  };

  std::int64_t good_;
};

TEST(CheckMessageFile, ReadErrorIsReportedAndTheFileIsNotValid) {
  struct ErrorCase {
    const char* name;
    std::string bytes;
    std::int64_t good;
    std::string console;
  };
  const ErrorCase cases[] = {
      {"first read fails", "SP A\n/EX\n", 0, "C:\\IN\\Q9ABC.IN: Input/output error\n"},
      {"fails inside a message", "SP A\ntext\n/EX\n", 5,
       "\nSP A\nC:\\IN\\Q9ABC.IN: Input/output error\n"},
      // A closed message before the failure does not make the file valid:
      // what could not be read may hold an open one.
      {"fails after a closed message", "SP A\n/EX\nSB B\n/EX\n", 9,
       "\nSP A\n\n/EXC:\\IN\\Q9ABC.IN: Input/output error\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    FailingReads os(c.good);
    os.add_file(kPath, c.bytes);
    ExportConfig config;
    // The three files have 9, 14 and 18 bytes, all above 4, so type 2 is expected although the
    // scan could not finish. The size decision must not depend on reading to the end.
    config.size_limit = 4;
    RunState state = state_for(kPath);
    EXPECT_EQ(check_message_file(os, config, state), -1);
    EXPECT_EQ(os.console, c.console);
    EXPECT_EQ(os.err_text, "C:\\IN\\Q9ABC.IN: Input/output error\n");
    EXPECT_EQ(state.compression_type, 2);
  }
}

TEST(StreamSize, CountsBytesOnDiskAndKeepsThePosition) {
  FakePlatform os;
  os.add_file("C:\\A.TXT", "ab\r\ncd\r\n\x1atail");
  std::unique_ptr<TextStream> stream = os.open_text("C:\\A.TXT", TextMode::Read);
  ASSERT_TRUE(stream);
  std::string line;
  ASSERT_TRUE(stream->read_line(line, 80));
  EXPECT_EQ(line, "ab\n");
  const std::int64_t before = stream->tell();
  // Two lines of four bytes, one Ctrl-Z and a tail of four make 13, although text reads hand out
  // neither the CR nor anything from the Ctrl-Z on. If the position were not restored, the next
  // read_line would miss the second line.
  EXPECT_EQ(stream_size(*stream), 13);
  EXPECT_EQ(stream->tell(), before);
  ASSERT_TRUE(stream->read_line(line, 80));
  EXPECT_EQ(line, "cd\n");
  EXPECT_FALSE(stream->read_line(line, 80));
  EXPECT_TRUE(stream->eof());
}

}  // namespace
}  // namespace tovrank
