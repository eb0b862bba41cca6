// The messages of an export text held in memory, found by the rules of the
// export message file check: MS-DOS text (CR dropped, Ctrl-Z ends the
// text), line reads of at most 79 characters, a message from a header line
// ("SP ", "SB ", "SA ") to an end line ("/EX"). Each message keeps its
// bytes as they stand, CR LF or LF, 8-bit text and all.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tovrank {

struct MessageSpan {
  std::size_t offset = 0;  // of its header line
  std::size_t length = 0;  // through the line end of its end line
};

struct MessageSplit {
  std::vector<MessageSpan> messages;
  // A header line whose end line never came: the text the check refuses.
  bool open_message = false;
};

MessageSplit split_messages(std::string_view text);

// The first line of `message`, without its line end.
std::string_view first_line(std::string_view message);

}  // namespace tovrank
