// Hand-off to uploaders that take only lower-case ".out" files, end to end:
// TOVRANK_OUT_EXT names the output so, and no other file of a run is ever
// one such an uploader would take.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

// An uploader's outbox filter: names ending in ".out", case as written.
bool uploader_takes(const std::string& name) { return name.ends_with(".out"); }

TEST(Handoff, LowerCaseOutputForUploadersThatTakeOnlyThat) {
  for (const char* limit : {"32767", "2000"}) {
    SCOPED_TRACE(limit);
    StationConfig config;
    config.size_limit = limit;
    const Station station(config);
    const std::string message = export_message(3'000'000);
    write_file(station.in("Q9ABC.IN"), message);

    // What an outbox watcher sees of OUT while the run goes on.
    std::set<std::string> taken;
    GroupRun run(station.request({"Q9ABC.IN", "/k"}, {{"TOVRANK_OUT_EXT", "out"}}));
    while (!run.ended()) {
      for (const std::string& name : list_dir(station.out(""))) {
        if (uploader_takes(name)) taken.insert(name);
      }
    }
    EXPECT_EQ(run.wait(), 0);
    for (const std::string& name : list_dir(station.out(""))) {
      if (uploader_takes(name)) taken.insert(name);
    }
    EXPECT_EQ(taken, std::set<std::string>{"FF1301T1.out"});
    EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{"FF1301T1.out"});
    EXPECT_EQ(message_in_output(station.out("FF1301T1.out"), station.path("body")) == message,
              true);
  }
}

TEST(Handoff, ReportNamesTheOutputAsMade) {
  const struct {
    const char* ext;
    const char* output;
  } cases[] = {{"out", "FF1301T1.out"}, {"OUT", "FF1301T1.OUT"}, {"", "FF1301T1.OUT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const Station station;
    write_file(station.in("Q9ABC.IN"), export_message(300));
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"}, {{"TOVRANK_OUT_EXT", c.ext}});
    EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle +
                              "\nOutput file: C:\\OUT\\" + c.output + kRemoved);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{c.output});
  }
}

// Any other value is refused before the date lines, with nothing written.
TEST(Handoff, OtherExtensionsAreRefused) {
  for (const char* ext : {"Out", "txt", "out ", ".out", "OUT.tmp"}) {
    SCOPED_TRACE(ext);
    const Station station;
    write_file(station.in("Q9ABC.IN"), export_message(300));
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"}, {{"TOVRANK_OUT_EXT", ext}});
    EXPECT_EQ(result.out,
              kBanner + "\nTOVRANK_OUT_EXT: " + std::string(ext) + " is neither OUT nor out\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(exists(station.path("tovrank.dat")));
    EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
    EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{"Q9ABC.IN"});
  }
}

}  // namespace
}  // namespace tovrank::test
