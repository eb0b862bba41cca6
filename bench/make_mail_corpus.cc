// make_mail_corpus DIR [COUNT]: writes COUNT (default 24) BBS export
// messages M00.IN ... into DIR, sized from 2 KB to 150 KB on a log scale:
// mail as a gateway carries it, not a word list. Each has the BBS header
// line, the forwarding R: lines a message collects on its way, a subject,
// prose made from the sentences of real traffic (nets, weather, club news,
// keps, requests) with callsigns, times, frequencies and numbers varied,
// quoted replies, lists and tables, and a signature; every sixth carries a
// MIME base64 attachment (a photo or an archive, bytes deflate cannot
// shrink), as mail from the internet side of a gateway does. The same
// COUNT always gives the same files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every random choice in the program draws from this one state, so a draw added, dropped or moved
// changes the text that follows it, in later messages too. The start value must not be zero:
// shifts and xors of zero give zero for ever.
std::uint64_t state = 0x2545F4914F6CDD1DULL;

// The xorshift64* step. Each xor-shift can be undone, so a nonzero state stays nonzero; the
// product only scrambles the returned value and is not stored back.
std::uint64_t next() {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

// Gives 0 to n - 1. n must not be 0, as it is the divisor.
std::size_t pick(std::size_t n) { return static_cast<std::size_t>(next() % n); }

// The array length is deduced, so a list can grow without a count to update. The returned view
// points into a string literal and stays valid for the whole run.
template <std::size_t N>
std::string_view one_of(const std::string_view (&items)[N]) {
  return items[pick(N)];
}

constexpr std::string_view kCalls[] = {"Q0XYZ", "Q9ABC", "Q2KLM", "Q5RST", "Q1DEF",
                                       "Q7GHI", "Q3NOP", "Q8UVW", "Q4QRS", "Q6JKL"};
constexpr std::string_view kNames[] = {"Pierre", "Anna", "John",  "Marta", "Kenji",
                                       "Olu",    "Sven", "Lucia", "Ahmed", "Grace"};
constexpr std::string_view kTowns[] = {"Lyon",    "Toulouse", "Bergen", "Porto", "Gdansk",
                                       "Nairobi", "Osaka",    "Quito",  "Perth", "Halifax"};
constexpr std::string_view kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                      "Friday", "Saturday", "Sunday"};
// Subjects go into a message as they stand, without passing through fill(), so a {KEY} here would
// be printed literally.
constexpr std::string_view kSubjects[] = {"Weekly net report",
                                          "Re: antenna for the 70 cm uplink",
                                          "Club meeting minutes",
                                          "Keps for this week",
                                          "Emergency exercise on Saturday",
                                          "Re: Re: packet node down",
                                          "Satellite pass times",
                                          "Bulletin: solar flux and K index",
                                          "For sale: used rig",
                                          "Re: QSL cards arrived",
                                          "Field day plans",
                                          "New BBS software version"};
