// A C text stream as the MS-DOS C library gives it, on any RawFile:
// every CR (0x0D) is dropped when reading, a Ctrl-Z (0x1A) ends the readable
// text, "\n" is written as CR LF, and tell/seek count bytes on disk.
// Buffered: never one system call per character.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tovrank {

class TextStream {
 public:
  explicit TextStream(std::unique_ptr<RawFile> file);
  ~TextStream();
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  // fgets(buffer, limit): the characters up to and including the next
  // newline, at most limit - 1 of them. False, with `line` left as it was,
  // when no character could be read. The end-of-file indicator is set only
  // by a read that tries to go past the last character.
  bool read_line(std::string& line, int limit);
  bool eof() const;
  bool error() const;

  // Byte offset on disk of the next character to read.
  std::int64_t tell();
  // Clears the end-of-file indicator. 0 or -1.
  int seek(std::int64_t offset, Whence whence);
  void rewind();

  // fscanf(stream, "%d") into a 16-bit int: 1 when a number was converted,
  // 0 when the input held no number there, -1 when it ended first.
  int scan_int(std::int16_t& value);

  // fputs in text mode ("\n" becomes CR LF). 0 or -1.
  int write(std::string_view text);

  int lock_exclusive();
  int try_lock_exclusive();
  // Flushes what was written and puts it on stable storage. 0 or -1.
  int sync();
  // Flushes and closes; 0 or -1 (a failed flush counts).
  int close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrank
