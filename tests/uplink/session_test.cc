// The upload state machine on a fake link: the stand-in server's FTL0 logic
// answers in memory, the files are a FakePlatform's, and a wait that finds
// nothing is a timeout at once. Also the outbox's judgement of files and
// the state file across crashes.
#include "uplink/session.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/fake_platform.h"
#include "support/bytes.h"
#include "support/stand_in_tnc.h"

namespace tovrank::uplink {
namespace {

using test::StandInServer;

constexpr const char* kSat = "Q9SAT-12";
constexpr const char* kDir = "C:\\OUT";
constexpr const char* kState = "C:\\STATE";

// The TNC and the server behind it, answering each frame at once.
class FakeLink : public Link {
 public:
  int send(std::string_view bytes) override {
    sent_decoder.feed(bytes);
    AgwFrame frame;
    while (sent_decoder.next(frame) == 1) {
      frames.push_back(frame);
      answer(frame);
    }
    return 0;
  }
  int receive(std::string& into, int) override {
    if (inbox.empty()) return closed ? -1 : 0;
    into += inbox;
    inbox.clear();
    return 1;
  }
  int receive_after_signal(std::string& into, int timeout_ms) override {
    return receive(into, timeout_ms);
  }
  std::string error() const override { return "closed"; }

  void reply(char kind, const std::string& data = {}) {
    AgwFrame frame = agw_frame(kind, peer, "Q0XYZ");
    frame.data = data;
    inbox += encode_agw(frame);
  }

  void answer(const AgwFrame& frame) {
    switch (frame.kind) {
      case 'C':
        peer = frame.call_to;
        reply('C', "*** CONNECTED With Station Q9SAT-12\r");
        if (no_login) return;
        for (const std::string& p : server.connected(frame.call_from)) reply('D', p);
        return;
      case 'd':
        server.link_down();
        return reply('d', "*** DISCONNECTED From Station Q9SAT-12\r");
      case 'Y': {
        const int queued = outstanding.empty() ? 0 : outstanding.front();
        if (!outstanding.empty()) outstanding.pop_front();
        return reply('Y', test::le(static_cast<std::uint32_t>(queued), 4));
      }
      case 'D': {
        ++data_frames;
        if (drop_at_frame != 0 && data_frames == drop_at_frame) {
          server.link_down();
          return reply('d', "*** DISCONNECTED RETRYOUT With Q9SAT-12\r");
        }
        if (on_data) on_data(data_frames);
        std::string data = frame.data;
        // A TNC that splits a frame: the server gets a cut packet.
        if (cut_at_frame != 0 && data_frames == cut_at_frame) data.resize(data.size() / 2);
        bool disconnect = false;
        const std::vector<std::string> answers = server.frame(data, disconnect);
        if (lose_answers_at_frame != 0 && data_frames == lose_answers_at_frame) {
          server.link_down();
          return reply('d', "*** DISCONNECTED RETRYOUT With Q9SAT-12\r");
        }
        for (const std::string& p : answers) reply('D', p);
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
  int cut_at_frame = 0;
  int lose_answers_at_frame = 0;  // the server takes it, its answer is lost
  int data_frames = 0;
  std::string peer = kSat;
  std::function<void(int)> on_data;  // each connected frame, counted from 1
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os.clock = 740000000;
    os.add_dir(kDir);
    os.add_dir(kState);
    config.mycall = "Q0XYZ";
    config.satellite = kSat;
    box.state_dir = kState;
    box.server = kSat;
  }
  std::string put(const std::string& name, std::size_t body, char fill = 'x') {
    const std::string bytes = test::upload_file_bytes(std::string(body, fill));
    os.add_file(std::string(kDir) + "\\" + name, bytes);
    return bytes;
  }
  std::string at(const std::string& name) const { return std::string(kDir) + "\\" + name; }
  std::unique_ptr<Outbox> open_outbox() {
    auto outbox = std::make_unique<Outbox>(os, kDir, box, log);
    std::string error;
    EXPECT_EQ(outbox->open(error), 0) << error;
    return outbox;
  }
  // A new connection: what the last one left unread is gone with it.
  SessionResult run(Outbox& outbox) {
    link.inbox.clear();
    link.data_frames = 0;
    Tnc tnc(link);
    Session session(os, tnc, config, log);
    return session.run(outbox.scan());
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const AgwFrame& frame : link.frames) {
      std::string kind(1, frame.kind);
      if (frame.kind == 'D')
        kind += std::to_string(static_cast<unsigned char>(frame.data[1]) & 0x1F);
      out.push_back(kind);
    }
    return out;
  }
  int count(const std::string& kind) const {
    const std::vector<std::string> k = kinds();
    return static_cast<int>(std::count(k.begin(), k.end(), kind));
  }
  bool logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&text](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }
  std::string state() const { return os.file(std::string(kState) + "\\state"); }