// Patterns for fill(). Each brace needs its closing partner, and the key must be one that fill()
// tests for. A key used twice in a sentence is drawn twice, so two {CALL} may or may not come out
// alike.
constexpr std::string_view kSentences[] = {
    "Thanks for the report from the net on {DAY}, all stations were heard well on {FREQ}.",
    "The next pass of the satellite over {TOWN} is at {TIME} UTC with a maximum elevation of "
    "{NUM} degrees.",
    "Please forward this bulletin to all stations in your region.",
    "We had {NUM} check-ins last night, the best turnout since the spring.",
    "The repeater on the hill was off the air for two days after the storm; {NAME} climbed the "
    "tower and replaced the coax.",
    "Solar flux was {NUM}, the K index 3, and the band opened to the south in the evening.",
    "I have tried the new settings on my TNC and the decode rate is much better now.",
    "Could somebody check whether the node {CALL}-7 still forwards to {CALL}? My messages have "
    "been waiting since {DAY}.",
    "The club meeting is moved to {DAY} at {TIME} in the hall behind the fire station.",
    "During the exercise the county hospital and two shelters were linked by packet for six "
    "hours without a failure.",
    "My antenna is a turnstile with a preamplifier at the mast, about {NUM} metres of cable.",
    "As discussed on the air, here are the figures for the last month:",
    "If you hear {CALL} on {FREQ}, please tell him the gateway is back on line.",
    "The battery bank held up for {NUM} hours on the solar panel alone.",
    "73 and thanks again for the help with the software, it runs fine now.",
    "Uplink on {FREQ}, downlink on 435.150, 1200 bit/s AFSK, as in the last bulletin.",
    "Next week the net control station will be {CALL}, {NAME} in {TOWN}.",
    "Keplerian elements follow; they are valid for about two weeks.",
    "We still need volunteers for the field day, especially for the night shift.",
    "The weather report for {TOWN}: wind from the west at {NUM} knots, pressure falling.",
    "{NAME} asked whether anyone has the {ADJ} manual for the old {RIG}; mine went missing "
    "when we moved the shack.",
    "On {DAY} the {ADJ} beacon on {FREQ} was heard as far as {TOWN}, {NUM} km away.",
    "The {RIG} needs a new final transistor, which costs about {NUM} euros with shipping.",
    "Remember that the membership fee of {NUM} is due before the end of the month.",
    "Propagation was {ADJ} this week: {CALL} worked {NUM} stations on {FREQ} before midnight.",
    "Our node {CALL}-{NUM} now runs on a small single-board computer and draws {NUM} mA.",
    "Please send your log entries to {CALL} by {DAY}, with times in UTC and the mode used.",
    "A {ADJ} storm is forecast for {TOWN}; secure your antennas and disconnect the feed lines.",
    "{NAME} will give a talk on {ADJ} antennas for satellite work at the next meeting.",
    "The gateway forwarded {NUM} messages last week and rejected {NUM} without a valid route.",
    "I replaced the {ADJ} power supply and the hum on the receiver has gone.",
    "Thanks to {NAME} and {NAME} for the {ADJ} coffee and cakes during the exercise.",
    "Frequency check: {FREQ} is busy on {DAY} evenings, use {FREQ} as the alternative.",
    "The new version of the BBS software fixes the forwarding loop we saw with {CALL}.",
    "If the link drops, wait {NUM} minutes before you retry, so the queue can clear.",
    "Attached are the minutes of the {ADJ} committee meeting held in {TOWN} on {DAY}.",
    "Who can lend a {RIG} for the demonstration at the school in {TOWN}?",
    "Signal reports from {TOWN} were 5 and {NUM}, a little QSB toward the end of the pass.",
    "Battery voltage at the remote site read {NUM}.{NUM} V this morning, lower than usual.",
    "The shelter at {TOWN} has a {ADJ} generator and room for {NUM} people.",
};
constexpr std::string_view kAdjectives[] = {
    "new",   "old",   "small",    "large", "weak",        "strong",    "reliable", "noisy",
    "quiet", "spare", "portable", "heavy", "second-hand", "excellent", "poor"};
constexpr std::string_view kRigs[] = {"FT-817", "IC-706",  "TS-2000", "FT-847",
                                      "IC-910", "TM-D710", "FT-991",  "IC-9700"};
constexpr std::string_view kFreqs[] = {"145.825", "144.800", "438.025", "7.045",
                                       "14.105",  "10.147",  "433.500", "145.500"};

// Both ends are included: number(2, 180) picks 0 to 178 and adds 2. There is no zero padding, so
// callers that need a fixed width choose a range with one digit count.
std::string number(int low, int high) {
  return std::to_string(low + static_cast<int>(pick(static_cast<std::size_t>(high - low + 1))));
}

