#include "message/message_split.h"

namespace tovrank {

namespace {

// The check's line reads: 79 characters, newline included, at most.
constexpr std::size_t kPieceLimit = 79;

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// One line read as the check's text stream gives it: the characters
// without CR, where it ends in the raw text, and the end-of-file indicator
// after it.
struct Piece {
  std::size_t start = 0;  // raw offset of its first character
  std::size_t end = 0;    // raw offset after its last one
  char head[3] = {};
  std::size_t count = 0;
  bool eof = false;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text.substr(0, text.find('\x1A'))) {}

  // False when the read gave nothing.
  bool read(Piece& piece) {
    piece = Piece{};
    while (at_ < text_.size() && text_[at_] == '\r') ++at_;
    piece.start = at_;
    for (;;) {
      if (piece.count == kPieceLimit) break;
      while (at_ < text_.size() && text_[at_] == '\r') ++at_;
      if (at_ == text_.size()) {
        piece.eof = true;
        break;
      }
      const char c = text_[at_++];
      if (piece.count < 3) piece.head[piece.count] = folded(c);
      ++piece.count;
      if (c == '\n') break;
    }
    piece.end = at_;
    return piece.count != 0;
  }

  // The raw offset after the line end of the line holding `at`.
  std::size_t line_end(std::size_t at) {
    if (at > 0 && text_[at - 1] == '\n') return at;
    const std::size_t newline = text_.find('\n', at);
    at_ = newline == std::string_view::npos ? text_.size() : newline + 1;
    return at_;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool begins(const Piece& piece, const char (&mark)[4]) {
  return piece.count >= 3 && piece.head[0] == mark[0] && piece.head[1] == mark[1] &&
         piece.head[2] == mark[2];
}

bool is_header(const Piece& piece) {
  return begins(piece, "SP ") || begins(piece, "SB ") || begins(piece, "SA ");
}

}  // namespace

MessageSplit split_messages(std::string_view text) {
  MessageSplit split;
  Reader reader(text);
  Piece piece;
  for (;;) {
    // Outside a message: a header line on the text's last line, without
    // its newline, opens nothing.
    if (!reader.read(piece) || piece.eof) return split;
    if (!is_header(piece)) continue;
    const std::size_t start = piece.start;
    split.open_message = true;
    for (;;) {
      if (!reader.read(piece)) return split;
      // A header line inside a message opens nothing; an end mark on the
      // last line without its newline closes nothing.
      if (piece.eof) return split;
      if (!is_header(piece) && begins(piece, "/EX")) break;
    }
    // The end line is taken whole, however long.
    const std::size_t end = reader.line_end(piece.end);
    split.messages.push_back({start, end - start});
    split.open_message = false;
  }
}

std::string_view first_line(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace tovrank