  FakePlatform os;
  FakeLink link;
  SessionConfig config;
  OutboxConfig box;
  std::vector<std::string> lines;
  Log log = [this](Priority, const std::string& text) { lines.push_back(text); };
};

TEST_F(SessionTest, SendsTheFileWithTheServersNumberAndAsksHowManyFramesWait) {
  const std::string file = put("A.out", 2500);
  auto outbox = open_outbox();
  config.window = 4;
  link.outstanding = {0, 4, 2};  // none before; full at first: it rests, asks again, sends two
  const SessionResult result = run(*outbox);
  EXPECT_TRUE(result.logged_in);
  EXPECT_TRUE(result.clean);
  EXPECT_EQ(result.uploaded.size(), 1u);
  EXPECT_EQ(link.server.files.at(0x0301), test::with_file_number(file, 0x0301));
  // Connect; the count before anything is queued; UPLOAD_CMD; a window of
  // four DATA frames; 'Y' twice; two more ...
  const std::vector<std::string> k = kinds();
  ASSERT_GE(k.size(), 11u);
  EXPECT_EQ(
      std::vector<std::string>(k.begin(), k.begin() + 11),
      (std::vector<std::string>{"C", "Y", "D3", "D0", "D0", "D0", "D0", "Y", "Y", "D0", "D0"}));
  EXPECT_EQ(k.back(), "d");
  EXPECT_TRUE(os.has_file(at("A.19930613.ul")));
  // The work copy went with its directory; nothing of ours is in the outbox.
  EXPECT_EQ(os.files(), (std::vector<std::string>{"C:\\OUT\\A.19930613.ul", "C:\\STATE\\lock",
                                                  "C:\\STATE\\state"}));
}

TEST_F(SessionTest, AFullWindowGoesInOneTransmissionAndACountLeftByAnotherLinkIsNotWaitedFor) {
  put("A.out", 2500);  // ten frames of 254 bytes
  auto outbox = open_outbox();
  // The TNC still counts four frames of a lost link, for good.
  link.outstanding = {4, 4, 4, 4, 4, 4};
  const SessionResult result = run(*outbox);
  EXPECT_EQ(result.uploaded.size(), 1u);
  const std::vector<std::string> k = kinds();
  // UPLOAD_CMD, then seven DATA frames before the first question.
  ASSERT_GE(k.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(k.begin() + 2, k.begin() + 11),
            (std::vector<std::string>{"D3", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "Y"}));
}

TEST_F(SessionTest, ALostLinkKeepsTheNumberAndTheNextSessionContinues) {
  const std::string file = put("B.out", 2000);
  auto outbox = open_outbox();
  link.drop_at_frame = 4;  // UPLOAD_CMD and two DATA frames arrive
  const SessionResult first = run(*outbox);
  EXPECT_TRUE(first.link_lost);
  EXPECT_FALSE(first.clean);
  ASSERT_NE(outbox->record("B.out", kSat), nullptr);
  EXPECT_EQ(outbox->record("B.out", kSat)->file_number, 0x0301u);
  EXPECT_EQ(outbox->record("B.out", kSat)->step, UploadStep::data);
  link.drop_at_frame = 0;
  const SessionResult second = run(*outbox);
  EXPECT_EQ(second.uploaded.size(), 1u);
  EXPECT_EQ(link.server.upload_cmds.back(),
            std::make_pair(std::uint32_t{0x0301}, std::uint32_t{2179}));
  EXPECT_EQ(link.server.files.at(0x0301), test::with_file_number(file, 0x0301));
  EXPECT_EQ(outbox->record("B.out", kSat), nullptr);
}

TEST_F(SessionTest, ANumberIsOnlyContinuedWithTheServerThatGaveIt) {
  const std::string file = put("B.out", 2000);
  auto outbox = open_outbox();
  link.drop_at_frame = 4;
  run(*outbox);
  ASSERT_NE(outbox->record("B.out", kSat), nullptr);
  // The next pass is over another satellite.
  link.drop_at_frame = 0;
  config.satellite = "Q9OTH-1";
  run(*outbox);
  EXPECT_EQ(link.server.upload_cmds.back(), std::make_pair(std::uint32_t{0}, std::uint32_t{2179}));
  EXPECT_EQ(link.server.files.at(0x0302), test::with_file_number(file, 0x0302));
}

TEST_F(SessionTest, NoLoginAfterTwoConnectsGivesUpAndKeepsTheFile) {
  put("C.out", 100);
  auto outbox = open_outbox();
  link.no_login = true;
  const SessionResult result = run(*outbox);
  EXPECT_FALSE(result.logged_in);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"C", "d", "C", "d"}));
  EXPECT_TRUE(os.has_file(at("C.out")));
}

