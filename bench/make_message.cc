// make_message [-r] SIZE FILE [SEED]: writes a BBS export message of exactly
// SIZE bytes (SIZE >= 128): a header line, text lines of 40 to 78 characters
// in CR LF, and the end line. The text is words drawn from a fixed list by a
// seeded generator, so it packs about as well as real traffic does and the
// same seed always gives the same file. With -r every text line is the
// same one: very repetitive text, which deflate packs about 1000 to 1.
// Every figure of bench/run uses messages from here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kWords[] = {
    "the", "message", "station", "satellite", "gateway", "pass", "orbit", "upload",
    "download", "please", "forward", "to", "all", "stations", "in", "region", "net",
    "tonight", "at", "UTC", "frequency", "of", "and", "will", "be", "on", "air",
    "weather", "report", "for", "Tuesday", "north", "south", "east", "west", "wind",
    "knots", "pressure", "falling", "rising", "club", "meeting", "Saturday", "hall",
    "antenna", "repair", "tower", "coax", "power", "supply", "battery", "solar",
    "traffic", "handling", "emergency", "drill", "county", "hospital", "shelter",
    "volunteers", "needed", "contact", "via", "BBS", "packet", "node", "digipeater",
    "73", "de", "QSL", "thanks", "received", "your", "file", "bulletin", "number",
    "new", "software", "version", "test", "signal", "strong", "weak", "noise", "band",
    "open", "closed", "morning", "evening", "schedule", "change", "is", "a", "with",
    "from", "by", "we", "have", "are", "this", "that", "it", "not", "can", "our",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::uint64_t state = 88172645463325252ULL;

std::uint64_t next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

bool repetitive = false;

std::string text_line() {
  if (repetitive) return "the station will forward all traffic to the satellite gateway at 12 UTC\r\n";
  const std::size_t width = 40 + next() % 39;
  std::string line;
  while (line.size() < width) {
    const std::string_view word = kWords[next() % kWordCount];
    if (!line.empty()) line += ' ';
    line += word;
  }
  line.resize(width);
  return line + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "-r") {
    repetitive = true;
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_message [-r] SIZE FILE [SEED]\n");
    return 2;
  }
  const long long size = std::atoll(argv[1]);
  if (size < 128) {
    std::fprintf(stderr, "make_message: SIZE must be at least 128\n");
    return 2;
  }
  if (argc == 4) state ^= std::strtoull(argv[3], nullptr, 10) * 0x9E3779B97F4A7C15ULL;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  const std::string head = "SP Q9ABC @ Q9ABC.EU < Q0XYZ $" + std::to_string(next() % 100000) +
                           "_Q0XYZ\r\nSatellite gateway traffic\r\n";
  const std::string end = "/EX\r\n";
  std::string body = head;
  long long written = 0;
  const long long room = size - static_cast<long long>(end.size());
  for (;;) {
    std::string line = text_line();
    // Two bytes are always left for the last line, which fills the file to
    // its exact size and still ends in CR LF.
    const long long used = written + static_cast<long long>(body.size());
    if (used + static_cast<long long>(line.size()) + 2 > room) {
      body += std::string(static_cast<std::size_t>(room - used - 2), 'x') + "\r\n";
      break;
    }
    body += line;
    if (body.size() >= (1 << 20)) {
      if (std::fwrite(body.data(), 1, body.size(), out) != body.size()) break;
      written += static_cast<long long>(body.size());
      body.clear();
    }
  }
  body += end;
  const bool ok = std::fwrite(body.data(), 1, body.size(), out) == body.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
