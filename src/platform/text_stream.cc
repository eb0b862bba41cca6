#include "platform/text_stream.h"

#include <array>
#include <cstring>

#include "platform/scan.h"

namespace tovrank {

namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr char kCtrlZ = '\x1a';

// Bytes that stop the fast copy of a line: the newline, a CR to drop and
// the Ctrl-Z that ends the text.
constexpr std::array<bool, 256> make_stops() {
  std::array<bool, 256> stops{};
  stops['\n'] = true;
  stops['\r'] = true;
  stops[static_cast<unsigned char>(kCtrlZ)] = true;
  return stops;
}
constexpr std::array<bool, 256> kStops = make_stops();

}  // namespace

// Reading: buffer_[pos_, len_) holds the bytes from disk offset
// buffer_offset_ + pos_ on; the file itself stands at buffer_offset_ + len_.
// Writing: pending_ holds the bytes for disk offset write_offset_, where the
// file stands.
struct TextStream::Impl {
  std::unique_ptr<RawFile> file;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBufferSize);
  std::size_t pos = 0;
  std::size_t len = 0;
  std::int64_t buffer_offset = 0;
  bool writing = false;
  std::string pending;
  std::int64_t write_offset = 0;
  bool at_eof = false;
  bool failed = false;
  bool write_failed = false;
  bool closed = false;
  std::string scratch;

  // 1 with new bytes in the buffer, 0 at the end of the file, -1 on error.
  int fill() {
    buffer_offset += static_cast<std::int64_t>(len);
    pos = len = 0;
    const std::int64_t n = file->read(buffer.get(), kBufferSize);
    if (n < 0) {
      failed = true;
      return -1;
    }
    if (n == 0) {
      at_eof = true;
      return 0;
    }
    len = static_cast<std::size_t>(n);
    return 1;
  }

  int flush() {
    if (pending.empty()) return 0;
    const std::int64_t n = file->write(pending.data(), pending.size());
    const bool ok = n == static_cast<std::int64_t>(pending.size());
    if (n > 0) write_offset += n;
    pending.clear();
    if (ok) return 0;
    failed = write_failed = true;
    return -1;
  }

  void to_reading() {
    if (!writing) return;
    flush();
    writing = false;
    buffer_offset = write_offset;
    pos = len = 0;
  }

  void to_writing() {
    if (writing) return;
    const std::int64_t logical = buffer_offset + static_cast<std::int64_t>(pos);
    if (pos != len) file->seek(logical, Whence::Start);
    pos = len = 0;
    write_offset = logical;
    writing = true;
  }

  std::int64_t tell() const {
    return writing ? write_offset + static_cast<std::int64_t>(pending.size())
                   : buffer_offset + static_cast<std::int64_t>(pos);
  }

  // The next character without taking it (CRs are taken and dropped), or
  // -1 at the end of the text or on an error.
  int peek() {
    for (;;) {
      if (pos == len && fill() <= 0) return -1;
      const char c = buffer[pos];
      if (c == '\r') {
        ++pos;
        continue;
      }
      if (c == kCtrlZ) {
        at_eof = true;
        return -1;
      }
      return static_cast<unsigned char>(c);
    }
  }
};

TextStream::TextStream(std::unique_ptr<RawFile> file) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
}

TextStream::~TextStream() { close(); }

bool TextStream::read_line(std::string& line, int limit) {
  Impl& s = *impl_;
  if (s.closed || limit <= 1) return false;
  s.to_reading();
  const std::size_t want = static_cast<std::size_t>(limit) - 1;
  std::string& piece = s.scratch;
  piece.clear();
  while (piece.size() < want) {
    if (s.pos == s.len) {
      const int got = s.fill();
      if (got < 0) return false;
      if (got == 0) break;
    }
    const char* const start = s.buffer.get() + s.pos;
    const std::size_t n = std::min(s.len - s.pos, want - piece.size());
    std::size_t i = 0;
    while (i < n && !kStops[static_cast<unsigned char>(start[i])]) ++i;
    piece.append(start, i);
    s.pos += i;
    if (i == n) continue;
    const char c = start[i];
    if (c == '\r') {
      ++s.pos;
      continue;
    }
    if (c == kCtrlZ) {
      s.at_eof = true;
      break;
    }
    piece.push_back('\n');
    ++s.pos;
    break;
  }
  if (piece.empty()) return false;
  line.assign(piece);
  return true;
}

bool TextStream::eof() const { return impl_->at_eof; }

bool TextStream::error() const { return impl_->failed; }

std::int64_t TextStream::tell() { return impl_->closed ? -1 : impl_->tell(); }

int TextStream::seek(std::int64_t offset, Whence whence) {
  Impl& s = *impl_;
  if (s.closed) return -1;
  if (whence == Whence::Current) {
    offset += s.tell();
    whence = Whence::Start;
  }
  if (s.writing && s.flush() != 0) return -1;
  // On failure the file has not moved, so the buffer stays valid.
  const std::int64_t at = s.file->seek(offset, whence);
  if (at < 0) return -1;
  s.writing = false;
  s.pos = s.len = 0;
  s.buffer_offset = at;
  s.at_eof = false;
  return 0;
}

void TextStream::rewind() {
  seek(0, Whence::Start);
  impl_->failed = false;
}

int TextStream::scan_int(std::int16_t& value) {
  Impl& s = *impl_;
  if (s.closed) return -1;
  s.to_reading();
  int c = s.peek();
  while (c >= 0 && is_c_space(static_cast<char>(c))) {
    ++s.pos;
    c = s.peek();
  }
  if (c < 0) return -1;
  // The digits go through the same conversion as a number held in memory;
  // the character after them stays unread.
  std::string digits;
  if (c == '+' || c == '-') {
    digits.push_back(static_cast<char>(c));
    ++s.pos;
    c = s.peek();
  }
  while (c >= '0' && c <= '9') {
    digits.push_back(static_cast<char>(c));
    ++s.pos;
    c = s.peek();
  }
  return scan_int16(digits, value) ? 1 : 0;
}

int TextStream::write(std::string_view text) {
  Impl& s = *impl_;
  if (s.closed) return -1;
  s.to_writing();
  int result = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    s.pending.append(text.substr(start, end - start));
    if (nl != std::string_view::npos) s.pending.append("\r\n");
    start = end + (nl != std::string_view::npos ? 1 : 0);
    if (s.pending.size() >= kBufferSize && s.flush() != 0) result = -1;
  }
  return result;
}

int TextStream::lock_exclusive() { return impl_->closed ? -1 : impl_->file->lock_exclusive(); }

int TextStream::try_lock_exclusive() {
  return impl_->closed ? -1 : impl_->file->try_lock_exclusive();
}

int TextStream::sync() {
  Impl& s = *impl_;
  if (s.closed) return -1;
  if (s.writing && s.flush() != 0) return -1;
  return s.write_failed || s.file->sync() != 0 ? -1 : 0;
}

int TextStream::close() {
  Impl& s = *impl_;
  if (s.closed) return 0;
  s.closed = true;
  const int flushed = s.writing ? s.flush() : 0;
  const int closed = s.file->close();
  return flushed == 0 && closed == 0 && !s.write_failed ? 0 : -1;
}

}  // namespace tovrank