TEST_F(SessionTest, ATncThatClosesEndsTheSession) {
  put("D.out", 100);
  auto outbox = open_outbox();
  link.no_login = true;
  link.closed = true;
  const SessionResult result = run(*outbox);
  EXPECT_TRUE(result.tnc_lost);
  EXPECT_EQ(lines.back(), "TNC connection lost: closed");
}

TEST_F(SessionTest, AGoForANewFileAtAnOffsetIsAProtocolError) {
  const std::string file = put("E.out", 300);
  auto outbox = open_outbox();
  link.server.go_at_end_for_new = true;
  const SessionResult result = run(*outbox);
  EXPECT_TRUE(result.uploaded.empty());
  EXPECT_EQ(count("D0"), 0);
  EXPECT_TRUE(logged("UL_GO_RESP for a new file at offset 479: a new file starts at 0"))
      << lines.back();
  EXPECT_EQ(os.file(at("E.out")), file);
  EXPECT_EQ(outbox->record("E.out", kSat), nullptr);
}

TEST_F(SessionTest, AFileChangedSinceTheScanIsLeftAndTheRestGoInTheSameConnection) {
  put("F1.out", 300, 'a');
  os.set_modified(at("F1.out"), 739990000);
  const std::string second = put("F2.out", 300, 'b');
  auto outbox = open_outbox();
  std::vector<UploadJob> jobs = outbox->scan();
  ASSERT_EQ(jobs.size(), 2u);
  put("F1.out", 400, 'c');  // rewritten after the scan
  Tnc tnc(link);
  Session session(os, tnc, config, log);
  const SessionResult result = session.run(jobs);
  EXPECT_EQ(result.uploaded.size(), 1u);
  EXPECT_EQ(link.server.upload_cmds.size(), 1u);  // no number used for F1.out
  EXPECT_EQ(link.server.files.at(0x0301), test::with_file_number(second, 0x0301));
  EXPECT_TRUE(logged("F1.out changed since it was looked at: left for the next pass"));
  EXPECT_TRUE(os.has_file(at("F1.out")));
}

