// The upload state machine on a fake link: the stand-in server's FTL0 logic
// answers in memory, the files are a FakePlatform's, and a wait that finds
// nothing is a timeout at once.
#include "uplink/session.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/fake_platform.h"
#include "support/bytes.h"
#include "support/stand_in_tnc.h"

namespace tovrank::uplink {
namespace {

using test::StandInServer;

constexpr const char* kSat = "Q9SAT-12";
constexpr const char* kDir = "C:\\OUT";

// The TNC and the server behind it, answering each frame at once.
class FakeLink : public Link {
 public:
  // Answers are made before send returns, so they already wait in the inbox at the next receive.
  // Each frame is also recorded for the tests to check afterwards.
  int send(std::string_view bytes) override {
    sent_decoder.feed(bytes);
    AgwFrame frame;
    while (sent_decoder.next(frame) == 1) {
      frames.push_back(frame);
      answer(frame);
    }
    return 0;
  }
  // Returns 1 with everything queued, 0 for a timeout or -1 for a closed link. The inbox goes
  // first, so replies already queued are still read after `closed` is set. The time limit is
  // ignored, which lets the tests run through timeouts without waiting.
  int receive(std::string& into, int) override {
    if (inbox.empty()) return closed ? -1 : 0;
    into += inbox;
    inbox.clear();
    return 1;
  }
  std::string error() const override { return "closed"; }

  // Replies run from the satellite to the station, the reverse of the frames sent.
  void reply(char kind, const std::string& data = {}) {
    AgwFrame frame = agw_frame(kind, kSat, "Q0XYZ");
    frame.data = data;
    inbox += encode_agw(frame);
  }

  void answer(const AgwFrame& frame) {
    switch (frame.kind) {
      case 'C':
        reply('C', "*** CONNECTED With Station Q9SAT-12\r");
        if (no_login) return;
        for (const std::string& p : server.connected(frame.call_from)) reply('D', p);
        return;
      case 'd':
        server.link_down();
        return reply('d', "*** DISCONNECTED From Station Q9SAT-12\r");
      case 'Y': {
        // The scripted counts are used up in order, one for each 'Y'; after them the queue reads
        // as empty.
        const int queued = outstanding.empty() ? 0 : outstanding.front();
        if (!outstanding.empty()) outstanding.pop_front();
        return reply('Y', test::le(static_cast<std::uint32_t>(queued), 4));
      }
      case 'D': {
        // The count runs only while a drop is set, and includes the UPLOAD_CMD. The frame that
        // reaches the number is lost before the server sees it. Testing for equality makes the
        // drop happen once, even if more frames follow.
        if (drop_at_frame != 0 && ++data_frames == drop_at_frame) {
          server.link_down();
          return reply('d', "*** DISCONNECTED RETRYOUT With Q9SAT-12\r");
        }
        bool disconnect = false;
        for (const std::string& p : server.frame(frame.data, disconnect)) reply('D', p);
        // Queued behind the server's packets, so the session can read the reason before it learns
        // that the link is down.
        if (disconnect) reply('d', "*** DISCONNECTED From Station Q9SAT-12\r");
        return;
      }
      default:
        return;
    }
  }

  StandInServer server;
  AgwDecoder sent_decoder;
  std::vector<AgwFrame> frames;
  std::string inbox;
  bool closed = false;
  bool no_login = false;
  std::deque<int> outstanding;
  int drop_at_frame = 0;
  int data_frames = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This second falls on 13 June 1993, the date in the name of an uploaded file below.
    os.clock = 740000000;
    os.add_dir(kDir);
    config.mycall = "Q0XYZ";
    config.satellite = kSat;
  }
  // `body` is the size of the body alone; the header comes on top. The returned bytes still have
  // file number 0, so compare stored files through with_file_number.
  std::string put(const std::string& name, std::size_t body) {
    const std::string bytes = test::upload_file_bytes(std::string(body, 'x'));
    os.add_file(std::string(kDir) + "\\" + name, bytes);
    return bytes;
  }
  // Each run gets a new Tnc and Session. What carries over to a second run is held by the outbox,
  // the link and the server behind it.
  SessionResult run(Outbox& outbox) {
    Tnc tnc(link);
    Session session(os, tnc, config, log);
    return session.run(outbox.scan(false));
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const AgwFrame& frame : link.frames) {
      std::string kind(1, frame.kind);
      // The low five bits of the packet's second byte are its type, so "D3" is an UPLOAD_CMD and
      // "D0" is data. This relies on every 'D' frame starting with a packet header.
      if (frame.kind == 'D')
        kind += std::to_string(static_cast<unsigned char>(frame.data[1]) & 0x1F);
      out.push_back(kind);
    }
    return out;
  }

  FakePlatform os;
  FakeLink link;
  SessionConfig config;
  std::vector<std::string> lines;
  Log log = [this](Priority, const std::string& text) { lines.push_back(text); };
};