// Copies the pattern and puts a fresh draw in place of each {KEY}. Inserted text is not scanned
// again.
std::string fill(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    const std::size_t end = pattern.find('}', i);
    // The key without its braces: for "{DAY}" at i = 0, end is 4 and the length 3.
    const std::string_view key = pattern.substr(i + 1, end - i - 1);
    // The keys differ, so at most one of these tests matches; an unknown key matches none and
    // vanishes from the text.
    if (key == "DAY") out += one_of(kDays);
    if (key == "FREQ") out += one_of(kFreqs);
    if (key == "TOWN") out += one_of(kTowns);
    if (key == "NAME") out += one_of(kNames);
    if (key == "CALL") out += one_of(kCalls);
    if (key == "NUM") out += number(2, 180);
    // Hours and minutes both start at 10, which keeps the form HH:MM without padding.
    if (key == "TIME") out += number(10, 23) + ":" + number(10, 59);
    if (key == "ADJ") out += one_of(kAdjectives);
    if (key == "RIG") out += one_of(kRigs);
    // Stops on the closing brace; the loop's ++i then steps past it.
    i = end;
  }
  return out;
}

// Words wrapped at 72 columns, each line prefixed.
std::string wrap(const std::string& text, std::string_view prefix) {
  std::string out;
  // The line starts out holding just the prefix, so "longer than the prefix" below means that it
  // has at least one word.
  std::string line(prefix);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t space = text.find(' ', at);
    // The last word has no space after it; at then becomes size + 1, which ends the loop.
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(at, space - at);
    // The + 1 is the space before the word: a line of 66 takes a word of 5 (72 in all) but not one
    // of 6. The first test lets a word too long for any line go on a line of its own instead of
    // leaving a bare prefix above it. CR LF is not counted.
    if (line.size() > prefix.size() && line.size() + 1 + word.size() > 72) {
      out += line + "\r\n";
      line = prefix;
    }
    if (line.size() > prefix.size()) line += ' ';
    line += word;
    at = space + 1;
  }
  if (line.size() > prefix.size()) out += line + "\r\n";
  return out;
}

// Joins 2 to 5 sentences before wrapping, so lines run on across sentence ends. The blank line
// that closes the paragraph carries no prefix, even in a quoted reply.
std::string paragraph(std::string_view prefix) {
  std::string text;
  const std::size_t n = 2 + pick(4);
  for (std::size_t i = 0; i < n; ++i) {
    if (!text.empty()) text += ' ';
    text += fill(one_of(kSentences));
  }
  return wrap(text, prefix) + "\r\n";
}

std::string table() {
  std::string out = "Date        Station   Band   Reports   Remarks\r\n";
  const std::size_t rows = 4 + pick(8);
  for (std::size_t i = 0; i < rows; ++i) {
    char line[96];
    // The field widths line up with the heading above, so change both together. Days stop at 28 to
    // suit every month. The temporary strings supply the terminating NUL that a view does not
    // promise, and they live until snprintf returns.
    std::snprintf(line, sizeof line, "%02d-%02d-2027  %-8s  %-5s  %5s     %s\r\n",
                  static_cast<int>(1 + pick(28)), static_cast<int>(1 + pick(12)),
                  std::string(one_of(kCalls)).c_str(), pick(2) ? "2 m" : "70 cm",
                  number(1, 400).c_str(), pick(3) ? "ok" : "weak signal");
    out += line;
  }
  return out + "\r\n";
}

// size counts raw bytes before encoding, taken in threes and rounded up. Whole triples mean that
// no "=" padding is needed.
std::string base64_attachment(std::size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out =
      "--=_gateway\r\nContent-Type: image/jpeg; name=\"shack.jpg\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string line;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint64_t v = next() & 0xFFFFFF;
    // Cuts 24 bits into four 6-bit indexes, highest first.
    for (int shift = 18; shift >= 0; shift -= 6) line += kAlphabet[(v >> shift) & 63];
    // Characters arrive in fours and 76 is 19 fours, so the test for equality cannot be stepped
    // over.
    if (line.size() == 76) {
      out += line + "\r\n";
      line.clear();
    }
  }
  // The closing line must repeat the boundary of the opening one, with "--" added at its end.
  return out + line + "\r\n--=_gateway--\r\n";
}