TEST_F(SessionTest, RefusalsOfTheLinkKeepTheFileAndTheThirdSaysWhatToCheck) {
  const std::string file = put("G.out", 2000);
  auto outbox = open_outbox();
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"a DATA packet cut by the TNC", [this] { link.cut_at_frame = 3; }},
      {"the server's uplink closed", [this] { link.server.uplink_closed = true; }},
      {"a cut packet again",
       [this] {
         link.server.uplink_closed = false;
         link.cut_at_frame = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link.data_frames = 0;
    c.arrange();
    run(*outbox);
    link.cut_at_frame = 0;
    EXPECT_EQ(os.file(at("G.out")), file);
  }
  EXPECT_TRUE(logged("a fault of the link, not of the file"));
  EXPECT_TRUE(logged("3 such refusals: check that --paclen (256) is at most the TNC's PACLEN"));
  // Sound again, it goes.
  lines.clear();
  link.data_frames = 0;
  EXPECT_EQ(run(*outbox).uploaded.size(), 1u);
}

TEST_F(SessionTest, AFileRefusedForItsBodyIsSetAside) {
  put("H.out", 300);
  auto outbox = open_outbox();
  link.server.data_end_naks = {16};
  run(*outbox);
  EXPECT_TRUE(os.has_file(at("H.19930613.err")));
}

TEST_F(SessionTest, AnEvictedRecordStartsAgainBeforeDataEndAndIsHeldAfterIt) {
  const std::string file = put("I.out", 2000);
  auto outbox = open_outbox();
  link.server.table_size = 10;  // pi_pacsat's
  link.drop_at_frame = 4;       // cut in the middle
  run(*outbox);
  // Ten uploads of another station evict it from the server's table.
  link.server.next_number = 0x0400;
  for (int i = 0; i < 10; ++i) {
    link.server.connected("Q1OTH");
    bool disconnect = false;
    link.server.frame(upload_cmd(0, 100), disconnect);
    link.server.link_down();
  }
  ASSERT_EQ(link.server.uploads.count(0x0301), 0u);
  link.server.next_number = 0x0302;
  link.drop_at_frame = 0;
  link.data_frames = 0;
  EXPECT_EQ(run(*outbox).uploaded.size(), 1u);
  EXPECT_TRUE(logged("DATA_END was never sent"));
  EXPECT_EQ(link.server.files.at(0x0302), test::with_file_number(file, 0x0302));

  // DATA_END went, its answer was lost: held, not sent again blindly.
  const std::string other = put("J.out", 300);
  link.lose_answers_at_frame = 4;  // DATA_END stored, its UL_ACK_RESP lost
  run(*outbox);
  link.lose_answers_at_frame = 0;
  ASSERT_NE(outbox->record("J.out", kSat), nullptr);
  EXPECT_EQ(outbox->record("J.out", kSat)->step, UploadStep::data_end);
  ASSERT_EQ(link.server.files.count(0x0303), 1u);  // stored, but we cannot know
  run(*outbox);
  EXPECT_EQ(outbox->record("J.out", kSat)->step, UploadStep::unsure);
  lines.clear();
  run(*outbox);
  EXPECT_TRUE(logged("J.out held: file 771 of Q9SAT-12 may be stored already")) << lines.front();
  EXPECT_EQ(os.file(at("J.out")), other);
}

TEST_F(SessionTest, NoRoomIsRememberedForThatServerUntilTheFileChanges) {
  put("K.out", 2000);
  auto outbox = open_outbox();
  link.server.max_file_size = 1000;
  run(*outbox);
  ASSERT_NE(outbox->record("K.out", kSat), nullptr);
  EXPECT_EQ(outbox->record("K.out", kSat)->step, UploadStep::no_room);
  // Read back after a restart, it still holds.
  outbox.reset();
  outbox = open_outbox();
  const std::vector<UploadJob> jobs = outbox->scan();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(outbox->held_reason(jobs[0], kSat).find("refused its 2179 bytes for want of room"),
            std::string::npos);
  EXPECT_EQ(outbox->held_reason(jobs[0], "Q9OTH-1"), "");
  put("K.out", 500);  // made again, smaller
  EXPECT_EQ(outbox->held_reason(outbox->scan()[0], kSat), "");
}