TEST_F(SessionTest, SendsTheFileWithTheServersNumberAndAsksHowManyFramesWait) {
  const std::string file = put("A.out", 1500);
  Outbox outbox(os, kDir, log);
  std::string error;
  ASSERT_EQ(outbox.open(error), 0) << error;
  link.outstanding = {4, 2};  // full at first: it rests, asks again, then sends two
  const SessionResult result = run(outbox);
  EXPECT_TRUE(result.logged_in);
  EXPECT_EQ(result.uploaded.size(), 1u);
  EXPECT_EQ(link.server.files.at(0x0301), test::with_file_number(file, 0x0301));
  // Connect; UPLOAD_CMD; four DATA frames; two answers of 'Y'; ...
  const std::vector<std::string> k = kinds();
  ASSERT_GE(k.size(), 10u);
  // Four frames go out before the first question. The answer 4 allows none and the answer 2 allows
  // two more, so four is the most that may wait. Beyond these ten, only the closing disconnect is
  // checked.
  EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 10),
            (std::vector<std::string>{"C", "D3", "D0", "D0", "D0", "D0", "Y", "Y", "D0", "D0"}));
  EXPECT_EQ(k.back(), "d");
  EXPECT_TRUE(os.has_file(std::string(kDir) + "\\A.19930613.ul"));
}

TEST_F(SessionTest, ALostLinkKeepsTheNumberAndTheNextSessionContinues) {
  const std::string file = put("B.out", 2000);
  Outbox outbox(os, kDir, log);
  std::string error;
  ASSERT_EQ(outbox.open(error), 0);
  link.drop_at_frame = 4;  // UPLOAD_CMD and two DATA frames arrive
  const SessionResult first = run(outbox);
  EXPECT_TRUE(first.link_lost);
  // A null record means that the outbox has none for the file, so this has to stop the test before
  // the next line follows the pointer.
  ASSERT_NE(outbox.record("B.out"), nullptr);
  EXPECT_EQ(outbox.record("B.out")->file_number, 0x0301u);
  link.drop_at_frame = 0;
  const SessionResult second = run(outbox);
  EXPECT_EQ(second.uploaded.size(), 1u);
  // The second session names the number it was given rather than 0, which would start a new file.
  // The length is that of the whole file, 179 bytes of header and 2000 of body, and not of what is
  // left to send.
  EXPECT_EQ(link.server.upload_cmds.back(),
            std::make_pair(std::uint32_t{0x0301}, std::uint32_t{2179}));
  EXPECT_EQ(link.server.files.at(0x0301), test::with_file_number(file, 0x0301));
  // A finished upload leaves no record behind.
  EXPECT_EQ(outbox.record("B.out"), nullptr);
}

TEST_F(SessionTest, NoLoginAfterTwoConnectsGivesUpAndKeepsTheFile) {
  put("C.out", 100);
  Outbox outbox(os, kDir, log);
  std::string error;
  ASSERT_EQ(outbox.open(error), 0);
  link.no_login = true;
  const SessionResult result = run(outbox);
  EXPECT_FALSE(result.logged_in);
  // Each connect is accepted but brings no login, so the session hangs up itself before it tries
  // again.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"C", "d", "C", "d"}));
  EXPECT_TRUE(os.has_file(std::string(kDir) + "\\C.out"));
}

TEST_F(SessionTest, ATncThatClosesEndsTheSession) {
  put("D.out", 100);
  Outbox outbox(os, kDir, log);
  std::string error;
  ASSERT_EQ(outbox.open(error), 0);
  link.no_login = true;
  // The answer to the connect is still delivered from the inbox. The loss shows at the next
  // receive, while the session waits for the login.
  link.closed = true;
  const SessionResult result = run(outbox);
  EXPECT_TRUE(result.tnc_lost);
  EXPECT_EQ(lines.back(), "TNC connection lost: closed");
}

TEST_F(SessionTest, TheStateFileSurvivesAsWritten) {
  UploadRecord record;
  record.name = "E F.out";  // a blank in the name is kept
  record.identity = {1, 2, 3, 4};
  record.file_number = 0x0301;
  record.length = 3;
  record.confirmed = 2;
  record.unsure = true;
  const std::string text = encode_records({record});
  // 769 is 0x0301 in decimal; then come length, confirmed, unsure as 1 and the four identity
  // numbers. The name stands last, so its blank can't be taken for a separator.
  EXPECT_EQ(text, "tovrank-upload state 1\n769 3 2 1 1 2 3 4 E F.out\n");
  std::vector<UploadRecord> back;
  // A line that doesn't parse is skipped and the good ones are kept, whereas a wrong first line,
  // as in the last check, refuses the whole text.
  ASSERT_TRUE(decode_records(text + "garbage\n12 3\n", back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], record);
  EXPECT_FALSE(decode_records("something else\n", back));
}

}  // namespace
}  // namespace tovrank::uplink
