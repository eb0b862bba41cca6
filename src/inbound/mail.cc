/*
 * Turns a downloaded body into messages for the BBS. read_mail splits the text first: a BBS export
 * is passed on message by message with its bytes unchanged, while any other file goes to
 * wrap_message, which puts a header line, a subject and an end mark around it. Both ways check the
 * bytes with text_fault, and a fault in one message refuses the whole file. choose stands apart
 * and decides from the selection and the two addresses whether a file is wanted. It compares
 * callsigns in the form bare_call gives, so the calls in a Selection must already have that form.
 */
#include "inbound/mail.h"

#include "core/common.h"
#include "message/message_split.h"

namespace tovrank::inbound {

namespace {

constexpr std::uint32_t kExportFileType = 2;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The result points into the caller's text and lives no longer than it. CR and LF are not trimmed.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string capitals(std::string_view text) {
  std::string out(text);
  upper_case(out);
  return out;
}

// The first part of a hierarchical address: "Q9ABC" of "Q9ABC.#NE.USA".
std::string_view home_bbs(std::string_view at) { return at.substr(0, at.find('.')); }

bool allowed_control(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == 0x1B;
}

// Every line end (CR LF, LF or CR alone) as `eol`, and one after the last
// line.
std::string with_line_ends(std::string_view text, Eol eol) {
  std::string out;
  // Room for some growth where LF becomes CR LF; a text of very short lines still fits, as the
  // string grows when needed.
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += eol_text(eol);
      // CR LF is one line end, so its LF is skipped: "a\r\nb\rc" with Eol::lf gives "a\nb\nc\n".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') out += eol_text(eol);
  return out;
}

// A subject is one line: line ends and other control bytes become blanks.
std::string one_line(std::string_view text) {
  std::string out(trimmed(text));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// A text line that the BBS would take for the message's end.
bool ends_early(std::string_view text) {
  // Looks at three bytes from each line start, in either case, so "/exit" counts as an end too.
  // `at` may equal the size after a final line end, where substr still gives an empty view. CR LF
  // needs no special care: the LF only makes one more, empty line.
  for (std::size_t at = 0; at <= text.size();) {
    const std::string_view line = text.substr(at, 3);
    if (line.size() == 3 && line[0] == '/' && upper_case(line[1]) == 'E' &&
        upper_case(line[2]) == 'X')
      return true;
    const std::size_t next = text.find_first_of("\r\n", at);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return false;
}

// The file's own message type decides when it is P or B in either case; with another type or none,
// the form of the address does.
char header_letter(const Composed& composed, const Address& to) {
  if (composed.message_type) {
    const char type = upper_case(static_cast<char>(*composed.message_type));
    if (type == 'P' || type == 'B') return type;
  }
  return is_personal(to.user) ? 'P' : 'B';
}

}  // namespace

std::string bare_call(std::string_view call) {
  // Trimmed again after the cut, so that "q9abc -12" gives "Q9ABC" without the blank. Without a
  // dash, find gives npos and the whole call is kept.
  return capitals(trimmed(trimmed(call).substr(0, trimmed(call).find('-'))));
}

Address parse_address(std::string_view destination) {
  const std::size_t at = destination.find('@');
  Address address;
  address.user = bare_call(destination.substr(0, at));
  // Only the user loses its SSID; this part keeps its regions: "q9abc-1 @ q9xyz.#ne.usa" gives
  // "Q9ABC" and "Q9XYZ.#NE.USA".
  if (at != std::string_view::npos) address.at = capitals(trimmed(destination.substr(at + 1)));
  return address;
}

bool is_personal(std::string_view user) {
  if (user.size() < 3 || user.size() > 6) return false;
  bool digit = false;
  bool letter = false;
  for (const char c : user) {
    if (!is_digit(c) && !is_letter(c)) return false;
    digit = digit || is_digit(c);
    letter = letter || is_letter(c);
  }
  return digit && letter;
}

// Calls ahead of a bad line are already in `users` when it returns false. Spellings such as
// "q9abc-1" and "Q9ABC" become one entry.
bool parse_users(std::string_view text, std::set<std::string>& users, std::string& why) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The comment is cut before the CR is looked for, as a CR after a "#" goes with the comment.
    line = trimmed(line.substr(0, line.find('#')));
    while (!line.empty() && line.back() == '\r') line = trimmed(line.substr(0, line.size() - 1));
    if (line.empty()) continue;
    const std::string call = bare_call(line);
    // Looser than is_personal: a name without a digit, such as "SYSOP", is accepted here.
    bool sound = !call.empty() && call.size() <= 6;
    for (const char c : call) sound = sound && (is_digit(c) || is_letter(c));
    if (!sound) {
      why = format("line %d is not a callsign", number);
      return false;
    }
    users.insert(call);
  }
  return true;
}