TEST_F(SessionTest, TheOutboxJudgesEachFileBeforeItIsSent) {
  std::string long_keywords;
  for (int i = 0; i < 5; ++i) long_keywords += test::hex_bytes("23 00 C8") + std::string(200, 'k');
  // Expire times: the worked example's is 740172800.
  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t clock;
    const char* logged;  // in the log; an .err for "not sent"
  } cases[] = {
      {"a file number item twice",
       test::upload_file_with_items("body", test::hex_bytes("01 00 04 00 00 00 00")), 740000000,
       "not sent: item structure: the 0x01 file number item at offset 176 stands twice"},
      {"a header over 1024 bytes", test::upload_file_with_items("body", long_keywords), 740000000,
       "not sent: "},
      {"expired while it waited", test::upload_file_bytes("body"), 740172800,
       "not sent: expired at 1993-06-15 19:33:20 UTC"},
      {"expiring within the hour", test::upload_file_bytes("body"), 740172000,
       "expires at 1993-06-15 19:33:20 UTC, within the hour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    os.clock = c.clock;
    os.add_file(at("L.out"), c.bytes);
    os.set_modified(at("L.out"), 739000000);
    auto outbox = open_outbox();
    const std::vector<UploadJob> jobs = outbox->scan();
    EXPECT_TRUE(logged(c.logged)) << (lines.empty() ? "" : lines.back());
    const bool sent = std::string(c.logged).find("not sent") == std::string::npos;
    EXPECT_EQ(jobs.size(), sent ? 1u : 0u);
    if (!sent) {
      EXPECT_FALSE(os.has_file(at("L.out")));
    }
    for (const std::string& name : os.files()) {
      if (name.starts_with("C:\\OUT\\")) os.remove_file(name);
    }
  }
}

TEST_F(SessionTest, AFileStillBeingWrittenIsLeftNotSetAside) {
  // Half a file, just written: not judged until it has settled.
  const std::string whole = test::upload_file_bytes(std::string(2000, 'x'));
  os.add_file(at("M.out"), whole.substr(0, 1000));
  os.on_sleep = [&whole, this](FakePlatform& fake) {
    fake.add_file(at("M.out"), whole.substr(0, 1500));  // the writer goes on
  };
  auto outbox = open_outbox();
  EXPECT_TRUE(outbox->scan().empty());
  EXPECT_TRUE(logged("M.out is still being written, left for a later pass"));
  EXPECT_TRUE(os.has_file(at("M.out")));
  EXPECT_EQ(os.sleeps.back(), 2000);
  // Whole and quiet: it goes.
  os.on_sleep = nullptr;
  os.add_file(at("M.out"), whole);
  EXPECT_EQ(outbox->scan().size(), 1u);
}

