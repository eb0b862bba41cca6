// What is mail for this BBS, and the message a composed file makes: the
// split of an export text as the message check reads it, the choice by
// destination and source, the text check, and the wrapping field by field.
#include "inbound/mail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/message_split.h"

namespace tovrank::inbound {
namespace {

// One row is a text and the messages expected from it, byte for byte and in the order they stand.
// `open` is true where the text ends inside a message; rows that leave it out expect false.
struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> messages;
  bool open = false;
};

TEST(SplitMessages, AsTheCheckReadsThem) {
  // With /EX before it this makes an end line of 104 characters, more than the 79 of one piece.
  // The row expects the message to run to the newline and not to be cut where a piece ends.
  const std::string long_line(100, 'x');
  const SplitCase cases[] = {
      {"one, CR LF",
       "SP Q9ABC < F6XYZ\r\nHi\r\ntext\r\n/EX\r\n",
       {"SP Q9ABC < F6XYZ\r\nHi\r\ntext\r\n/EX\r\n"}},
      {"one, LF, lower case marks",
       "sb all @ ww < f6xyz\nHi\n/ex\n",
       {"sb all @ ww < f6xyz\nHi\n/ex\n"}},
      {"text before, between and after is no message",
       "junk\nSP A < B\nt\n/EX\nmiddle\nSB ALL < B\nt\n/EX\ntail\n",
       {"SP A < B\nt\n/EX\n", "SB ALL < B\nt\n/EX\n"}},
      {"SA", "SA Q9ABC < F6XYZ\r\nack\r\n/EX\r\n", {"SA Q9ABC < F6XYZ\r\nack\r\n/EX\r\n"}},
      {"a header line inside a message opens nothing",
       "SP A < B\nSB X\n/EX\n",
       {"SP A < B\nSB X\n/EX\n"}},
      {"an end line without its newline closes nothing", "SP A < B\nt\n/EX", {}, true},
      {"a header line on the last line opens nothing", "SP A < B", {}},
      {"an open message at the end",
       "SP A < B\nt\n/EX\nSP C < D\nt\n",
       {"SP A < B\nt\n/EX\n"},
       true},
      {"Ctrl-Z ends the text", "SP A < B\nt\n/EX\n\x1ASP C < D\nt\n/EX\n", {"SP A < B\nt\n/EX\n"}},
      {"an end line longer than a read is taken whole",
       "SP A < B\n/EX" + long_line + "\n",
       {"SP A < B\n/EX" + long_line + "\n"}},
      // The check reads a long line in pieces of 79: one that begins with
      // /EX ends the message.
      {"/EX right after 79 characters of a line",
       "SP A < B\n" + std::string(79, 'y') + "/EX\n",
       {"SP A < B\n" + std::string(79, 'y') + "/EX\n"}},
      {"/EX elsewhere in a line is text",
       "SP A < B\n" + std::string(70, 'y') + "/EX\n/EX\n",
       {"SP A < B\n" + std::string(70, 'y') + "/EX\n/EX\n"}},
      {"8-bit text",
       "SP A < B\n\xE9t\xE9 na\xEFve\n/EX\n",
       {"SP A < B\n\xE9t\xE9 na\xEFve\n/EX\n"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageSplit split = split_messages(c.text);
    std::vector<std::string> got;
    // A span is an offset and a length into the text that was split, so the message is cut out of
    // that same text. Comparing bytes catches a lost CR as well as a wrong border.
    for (const MessageSpan& span : split.messages)
      got.push_back(c.text.substr(span.offset, span.length));
    EXPECT_EQ(got, c.messages);
    // The flag is checked apart from the list because one does not rule out the other: in the row
    // with an open message at the end, the first 15 bytes are a message and the header behind them
    // leaves the text open.
    EXPECT_EQ(split.open_message, c.open);
  }
}

struct ChooseCase {
  const char* name;
  Selection selection;
  const char* destination;
  const char* source;
  const char* skip;  // "" when chosen
};

TEST(Choose, ByDestinationAndSource) {
  // The selections are made by copying: `users` takes over what `bbs` holds at that point, and
  // `own` what `all` holds. A field set in `bbs` or `all` after the copy does not reach the other
  // one.
  Selection bbs;
  bbs.bbs = "Q9ABC";
  bbs.mycall = "Q0XYZ";
  Selection users = bbs;
  // Listed in the form parse_users gives, in capitals and without SSID. The row with n0usr-1 shows
  // that a destination in another case and with an SSID still matches.
  users.users = {"N0USR"};
  Selection all;
  all.all = true;
  // `all` names no BBS, but it keeps our call: q0xyz-7 is still refused as our own upload, until
  // `own` lifts that.
  all.mycall = "Q0XYZ";
  Selection own = all;
  own.own = true;
  const ChooseCase cases[] = {
      {"the BBS itself", bbs, "Q9ABC", "F6XYZ", ""},
      {"any case and SSID", bbs, "q9abc-3", "F6XYZ", ""},
      {"a user at the BBS", bbs, "N0USR @ Q9ABC", "F6XYZ", ""},
      {"hierarchical address", bbs, "n0usr@q9abc.#ne.usa", "F6XYZ", ""},
      {"another BBS", bbs, "N0USR @ Q8DEF", "F6XYZ", "addressed to N0USR @ Q8DEF"},
      {"a user alone, not listed", bbs, "N0USR", "F6XYZ", "addressed to N0USR"},
      {"a user alone, listed", users, "n0usr-1", "F6XYZ", ""},
      {"a listed user at another BBS", users, "N0USR @ Q8DEF", "F6XYZ",
       "addressed to N0USR @ Q8DEF"},
      {"a bulletin", bbs, "ALL", "F6XYZ", "addressed to ALL"},
      {"--all", all, "ALL @ WW", "F6XYZ", ""},
      {"our own upload", all, "Q9ABC", "q0xyz-7", "our own upload"},
      {"our own upload with --own", own, "Q9ABC", "Q0XYZ", ""},
  };
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose(c.selection, c.destination, c.source), c.skip);
  }
}

TEST(Users, OneCallALine) {
  std::set<std::string> users;
  std::string why;
  // A comment line, a CR LF end, leading blanks, a comment behind a call and an empty line leave
  // two calls. Q1AB-2 comes out as Q1AB, n0usr in capitals.
  ASSERT_TRUE(parse_users("# the BBS's users\nn0usr\r\n  Q1AB-2  # a comment\n\n", users, why));
  EXPECT_EQ(users, (std::set<std::string>{"N0USR", "Q1AB"}));
  // One bad line fails the whole parse, though the line before it is good. Lines count from 1.
  EXPECT_FALSE(parse_users("N0USR\nnot a call\n", users, why));
  EXPECT_EQ(why, "line 2 is not a callsign");
}

TEST(TextFault, NulAndControlBytes) {
  // CR, LF, tab, form feed and ESC pass although they are control bytes, and so do the 8-bit bytes
  // E9 and FF. An empty result means no fault.
  EXPECT_EQ(text_fault("plain\r\n\ttab\f\x1B[0m \xE9\xFF"), "");
  // The length 4 is needed: made from the literal alone, the string would end before the NUL and
  // hold a faultless "ab". Offsets count from 0.
  EXPECT_EQ(text_fault(std::string("ab\0c", 4)), "not text: NUL byte at offset 2");
  EXPECT_EQ(text_fault("a\x01"), "not text: control byte 0x01 at offset 1");
}

struct WrapCase {
  const char* name;
  Composed composed;
  Eol eol;
  const char* message;
};

// The source has an SSID while the expected header lines show F6XYZ, so the rows also check that
// it is dropped. `text` is a C string and ends at its first NUL, so a text with a NUL has to be
// set afterwards.
Composed composed(const char* destination, const char* text) {
  Composed c;
  c.destination = destination;
  c.source = "F6XYZ-1";
  c.title = "Hello";
  c.text = text;
  return c;
}

TEST(WrapMessage, FieldByField) {
  Composed with_bid = composed("n0usr @ q9abc", "one\r\ntwo\r\n");
  with_bid.bid = "12345_F6XYZ";
  Composed typed = composed("N0USR", "x\n");
  typed.message_type = 'B';
  Composed odd_type = composed("ALL", "x\n");
  // Q is neither personal nor bulletin, so the destination decides, and ALL gives SB.
  odd_type.message_type = 'Q';
  // This text has no newline of its own. Without one added, /EX would stand right behind the x and
  // close nothing.
  Composed untitled = composed("Q9ABC", "x");
  untitled.title = "";
  untitled.file_name = "notes.txt";
  Composed line_in_title = composed("Q9ABC", "x\n");
  // CR and LF each become a blank, hence the two blanks in the expected title. Left on two lines,
  // the title's second half would become text.
  line_in_title.title = "two\r\nlines";
  const WrapCase cases[] = {
      {"personal, CR LF", composed("Q9ABC", "one\r\ntwo\r\n"), Eol::crlf,
       "SP Q9ABC < F6XYZ\r\nHello\r\none\r\ntwo\r\n/EX\r\n"},
      {"LF text, CR LF out", composed("Q9ABC", "one\ntwo\n"), Eol::crlf,
       "SP Q9ABC < F6XYZ\r\nHello\r\none\r\ntwo\r\n/EX\r\n"},
      {"CR LF text, LF out", composed("Q9ABC", "one\r\ntwo\r\n"), Eol::lf,
       "SP Q9ABC < F6XYZ\nHello\none\ntwo\n/EX\n"},
      {"last line without its end", composed("Q9ABC", "one\ntwo"), Eol::lf,
       "SP Q9ABC < F6XYZ\nHello\none\ntwo\n/EX\n"},
      {"a user at a BBS, with a BID", with_bid, Eol::crlf,
       "SP N0USR @ Q9ABC < F6XYZ $12345_F6XYZ\r\nHello\r\none\r\ntwo\r\n/EX\r\n"},
      {"bulletin by its form", composed("ALL @ WW", "x\n"), Eol::lf,
       "SB ALL @ WW < F6XYZ\nHello\nx\n/EX\n"},
      {"WX is a bulletin", composed("WX", "x\n"), Eol::lf, "SB WX < F6XYZ\nHello\nx\n/EX\n"},
      {"the message type item first", typed, Eol::lf, "SB N0USR < F6XYZ\nHello\nx\n/EX\n"},
      {"a message type that is neither", odd_type, Eol::lf, "SB ALL < F6XYZ\nHello\nx\n/EX\n"},
      {"no title: the file name", untitled, Eol::lf, "SP Q9ABC < F6XYZ\nnotes.txt\nx\n/EX\n"},
      {"a title of two lines is one", line_in_title, Eol::lf,
       "SP Q9ABC < F6XYZ\ntwo  lines\nx\n/EX\n"},
      {"an MS-DOS end of text", composed("Q9ABC", "x\r\n\x1A"), Eol::lf,
       "SP Q9ABC < F6XYZ\nHello\nx\n/EX\n"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(wrap_message(c.composed, c.eol, why), c.message);
    EXPECT_EQ(why, "");
  }
}

TEST(WrapMessage, RefusedWithTheReason) {
  struct Case {
    Composed composed;
    const char* why;
  };
  Composed nameless = composed("Q9ABC", "x\n");
  nameless.source = "";
  Composed nul = composed("Q9ABC", "");
  nul.text = std::string("a\0b", 3);
  // The rule looks at the start of a line, in any case: "/ex and more" is refused although other
  // text follows the mark.
  const Case cases[] = {
      {nul, "not text: NUL byte at offset 1"},
      {composed("Q9ABC", "one\n/ex and more\n"),
       "a text line begins with /EX, which would end the message early"},
      {nameless, "no source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string why;
    // An empty result can stand for refusal because a wrapped message has at least its header and
    // end lines.
    EXPECT_EQ(wrap_message(c.composed, Eol::crlf, why), "");
    EXPECT_EQ(why, c.why);
  }
}

TEST(ReadMail, GatewayTextByteForByteComposedWrapped) {
  Body gateway;
  gateway.file_type = 2;
  // The first message ends its lines with CR LF, the second with LF. Read with Eol::lf, the first
  // keeps its CR LF: the line end asked for is for wrapped messages, not for a gateway's text.
  gateway.composed.text = "SP Q9ABC < F6XYZ\r\nHi\r\n/EX\r\nSB ALL @ WW < F6XYZ\nB\n/EX\n";
  Mail mail;
  std::string why;
  ASSERT_EQ(read_mail(gateway, Eol::lf, mail, why), 0) << why;
  EXPECT_TRUE(mail.gateway);
  // This must stop the test when it fails: indexing a shorter vector below would be undefined.
  ASSERT_EQ(mail.messages.size(), 2u);
  EXPECT_EQ(mail.messages[0].bytes, "SP Q9ABC < F6XYZ\r\nHi\r\n/EX\r\n");
  EXPECT_EQ(mail.messages[0].to, "Q9ABC");
  EXPECT_EQ(mail.messages[1].to, "ALL @ WW");

  Body empty = gateway;
  empty.composed.text = "no message here\n";
  EXPECT_EQ(read_mail(empty, Eol::lf, mail, why), -1);
  EXPECT_EQ(why, "no whole message (header line SP, SB or SA to /EX) in the BBS text");

  // Not marked as an export file, but one whole message from its first
  // byte: a gateway's text all the same.
  Body unmarked = gateway;
  unmarked.file_type = 0;
  ASSERT_EQ(read_mail(unmarked, Eol::lf, mail, why), 0);
  EXPECT_TRUE(mail.gateway);

  Body text;
  text.composed = composed("Q9ABC", "hello\n");
  ASSERT_EQ(read_mail(text, Eol::lf, mail, why), 0);
  EXPECT_FALSE(mail.gateway);
  EXPECT_EQ(mail.messages.at(0).bytes, "SP Q9ABC < F6XYZ\nHello\nhello\n/EX\n");
}

}  // namespace
}  // namespace tovrank::inbound
