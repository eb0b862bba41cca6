// One pass of tovrank-batch, end to end: the real tovrank (and pkzip) on
// a station's in_dir, the clock frozen, its log compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_station.h"
#include "e2e/station.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

const std::string kStamp = "1993-06-13T19:33:20Z ";

std::string size_of(const std::string& path) { return std::to_string(fs::file_size(path)); }

// Written in this order, a second apart, so the pass takes them so.
void write_messages(const Station& station,
                    const std::vector<std::pair<std::string, std::string>>& messages) {
  std::int64_t at = kClock - 600;
  for (const auto& [name, text] : messages) {
    write_file(station.in(name), text);
    set_mtime(station.in(name), ++at);
  }
}

TEST(BatchPass, AMixOfMessages) {
  const Station station;
  const std::string packed = export_message(5000, 2);
  write_messages(station, {
                              {"Q9ABC.IN", export_message(500, 1)},
                              {"Q9DEF.IN", packed},
                              {"BAD.IN", "SP A\r\n"},
                              {"Q9GHI.IN", export_message(300, 3)},
                              {"Q9JKL.IN", export_message(400, 4)},
                              {"q9low.in", export_message(600, 5)},
                              {"NOTES.TXT", export_message(100, 6)},
                          });
  write_file(station.in("Q9GHI.LCK"), "");
  set_mtime(station.in("Q9GHI.LCK"), kClock - 60);  // the BBS is at it
  // The third conversion's output name is taken by a directory: that
  // number is held, and the conversion takes the next.
  fs::create_directory(station.out("FF1303T1.OUT"));

  const ProcessResult result = run_process(batch_request(station, {}, true));

  // Nothing failed: a message not valid or locked is left, not failed.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            kStamp + "Q9ABC.IN converted FF1301T1.OUT " + size_of(station.out("FF1301T1.OUT")) +
                " bytes stored\n" + kStamp + "Q9DEF.IN converted FF1302T1.OUT " +
                size_of(station.out("FF1302T1.OUT")) + " bytes packed\n" + kStamp +
                "BAD.IN not-valid kept\n" + kStamp + "Q9GHI.IN locked Q9GHI.LCK left\n" + kStamp +
                "Q9JKL.IN converted FF1304T1.OUT " + size_of(station.out("FF1304T1.OUT")) +
                " bytes stored\n" + kStamp + "q9low.in converted FF1305T1.OUT " +
                size_of(station.out("FF1305T1.OUT")) + " bytes stored\n");
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"),
            (std::vector<std::string>{"BAD.IN", "Q9GHI.IN"}));
  EXPECT_TRUE(exists(station.in("NOTES.TXT")));
  EXPECT_TRUE(exists(station.in("Q9GHI.LCK")));
  EXPECT_EQ(list_dir(station.path("OUT")),
            (std::vector<std::string>{"FF1301T1.OUT", "FF1302T1.OUT", "FF1303T1.OUT",
                                      "FF1304T1.OUT", "FF1305T1.OUT"}));
  EXPECT_EQ(message_in_output(station.out("FF1302T1.OUT"), station.path("body")), packed);
}

TEST(BatchPass, NothingFailedIsExitZeroAndKeepLeavesTheMessages) {
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}, {"BAD.IN", "SP A\r\n"}});
  const ProcessResult result = run_process(batch_request(station, {"--keep"}, true));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kStamp + std::string("Q9ABC.IN converted FF1301T1.OUT ") +
                            size_of(station.out("FF1301T1.OUT")) + " bytes stored\n" + kStamp +
                            "BAD.IN not-valid kept\n");
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"),
            (std::vector<std::string>{"BAD.IN", "Q9ABC.IN"}));
}

// The tovrank and pfhinfo beside tovrank-batch, not those on PATH; the
// server check's warnings on the line. The pfhinfo here is a stand-in
// that says what it was asked.
TEST(BatchPass, ProgramsBesideItAndTheServerCheck) {
  const Station station;
  const TempDir programs;
  for (const char* name : {"tovrank-batch", "tovrank"}) fs::copy_file(bin(name), programs / name);
  write_file(programs / "pfhinfo",
             "#!/bin/sh\n"
             "echo \"$3: 200 bytes\"\n"
             "echo \"  warning: $1 $2 asked\"\n"
             "test -f \"$3\" && echo '  Warning: the file is there'\n");
  fs::permissions(programs / "pfhinfo", fs::perms::owner_all);
  const TempDir decoys;
  write_file(decoys / "tovrank", "#!/bin/sh\nexit 99\n");
  write_file(decoys / "pfhinfo", "#!/bin/sh\nexit 99\n");
  fs::permissions(decoys / "tovrank", fs::perms::owner_all);
  fs::permissions(decoys / "pfhinfo", fs::perms::owner_all);
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});

  ProcessSpec request =
      batch_request(station, {"--server", "pi_pacsat"}, true, programs / "tovrank-batch");
  request.env.emplace_back("PATH", decoys.path() + ":/usr/bin:/bin");
  const ProcessResult result = run_process(request);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kStamp + std::string("Q9ABC.IN converted FF1301T1.OUT ") +
                            size_of(station.out("FF1301T1.OUT")) +
                            " bytes stored warning: --server pi_pacsat asked warning: the file is "
                            "there\n");
}

TEST(BatchPass, UsageErrors) {
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--server", "uo22"}, {"Q9ABC.IN"}, {"--interval", "soon"}}) {
    SCOPED_TRACE(args[0]);
    const ProcessResult result = run_process(batch_request(station, args, true));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("tovrank-batch: ")) << result.err;
  }
  EXPECT_EQ(list_dir(station.path("IN")), std::vector<std::string>{"Q9ABC.IN"});
  const ProcessResult help = run_process(batch_request(station, {"--help"}, true));
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: tovrank-batch [--watch]")) << help.out;
}

TEST(BatchPass, WarnsAboutAValidityThatMakesUploadsUseless) {
  StationConfig config;
  config.validity_days = "0";
  const Station station(config);
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err,
            "tovrank-batch: warning: validity_days is 0 in tovrank.cfg: every upload has expired "
            "when it is made\n");
  EXPECT_EQ(count_lines(result.out, "1993-06-13T19:33:20Z Q9ABC.IN converted .*"), 1);
}

TEST(BatchPass, RefusedConfigurationAsTovrankRefusesIt) {
  const Station station(Station::Empty{});
  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, kNoConfig);
  EXPECT_FALSE(exists(station.path("tovrank-batch.lock")));
}

}  // namespace
}  // namespace tovrank::test