// Where a crash or a refused rename falls between the server's answer and
// the outbox's mark: the file is marked at the next pass, never sent again.
TEST_F(SessionTest, AcknowledgedIsRecordedBeforeTheMark) {
  struct Case {
    const char* what;
    std::string old_state;  // an earlier version's, in the outbox
  } cases[] = {{"the mark refused (a sticky shared outbox)", ""},
               {"the same, with a state taken over", "tovrank-upload state 1\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fresh;
    fresh.clock = 740000000;
    fresh.add_dir(kDir);
    fresh.add_dir(kState);
    const std::string bytes = test::upload_file_bytes("body");
    fresh.add_file(at("N.out"), bytes);
    if (!c.old_state.empty()) fresh.add_file(at(".tovrank-upload.state"), c.old_state);
    {
      Outbox outbox(fresh, kDir, box, log);
      std::string error;
      ASSERT_EQ(outbox.open(error), 0);
      const std::vector<UploadJob> jobs = outbox.scan();
      ASSERT_EQ(jobs.size(), 1u);
      // Refused, or never made: the process dies after the record is saved.
      fresh.no_rename.insert(fresh.key(at("N.out")));
      Tnc tnc(link);
      Session session(fresh, tnc, config, log);
      link.server = test::StandInServer{};
      link.data_frames = 0;
      const SessionResult result = session.run(jobs);
      EXPECT_EQ(result.uploaded.size(), 1u);
      EXPECT_TRUE(outbox.mark_pending());
    }
    EXPECT_NE(fresh.file(std::string(kState) + "\\state").find(" acked 769 "), std::string::npos)
        << fresh.file(std::string(kState) + "\\state");
    fresh.no_rename.clear();
    Outbox again(fresh, kDir, box, log);
    std::string error;
    ASSERT_EQ(again.open(error), 0);
    EXPECT_TRUE(again.scan().empty());
    EXPECT_TRUE(fresh.has_file(at("N.19930613.ul")));
    EXPECT_EQ(link.server.upload_cmds.size(), 1u);  // sent once
    EXPECT_FALSE(fresh.has_file(at(".tovrank-upload.state")));
    EXPECT_EQ(fresh.file(std::string(kState) + "\\state"), "tovrank-upload state 2\n");
  }
}

TEST_F(SessionTest, TheStateFileSurvivesAsWritten) {
  UploadRecord record;
  record.name = "E F.out";  // a blank in the name is kept
  record.server = "Q9SAT-12";
  record.identity = {1, 2, 3, 4};
  record.step = UploadStep::data_end;
  record.file_number = 0x0301;
  record.length = 3;
  record.confirmed = 2;
  record.link_faults = 1;
  record.since = 740000000;
  const std::string text = encode_records({record});
  EXPECT_EQ(text,
            "tovrank-upload state 2\nQ9SAT-12 data_end 769 3 2 1 740000000 1 2 3 4 E F.out\n");
  std::vector<UploadRecord> back;
  EXPECT_EQ(decode_records(text, "X", back), StateRead::sound);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], record);
  // The earlier format: its records are the given server's.
  EXPECT_EQ(decode_records("tovrank-upload state 1\n769 3 2 1 1 2 3 4 E F.out\n", "Q9SAT-12", back),
            StateRead::sound);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].step, UploadStep::unsure);
  EXPECT_EQ(back[0].server, "Q9SAT-12");
}

TEST_F(SessionTest, ADamagedStateIsSetAsideAndWhatItNamedIsHeld) {
  const std::string file = put("O.out", 300);
  const std::string sound_line = "Q9SAT-12 data 769 479 0 0 740000000 1 " + std::to_string([this] {
                                   FileIdentity id;
                                   os.file_identity(at("O.out"), id);
                                   return id.inode;
                                 }()) +
                                 " 479 " + std::to_string([this] {
                                   FileIdentity id;
                                   os.file_identity(at("O.out"), id);
                                   return id.modified_ns;
                                 }()) +
                                 " O.out\n";
  const struct {
    const char* what;
    std::string text;
    bool held;
  } cases[] = {
      {"empty", "", false},
      {"binary", std::string("\x00\xFF\x13garbage", 10), false},
      {"a record and garbage", "tovrank-upload state 2\n" + sound_line + "#$%\n", true},
      {"cut in a line", "tovrank-upload state 2\n" + sound_line.substr(0, 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    os.add_file(std::string(kState) + "\\state", c.text);
    auto outbox = open_outbox();
    EXPECT_TRUE(logged("damaged state set aside as C:\\STATE/state.damaged-19930613T193320Z"))
        << (lines.empty() ? "" : lines.front());
    EXPECT_EQ(os.file(std::string(kState) + "\\state.damaged-19930613T193320Z"), c.text);
    const std::vector<UploadJob> jobs = outbox->scan();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(outbox->held_reason(jobs[0], kSat).empty(), !c.held);
    os.remove_file(std::string(kState) + "\\state.damaged-19930613T193320Z");
  }
  EXPECT_EQ(os.file(at("O.out")), file);
}

}  // namespace
}  // namespace tovrank::uplink