// Header, signature and attachment are made first; body text then fills what is left of size.
std::string message(std::size_t size, bool attachment) {
  const std::string from(one_of(kCalls));
  std::string to(one_of(kCalls));
  std::string text = "SP " + to + " @ " + to + ".#" + std::string(one_of(kTowns)).substr(0, 3) +
                     ".EU < " + from + " $" + number(1000, 99999) + "_" + from + "\r\n" +
                     std::string(one_of(kSubjects)) + "\r\n";
  // 2 to 7 forwarding lines.
  const std::size_t hops = 2 + pick(6);
  for (std::size_t i = 0; i < hops; ++i) {
    const std::string call(one_of(kCalls));
    text += "R:2701" + number(10, 28) + "/" + number(1000, 2359) + "Z @:" + call + ".#" +
            std::string(one_of(kTowns)).substr(0, 3) + ".EU [" + std::string(one_of(kTowns)) +
            "] #:" + number(1000, 99999) + " $:" + number(1000, 9999) + "_" + from + "\r\n";
  }
  text += "\r\nHello " + std::string(one_of(kNames)) + ",\r\n\r\n";
  std::string tail = "73 de " + from + ", " + std::string(one_of(kNames)) + "\r\n" + from + " @ " +
                     from + ".#" + std::string(one_of(kTowns)).substr(0, 3) + ".EU\r\n";
  std::string attached;
  // A third of size in raw bytes grows by 4/3 in base64, to about 4/9 of the message: size 9000
  // gives 3000 bytes, or 4000 characters before line ends.
  if (attachment) attached = "\r\n" + base64_attachment(size / 3);
  // The 5 is the final "/EX" line with its CR LF. The CR LF put before the signature is not
  // counted, so a size of 2000 gives 2002 bytes. size must exceed what is subtracted, since an
  // unsigned result would wrap to a huge room.
  const std::size_t room = size - tail.size() - attached.size() - 5;
  while (text.size() < room) {
    // Six parts in ten are plain paragraphs, two quoted replies and two tables.
    const std::size_t kind = pick(10);
    std::string part = kind < 6 ? paragraph("")
                       : kind < 8
                           ? "> " + std::string(one_of(kNames)) + " wrote:\r\n" + paragraph("> ")
                           : table();
    // Cuts the last part, in mid-word if need be, so that text lands exactly on room and the loop
    // ends.
    if (text.size() + part.size() > room) part.resize(room - text.size());
    text += part;
  }
  // The CR LF ends a line that the cut may have left open. "/EX" closes the message, so it comes
  // after the attachment.
  return text + "\r\n" + tail + attached + "/EX\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_mail_corpus DIR [COUNT]\n");
    return 2;
  }
  const int count = argc == 3 ? std::atoi(argv[2]) : 24;
  // At least 2, because count - 1 is a divisor below; at most 100, so that the index fits the two
  // digits of the name. Text that atoi cannot read gives 0 and is refused here too.
  if (count < 2 || count > 100) {
    std::fprintf(stderr, "make_mail_corpus: COUNT must be 2 to 100\n");
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / (count - 1);
    // Equal steps of t multiply the size by an equal factor: a COUNT of 3 gives 2000, 17320 and
    // about 150000.
    const auto size = static_cast<std::size_t>(2000.0 * std::pow(150000.0 / 2000.0, t));
    // True for i = 5, 11, 17 and so on, so a COUNT below 6 yields no attachment.
    const std::string text = message(size, i % 6 == 5);
    char name[16];
    std::snprintf(name, sizeof name, "/M%02d.IN", i);
    const std::string path = std::string(argv[1]) + name;
    // Binary mode keeps each CR LF as written. DIR must already exist, as fopen does not create
    // it.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The result of fclose counts as well: buffered data may reach the disk only then, and a full
    // disk would show up there. The first failure ends the run and leaves the earlier files in
    // place.
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