// The order matters: our own uploads are refused even when `all` is set, unless `own` allows them,
// and only then do the BBS and the users count.
std::string choose(const Selection& selection, std::string_view destination,
                   std::string_view source) {
  if (!selection.own && !selection.mycall.empty() && bare_call(source) == selection.mycall)
    return "our own upload";
  if (selection.all) return {};
  const Address to = parse_address(destination);
  if (!selection.bbs.empty()) {
    // Without an "@" part the user itself must be the BBS; with one, only its first part is
    // compared. For Q9XYZ both "Q9XYZ" and "ALL @ Q9XYZ.#NE.USA" match.
    if (to.at.empty() ? to.user == selection.bbs : bare_call(home_bbs(to.at)) == selection.bbs)
      return {};
  }
  // A listed user counts only where no BBS is named; mail for the same user at another BBS is
  // skipped.
  if (to.at.empty() && selection.users.count(to.user) != 0) return {};
  return "addressed to " + std::string(trimmed(destination));
}

// Bytes from 0x7F up pass, as the text is 8-bit. Offsets count from 0.
std::string text_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) return format("not text: NUL byte at offset %zu", i);
    if (byte < 0x20 && !allowed_control(byte))
      return format("not text: control byte 0x%02X at offset %zu", byte, i);
  }
  return {};
}

std::string_view eol_text(Eol eol) { return eol == Eol::crlf ? "\r\n" : "\n"; }

std::string wrap_message(const Composed& composed, Eol eol, std::string& why) {
  std::string_view text = composed.text;
  // An MS-DOS text may end in Ctrl-Z.
  while (!text.empty() && text.back() == '\x1A') text.remove_suffix(1);
  // Comes after the trailing Ctrl-Z bytes are gone, because text_fault refuses that byte; one
  // inside the text still makes the file fail. This also clears `why` for a good text.
  why = text_fault(text);
  if (!why.empty()) return {};
  if (ends_early(text)) {
    why = "a text line begins with /EX, which would end the message early";
    return {};
  }
  const Address to = parse_address(composed.destination);
  const std::string from = bare_call(composed.source);
  if (to.user.empty()) {
    why = "no destination";
    return {};
  }
  if (from.empty()) {
    why = "no source";
    return {};
  }
  // For example "SP Q9ABC < Q9SAT $1a2" for destination "q9abc", source "Q9SAT-12" and bid "1a2",
  // with no message type.
  std::string line = std::string("S") + header_letter(composed, to) + " " + to.user;
  if (!to.at.empty()) line += " @ " + to.at;
  line += " < " + from;
  if (composed.bid) {
    const std::string bid = one_line(*composed.bid);
    if (!bid.empty()) line += " $" + bid;
  }
  std::string subject = one_line(composed.title);
  if (subject.empty()) subject = one_line(composed.file_name);
  if (subject.empty()) subject = "(no title)";
  std::string message = line + std::string(eol_text(eol)) + subject + std::string(eol_text(eol));
  // with_line_ends closes the last text line, so the end mark begins a line of its own.
  message += with_line_ends(text, eol);
  message += "/EX" + std::string(eol_text(eol));
  return message;
}

std::string header_to(std::string_view header_line) {
  // The first three characters are the command and its blank: "SB ALL @ WW < Q9SAT $12" gives "ALL
  // @ WW". A shorter line gives an empty result.
  std::string_view rest = header_line.size() > 3 ? header_line.substr(3) : std::string_view();
  rest = rest.substr(0, rest.find_first_of("<$"));
  return std::string(trimmed(rest));
}

int read_mail(const Body& body, Eol eol, Mail& mail, std::string& why) {
  mail = Mail{};
  const std::string_view text = body.composed.text;
  const MessageSplit split = split_messages(text);
  // Only a message at offset 0 marks an export by its text; one found further down may be quoted
  // in an ordinary file. File type 2 needs no such start.
  const bool begins_whole = !split.messages.empty() && split.messages.front().offset == 0;
  if (body.file_type == kExportFileType || begins_whole) {
    mail.gateway = true;
    if (split.messages.empty()) {
      why = "no whole message (header line SP, SB or SA to /EX) in the BBS text";
      return -1;
    }
    for (const MessageSpan& span : split.messages) {
      const std::string_view bytes = text.substr(span.offset, span.length);
      why = text_fault(bytes);
      if (!why.empty()) {
        // The offset in the fault counts from the start of this message, so the message's own
        // place in the body is added.
        why += format(" of the message at offset %zu", span.offset);
        return -1;
      }
      mail.messages.push_back({std::string(bytes), header_to(first_line(bytes))});
    }
    mail.open_message = split.open_message;
    return 0;
  }
  const std::string message = wrap_message(body.composed, eol, why);
  // An empty result can only mean failure, since a wrapped message holds at least its header line
  // and "/EX"; `why` is already set.
  if (message.empty()) return -1;
  mail.messages.push_back({message, header_to(first_line(message))});
  return 0;
}

}  // namespace tovrank::inbound
