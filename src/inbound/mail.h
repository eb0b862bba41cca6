// What a downloaded PACSAT file holds for the BBS: whether it is mail for
// this BBS, and the messages it makes in the BBS's import text. Pure
// functions over the header's items and the body's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrank::inbound {

// A callsign as the BBS compares it: capitals, no SSID.
std::string bare_call(std::string_view call);

// "USER @ BBS", "USER@BBS.#REG.CTRY" or "USER": both parts trimmed and in
// capitals, the user without SSID; `at` empty where none is given.
struct Address {
  std::string user;
  std::string at;
};
Address parse_address(std::string_view destination);

// Whether `user` has a callsign's form (letters and digits, a digit
// among them, 3 to 6 characters): mail to it is personal, to anything
// else ("ALL", "WX", "KEPS") a bulletin.
bool is_personal(std::string_view user);

struct Selection {
  std::string bbs;              // bare; empty: none
  std::set<std::string> users;  // bare calls
  bool all = false;
  std::string mycall;  // bare; empty: none
  bool own = false;
};

// The users of a --users file: one callsign a line, blank lines and
// "#" comments skipped. False with `why` at a line that is no callsign.
bool parse_users(std::string_view text, std::set<std::string>& users, std::string& why);

// "" when the file is mail to take, else why it is skipped: "addressed to
// DEST", "our own upload".
std::string choose(const Selection& selection, std::string_view destination,
                   std::string_view source);

// "" when `text` is the BBS's 8-bit text: no NUL and no control byte but
// TAB, LF, FF, CR and ESC; else what is found and where.
std::string text_fault(std::string_view text);

enum class Eol { crlf, lf };
std::string_view eol_text(Eol eol);

// The items a composed message is wrapped from.
struct Composed {
  std::string destination;
  std::string source;
  std::string title;
  std::string file_name;  // the subject where the title is empty
  std::optional<std::string> bid;
  std::optional<std::uint8_t> message_type;  // item 0x20
  std::string text;
};

// The message: "SP TO < FROM $BID", the subject, the text with every line
// end `eol`, "/EX". "" with `why` set when it cannot be one (not text, no
// source, a text line that would end the message early).
std::string wrap_message(const Composed& composed, Eol eol, std::string& why);

// One message for the BBS, and whom it is for ("Q9ABC", "ALL @ WW").
struct Message {
  std::string bytes;
  std::string to;
};

// The "TO" of a header line "SP TO < FROM $BID".
std::string header_to(std::string_view header_line);

struct Body {
  std::uint32_t file_type = 0;
  Composed composed;  // its text: the body, unpacked
};

struct Mail {
  bool gateway = false;  // a BBS export text, taken as it is
  std::vector<Message> messages;
  // A gateway text that ends inside a message: that message is not taken.
  bool open_message = false;
};

// The messages of a body (already unpacked): a gateway's upload (file type
// 2, or a text that begins with a whole message) as its messages byte for
// byte; any other file wrapped. 0, or -1 with `why` saying why the file
// cannot be imported.
int read_mail(const Body& body, Eol eol, Mail& mail, std::string& why);

}  // namespace tovrank::inbound
