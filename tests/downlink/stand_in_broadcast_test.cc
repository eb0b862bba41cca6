// The stand-in broadcaster keeps the servers' PB rules, so that the
// client's tests stand on them: one entry per callsign, ten at most, ten
// minutes at most, the answers and error numbers, and frames cut as the
// servers cut them.
#include <gtest/gtest.h>

#include "downlink/directory.h"
#include "downlink/frames.h"
#include "downlink/header.h"
#include "support/pacsat_files.h"
#include "support/stand_in_broadcaster.h"

namespace tovrank::downlink {
namespace {

using test::AirFrame;
using test::StandInBroadcast;

AirFrame dir_request(const std::string& from) {
  return {from, "Q9SAT-11", kPidDirectory, encode_dir_request({{0, kEndOfTime}})};
}

TEST(StandInBroadcast, KeepsThePbRules) {
  StandInBroadcast sat;
  sat.add_file(test::pacsat_file_with_header(1, 100));
  EXPECT_EQ(sat.status().info, "PB Empty.");
  EXPECT_EQ(sat.request(dir_request("Q1AA"), 0)[0].info, "OK Q1AA\r");
  EXPECT_EQ(sat.request(dir_request("Q1AA"), 0)[0].info, "NO -1 Q1AA\r");
  EXPECT_EQ(sat.status().info, "PB Q1AA/D ");
  for (int i = 1; i < 10; ++i) sat.request(dir_request("Q1AA-" + std::to_string(i)), 0);
  EXPECT_EQ(sat.status().to, "PBFULL");
  EXPECT_EQ(sat.request(dir_request("Q2BB"), 0)[0].info, "NO -1 Q2BB\r");
  EXPECT_EQ(sat.request({"Q2BB", "Q9SAT-11", kPidFile, encode_file_request(7, {})}, 0)[0].info,
            "NO -2 Q2BB\r");
  EXPECT_EQ(sat.request({"Q2BB", "Q9SAT-11", kPidDirectory, "\x10\xF4"}, 0)[0].info,
            "NO -5 Q2BB\r");
  EXPECT_TRUE(sat.request({"Q2BB", "Q9SAT-12", kPidDirectory, "x"}, 0).empty());
  // Ten minutes on the PB at most.
  for (int i = 0; i < 20; ++i) sat.next(601);
  EXPECT_EQ(sat.status().info, "PB Empty.");
  sat.shut = true;
  EXPECT_EQ(sat.status().to, "PBSHUT");
}

TEST(StandInBroadcast, CutsDirectoryFramesAsTheServersDo) {
  StandInBroadcast sat;
  const std::string first = sat.add_file(test::pacsat_file_with_header(1, 300));
  const std::string second = sat.add_file(test::pacsat_file_with_header(2, 182));
  const std::string third = sat.add_file(test::pacsat_file_with_header(3, 100));
  sat.request(dir_request("Q1AA"), 0);
  std::vector<DirFrame> frames;
  while (std::optional<AirFrame> frame = sat.next(0)) {
    DirFrame dir;
    ASSERT_EQ(decode_dir_frame(frame->info, dir), FrameFault::none);
    frames.push_back(dir);
  }
  ASSERT_EQ(frames.size(), 4u);
  HeaderSummary h1, h2, h3;
  read_header(first, h1);
  read_header(second, h2);
  read_header(third, h3);
  // The first file: t_old 0, two frames, neither with E.
  EXPECT_EQ(frames[0].t_old, 0u);
  EXPECT_EQ(frames[0].flags, 0);
  EXPECT_EQ(frames[1].offset, 182u);
  EXPECT_EQ(frames[1].flags, 0);
  EXPECT_EQ(frames[0].data + frames[1].data, first.substr(0, 300));
  // Exactly 182 bytes: no E either; t_old..t_new between its neighbours.
  EXPECT_EQ(frames[2].flags, 0);
  EXPECT_EQ(frames[2].t_old, h1.upload_time + 1);
  EXPECT_EQ(frames[2].t_new, h3.upload_time - 1);
  // The newest: E, and t_new its own upload time; no N bit.
  EXPECT_EQ(frames[3].flags, kFlagLast);
  EXPECT_EQ(frames[3].t_new, h3.upload_time);
  EXPECT_EQ(h2.upload_time, h1.upload_time + 1);
  EXPECT_EQ(read_header(first, h1), HeaderState::whole);  // its checksum made again
}

TEST(StandInBroadcast, SendsOnlyTheHolesAskedFor) {
  StandInBroadcast sat;
  const std::string file =
      sat.add_file(test::pacsat_file_with_header(5, 100, std::string(1000, 'z')));
  sat.request({"Q1AA", "Q9SAT-11", kPidFile, encode_file_request(5, {{200, 10}, {900, 500}})}, 0);
  std::vector<FileFrame> frames;
  while (std::optional<AirFrame> frame = sat.next(0)) {
    FileFrame got;
    ASSERT_EQ(decode_file_frame(frame->info, got), FrameFault::none);
    frames.push_back(got);
  }
  // 191 bytes a frame, the hole's end and the file's end kept.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].offset, 200u);
  EXPECT_EQ(frames[0].data, file.substr(200, 10));
  EXPECT_EQ(frames[1].offset, 900u);
  EXPECT_EQ(frames[1].data, file.substr(900, 191));
  EXPECT_EQ(frames[1].flags, 0);
  EXPECT_EQ(frames[2].offset, 1091u);
  EXPECT_EQ(frames[2].data, file.substr(1091));
  EXPECT_EQ(frames[2].flags, kFlagLast);
}

}  // namespace
}  // namespace tovrank::downlink
