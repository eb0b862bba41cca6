/*
 * Exercises TextStream over an in-memory file: lines and numbers read with CR LF translation, text
 * written back, seeks, changes of direction and failures. Most tests put raw bytes into a
 * FakePlatform, open them and compare the text returned with tell() and eof() after it, because
 * offsets count bytes in the file and not translated characters. Written data may wait in the
 * stream's buffer, so file contents are compared only after close() or destruction.
 */
#include "platform/text_stream.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/fake_platform.h"

namespace tovrank {
namespace {

constexpr std::string_view kPath = "C:\\T.TXT";
constexpr int kLimit = 80;

// Puts the bytes in place before opening, so with TextMode::Create they are the old contents that
// opening throws away.
std::unique_ptr<TextStream> open_with(FakePlatform& fake, std::string_view bytes,
                                      TextMode mode = TextMode::Read) {
  fake.add_file(kPath, bytes);
  return fake.open_text(kPath, mode);
}

// What one read_line gives: the line (none when the read found nothing), the
// end-of-file indicator and tell() after it.
struct Step {
  std::optional<std::string> line;
  bool eof;
  std::int64_t tell;
};

struct LinesCase {
  std::string name;
  std::string bytes;
  std::vector<Step> steps;
};

TEST(TextStreamTest, ReadLineTranslatesAndSetsEndOfFileAsDosDid) {
  const std::string x79(79, 'x');
  // A limit of 80 gives at most 79 characters, newline included. The 100 y's come as 79 ending at
  // offset 79, then 21 and the newline at 79 + 21 + 2 = 102. A read stopped by the limit does not
  // look ahead, so 79 characters at the very end leave eof() false until the next read. Ctrl-Z
  // ends the text and tell() stays on it. The literal is split after \x1a because "cd" would be
  // read as more hex digits.
  const LinesCase cases[] = {
      {"CR LF", "a\r\nb\r\n", {{"a\n", false, 3}, {"b\n", false, 6}, {{}, true, 6}}},
      {"last line without newline", "a\r\nb", {{"a\n", false, 3}, {"b", true, 4}, {{}, true, 4}}},
      {"lone CR dropped", "a\rb\n\r\r\n", {{"ab\n", false, 4}, {"\n", false, 7}, {{}, true, 7}}},
      {"empty file", "", {{{}, true, 0}, {{}, true, 0}}},
      {"Ctrl-Z mid-line", "ab\x1a" "cd\n", {{"ab", true, 2}, {{}, true, 2}}},
      {"Ctrl-Z right after a line", "ab\r\n\x1a\r\nxx\n", {{"ab\n", false, 4}, {{}, true, 4}}},
      {"Ctrl-Z after a CR", "ab\r\x1a", {{"ab", true, 3}}},
      {"long line in 79-char pieces",
       std::string(100, 'y') + "\r\n",
       {{std::string(79, 'y'), false, 79}, {std::string(21, 'y') + "\n", false, 102}, {{}, true, 102}}},
      {"exactly 79 chars, then its newline alone",
       x79 + "\r\nz",
       {{x79, false, 79}, {"\n", false, 81}, {"z", true, 82}}},
      {"79 chars exactly at the end", x79, {{x79, false, 79}, {{}, true, 79}}},
      {"CRs do not count toward the limit",
       std::string(78, 'w') + "\r\r\n",
       {{std::string(78, 'w') + "\n", false, 81}, {{}, true, 81}}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    auto stream = open_with(fake, c.bytes);
    ASSERT_NE(stream, nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "read " << i + 1);
      // Set again before each read, so a read that finds nothing but still clears the line is
      // caught.
      std::string line = "untouched";
      EXPECT_EQ(stream->read_line(line, kLimit), c.steps[i].line.has_value());
      EXPECT_EQ(line, c.steps[i].line.value_or("untouched"));
      EXPECT_EQ(stream->eof(), c.steps[i].eof);
      EXPECT_EQ(stream->tell(), c.steps[i].tell);
    }
    // Reaching the end, by Ctrl-Z too, does not count as an error.
    EXPECT_FALSE(stream->error());
    EXPECT_EQ(stream->close(), 0);
  }
}

TEST(TextStreamTest, SmallLimitCutsPieces) {
  FakePlatform fake;
  auto stream = open_with(fake, "abcde\n");
  std::string line;
  // A limit of 3 leaves two characters a piece: "ab", "cd", then "e" with the newline as its
  // second character.
  ASSERT_TRUE(stream->read_line(line, 3));
  EXPECT_EQ(line, "ab");
  ASSERT_TRUE(stream->read_line(line, 3));
  EXPECT_EQ(line, "cd");
  ASSERT_TRUE(stream->read_line(line, 3));
  EXPECT_EQ(line, "e\n");
}

TEST(TextStreamTest, SeekClearsEndOfFileAndResumesAtByteOffset) {
  FakePlatform fake;
  auto stream = open_with(fake, "one\r\ntwo\r\n");
  std::string line;
  ASSERT_TRUE(stream->read_line(line, kLimit));
  const std::int64_t second = stream->tell();
  // "one" and its CR LF take 5 bytes, though read_line returned 4 characters.
  EXPECT_EQ(second, 5);
  // Runs into the end so that the seek below has an end-of-file indicator to clear.
  while (stream->read_line(line, kLimit)) {
  }
  ASSERT_TRUE(stream->eof());

  EXPECT_EQ(stream->seek(second, Whence::Start), 0);
  EXPECT_FALSE(stream->eof());
  ASSERT_TRUE(stream->read_line(line, kLimit));
  EXPECT_EQ(line, "two\n");

  stream->rewind();
  ASSERT_TRUE(stream->read_line(line, kLimit));
  EXPECT_EQ(line, "one\n");

  // Relative seeks count from the logical position, 5 after "one\r\n", however far the stream has
  // read ahead.
  EXPECT_EQ(stream->seek(-5, Whence::Current), 0);
  EXPECT_EQ(stream->tell(), 0);
  // A target before the start fails and leaves the position at 0, as the next read confirms.
  EXPECT_EQ(stream->seek(-1, Whence::Start), -1);
  EXPECT_EQ(stream->tell(), 0);
  ASSERT_TRUE(stream->read_line(line, kLimit));
  EXPECT_EQ(line, "one\n");
}

TEST(TextStreamTest, SizeIsTheByteCountOnDisk) {
  // Carriage returns, a Ctrl-Z and the bytes behind it all count: the last case is 2 + 1 + 13 + 2
  // = 18.
  const struct {
    std::string bytes;
    std::int64_t size;
  } cases[] = {
      {"", 0},
      {"ab\r\n", 4},
      {"ab\n", 3},
      {"ab\r\n\x1a", 5},
      {"ab\x1a" "after the end\r\n", 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size);
    FakePlatform fake;
    auto stream = open_with(fake, c.bytes);
    std::string line;
    // Brings the stream to the end of the text first. In the last case that is offset 2, at the
    // Ctrl-Z, yet the seek must still reach 18.
    stream->read_line(line, kLimit);
    ASSERT_EQ(stream->seek(0, Whence::End), 0);
    EXPECT_EQ(stream->tell(), c.size);
    EXPECT_FALSE(stream->eof());
  }
}

TEST(TextStreamTest, ScanIntLeavesTheCharacterAfterTheNumberUnread) {
  struct Case {
    std::string bytes;
    int result;
    std::int16_t value;
    std::int64_t tell;
    bool eof;
    std::optional<std::string> rest;  // the next read_line
  };
  // The result is 1 for a number, 0 when something else stands there and -1 when the text ends
  // first. In the second case the digits end at offset 11, but looking at the next character drops
  // the CR, so tell() is 12, on the LF. In "+x" the sign is used up and only the x stays unread.
  const Case cases[] = {
      {"13 1\r\n", 1, 13, 2, false, " 1\n"},
      {"\r\n\r\n  40000\r\n", 1, -25536, 12, false, "\n"},
      {"65541x", 1, 5, 5, false, "x"},
      {"-7", 1, -7, 2, true, {}},
      {"+x\n", 0, 99, 1, false, "x\n"},
      {"day\n", 0, 99, 0, false, "day\n"},
      {"", -1, 99, 0, true, {}},
      {" \r\n\t\n", -1, 99, 5, true, {}},
      {" \x1a" "12", -1, 99, 1, true, {}},
      {"12\x1a" "34", 1, 12, 2, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes \"" << c.bytes << "\"");
    FakePlatform fake;
    auto stream = open_with(fake, c.bytes);
    std::int16_t value = 99;
    EXPECT_EQ(stream->scan_int(value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(stream->tell(), c.tell);
    EXPECT_EQ(stream->eof(), c.eof);
    std::string line = "none";
    EXPECT_EQ(stream->read_line(line, kLimit), c.rest.has_value());
    EXPECT_EQ(line, c.rest.value_or("none"));
  }
}

TEST(TextStreamTest, ScanIntReadsNumbersAcrossLines) {
  FakePlatform fake;
  auto stream = open_with(fake, "13\r\n2\r\n");
  std::int16_t day = 0;
  std::int16_t count = 0;
  EXPECT_EQ(stream->scan_int(day), 1);
  // The line end that the first scan left unread is skipped here as white space.
  EXPECT_EQ(stream->scan_int(count), 1);
  EXPECT_EQ(day, 13);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stream->scan_int(count), -1);
  EXPECT_TRUE(stream->eof());
}

TEST(TextStreamTest, WriteTranslatesNewlineToCrLf) {
  FakePlatform fake;
  // The old contents are longer than the new text, so a tail left behind would show in the final
  // comparison.
  auto stream = open_with(fake, "old contents that are longer\r\n", TextMode::Create);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->write("13\n"), 0);
  EXPECT_EQ(stream->write("2\n\nend"), 0);
  // Counts translated bytes, even those still buffered: 4 for "13\r\n", 3 for "2\r\n", 2 for the
  // empty line and 3 for "end".
  EXPECT_EQ(stream->tell(), 12);
  EXPECT_EQ(stream->close(), 0);
  EXPECT_EQ(fake.file(kPath), "13\r\n2\r\n\r\nend");
}

TEST(TextStreamTest, LongWriteArrivesWhole) {
  FakePlatform fake;
  auto stream = fake.open_text(kPath, TextMode::Create);
  std::string text;
  std::string expected;
  // The lines come to 31,890 bytes after translation and go out in a single write, so anything
  // dropped when a buffer fills would be missed below.
  for (int i = 0; i < 3000; ++i) {
    text += "line " + std::to_string(i) + "\n";
    expected += "line " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(stream->write(text), 0);
  stream.reset();  // the destructor flushes too
  EXPECT_EQ(fake.file(kPath), expected);
}

TEST(TextStreamTest, OpenModes) {
  FakePlatform fake;
  // Streams opened in this test are temporaries, closed again at the end of their own statement.
  // Read and Update need an existing file and must not create one.
  EXPECT_EQ(fake.open_text(kPath, TextMode::Read), nullptr);
  EXPECT_EQ(fake.open_text(kPath, TextMode::Update), nullptr);
  EXPECT_FALSE(fake.has_file(kPath));

  ASSERT_NE(fake.open_text(kPath, TextMode::UpdateOrCreate), nullptr);
  EXPECT_TRUE(fake.has_file(kPath));

  fake.add_file(kPath, "13\r\n1\r\n");
  EXPECT_NE(fake.open_text(kPath, TextMode::Update), nullptr);
  EXPECT_NE(fake.open_text(kPath, TextMode::UpdateOrCreate), nullptr);
  // Compared after both updating modes and before Create, since only Create empties a file that
  // exists.
  EXPECT_EQ(fake.file(kPath), "13\r\n1\r\n");
  EXPECT_NE(fake.open_text(kPath, TextMode::Create), nullptr);
  EXPECT_EQ(fake.file(kPath), "");
}

TEST(TextStreamTest, UpdateReadsThenRewritesInPlace) {
  FakePlatform fake;
  auto stream = open_with(fake, "13\r\n1\r\n", TextMode::Update);
  std::int16_t day = 0;
  std::int16_t count = 0;
  ASSERT_EQ(stream->scan_int(day), 1);
  ASSERT_EQ(stream->scan_int(count), 1);
  // Without this the write would begin behind the last number read. The new text takes the same 7
  // bytes as the old, so no old tail remains.
  stream->rewind();
  EXPECT_EQ(stream->write("14\n2\n"), 0);
  EXPECT_EQ(stream->close(), 0);
  EXPECT_EQ(fake.file(kPath), "14\r\n2\r\n");
}

TEST(TextStreamTest, SwitchingDirectionWithoutSeekUsesTheLogicalPosition) {
  FakePlatform fake;
  auto stream = open_with(fake, "12\r\nxxxx\r\n", TextMode::Update);
  std::string line;
  ASSERT_TRUE(stream->read_line(line, kLimit));
  // The line ended at offset 4, so "ab" must land on bytes 4 and 5 even if the buffer already
  // holds the whole file. The next read then goes on at 6 and finds "xx".
  EXPECT_EQ(stream->write("ab"), 0);
  ASSERT_TRUE(stream->read_line(line, kLimit));
  EXPECT_EQ(line, "xx\n");
  EXPECT_EQ(stream->close(), 0);
  EXPECT_EQ(fake.file(kPath), "12\r\nabxx\r\n");
}

TEST(TextStreamTest, FailedFlushMakesCloseFail) {
  FakePlatform fake;
  auto stream = fake.open_text(kPath, TextMode::Create);
  // The text below needs 7 bytes on disk and only 3 fit, which shows when the buffer is flushed.
  fake.disk_space = 3;
  EXPECT_EQ(stream->write("13\n1\n"), 0);  // still buffered
  EXPECT_EQ(stream->close(), -1);
  // The failure is reported once; a second close has nothing left to flush and gives 0.
  EXPECT_EQ(stream->close(), 0);
}

TEST(TextStreamTest, ReadErrorSetsErrorUntilRewind) {
  FakePlatform fake;
  auto stream = open_with(fake, "line\r\n");
  // Set before the first read, so no buffered data can satisfy it.
  fake.fail_read = true;
  std::string line = "untouched";
  EXPECT_FALSE(stream->read_line(line, kLimit));
  EXPECT_EQ(line, "untouched");
  EXPECT_TRUE(stream->error());
  EXPECT_FALSE(stream->eof());
  std::int16_t value = 0;
  EXPECT_EQ(stream->scan_int(value), -1);
  fake.fail_read = false;
  // Clears the error and goes back to offset 0, so the whole line can be read afterwards.
  stream->rewind();
  EXPECT_FALSE(stream->error());
  EXPECT_TRUE(stream->read_line(line, kLimit));
  EXPECT_EQ(line, "line\n");
}

// Counts the calls that reach the file.
class CountingFile : public ForwardingFile {
 public:
  CountingFile(std::unique_ptr<RawFile> file, int& reads, int& writes)
      : ForwardingFile(std::move(file)), reads_(reads), writes_(writes) {}
  std::int64_t read(void* buffer, std::size_t size) override {
    ++reads_;
    return ForwardingFile::read(buffer, size);
  }
  std::int64_t write(const void* buffer, std::size_t size) override {
    ++writes_;
    return ForwardingFile::write(buffer, size);
  }

 private:
  // References to the test's counters, because the stream owns this object and the test keeps no
  // pointer to it. The counters have to outlive the stream.
  int& reads_;
  int& writes_;
};

TEST(TextStreamTest, BufferedReadsAndWrites) {
  FakePlatform fake;
  std::string bytes;
  while (bytes.size() < 100000) bytes += "a line of some length\r\n";
  fake.add_file(kPath, bytes);
  int reads = 0;
  int writes = 0;
  {
    TextStream stream(std::make_unique<CountingFile>(fake.open_raw(kPath, RawMode::Update), reads, writes));
    std::string line;
    std::size_t lines = 0;
    while (stream.read_line(line, kLimit)) ++lines;
    EXPECT_EQ(lines, bytes.size() / 23);
    // 4348 lines of 23 bytes make 100,004 bytes, so 20 reads mean about 5000 bytes each, far from
    // one read a line.
    EXPECT_LE(reads, 20);

    stream.rewind();
    for (int i = 0; i < 5000; ++i) stream.write("x\n");
    // 5000 lines of 3 bytes are 15,000 bytes. What is still buffered goes out when the stream is
    // destroyed at the end of this scope.
    EXPECT_LE(writes, 3);
  }
  EXPECT_EQ(fake.file(kPath).substr(0, 6), "x\r\nx\r\n");
}

}  // namespace
}  // namespace tovrank
