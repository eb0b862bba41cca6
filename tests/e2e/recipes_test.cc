// The station recipes of README, end to end: LinFBB's export directory into
// a Falcon outbox, LinBPQ's one-file export, and the DOS layout with drive C
// mapped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

// Falcon's outbox filter: names ending in lower-case ".out".
std::vector<std::string> falcon_takes(const std::string& dir) {
  // The comparison is case-sensitive, so a "FF1301T1.OUT" in the outbox would be left out of this
  // list.
  return files_ending_in(dir, ".out");
}

TEST(Recipes, LinFbbIntoAFalconOutbox) {
  // Empty makes no IN, OUT or tovrank.cfg, so the test lays out the whole tree itself.
  Station station(Station::Empty{});
  const std::string fbb = station.path("var/ax25/fbb/mail/export");
  const std::string outbox = station.path("home/pi/.local/share/falcon/data/FalconSat-3");
  fs::create_directories(fbb);
  fs::create_directories(outbox);
  fs::create_directories(station.path("home/pi/gateway"));
  StationConfig config;
  // With drive F mapped to var/ax25/fbb, this upper-case path has to find the lower-case
  // mail/export below it.
  config.in_dir = "F:\\MAIL\\EXPORT";
  config.out_dir = "S:\\FalconSat-3";
  station.configure(config, "home/pi/gateway/tovrank.cfg");
  const std::string message = export_message(3000);
  write_file(fbb + "/q9abc.in", message);
  write_file(fbb + "/f6xyz.in", export_message(300, 2));
  write_file(fbb + "/f6xyz.lck", "");  // LinFBB still writes this one
  // The runs' clock is frozen at kClock, in 1993, so the lock is dated ten seconds before that.
  // Left with its real creation time it would lie years in the run's future.
  const timespec fresh[2] = {{kClock - 10, 0}, {kClock - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (fbb + "/f6xyz.lck").c_str(), fresh, 0), 0);

  station.start_in("", "home/pi/gateway");
  // Drives F and S reach directories outside the start directory, and the "out" extension gives
  // the upload the lower-case ending that falcon_takes looks for.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TOVRANK_DRIVE_F", station.path("var/ax25/fbb")},
      {"TOVRANK_DRIVE_S", station.path("home/pi/.local/share/falcon/data")},
      {"TOVRANK_OUT_EXT", "out"},
      {"NO_FAKE_STAT", "1"}};
  std::vector<int> codes;
  // The names are collected once before the first run, so the removal of q9abc.in by its own run
  // does not disturb the loop.
  for (const std::string& name : files_ending_in(fbb, ".in")) {
    codes.push_back(station.run({name, "/k"}, env).exit_code);
  }
  EXPECT_EQ(codes, (std::vector<int>{1, 0}));  // f6xyz.in locked, q9abc.in converted
  // The locked f6xyz.in came first and took no number: q9abc.in still gets 01 of day 13.
  EXPECT_EQ(falcon_takes(outbox), std::vector<std::string>{"FF1301T1.out"});
  // The full listing also shows that no staged or temporary file stays behind in the outbox.
  EXPECT_EQ(list_dir(outbox), std::vector<std::string>{"FF1301T1.out"});
  EXPECT_EQ(message_in_output(outbox + "/FF1301T1.out", station.path("body")) == message, true);
  EXPECT_EQ(list_dir(fbb), (std::vector<std::string>{"f6xyz.in", "f6xyz.lck"}));
}

TEST(Recipes, LinBpqFileExportIsOneUpload) {
  StationConfig config;
  // Three messages of 400 bytes make 1200, far below this limit, so the console expected below has
  // no pkzip line.
  config.size_limit = "32767";
  const Station station(config);
  std::string file;
  // Each seed gives its message another $BUL number, which lets the listing check tell the three
  // apart and see their order.
  for (unsigned seed = 1; seed <= 3; ++seed) file += export_message(400, seed);
  write_file(station.in("GATEWAY.IN"), file);
  const ProcessResult result = station.run({"GATEWAY.IN", "/k"});
  EXPECT_EQ(result.out, console_head("C:\\IN\\GATEWAY.IN") + export_listing(1) + export_listing(2) +
                            export_listing(3) + kTitle +
                            "\nOutput file: C:\\OUT\\FF1301T1.OUT\nRemoved C:\\IN\\GATEWAY.IN\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string output = read_file(station.out("FF1301T1.OUT"));
  const std::vector<HeaderItem> items = read_items(output, nullptr);
  EXPECT_EQ(item_value(items, 0x08), std::string(1, '\2'));  // several messages
  EXPECT_EQ(item_value(items, 0x14), "GATEWAY");
  // The body has to be the whole export, all three messages in order, not just the first.
  EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")) == file, true);
}

TEST(Recipes, DosLayoutWithDriveCMapped) {
  Station station(Station::Empty{});
  // The input directories are upper case and the output ones lower case, while the configuration
  // spells both in upper case; each must be found.
  fs::create_directories(station.path("dos/ZRV/SYSTEM/FWD"));
  fs::create_directories(station.path("dos/satellit/uo5"));
  fs::create_directories(station.path("dos/TOVRANK"));
  // The help's own example, as an operator copies it.
  StationConfig config = padded_config();
  config.state_prefix = "ff";
  config.in_dir = "c:\\ZRV\\SYSTEM\\FWD";
  config.out_dir = "c:\\SATELLIT\\UO5";
  station.configure(config, "dos/TOVRANK/tovrank.cfg");
  const std::string message = export_message(300);
  write_file(station.path("dos/ZRV/SYSTEM/FWD/Q9ABC.IN"), message);
  station.start_in("dos", "dos/TOVRANK");
  const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
  // The input lines repeat the drive letter as configured, "c:", while the output line shows "C:".
  // The lower-case prefix stays in both the title and the file name.
  EXPECT_EQ(result.out, console_head("c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN") + export_listing() +
                            "\nMessage title: ff1301T1.IN"
                            "\nOutput file: C:\\SATELLIT\\UO5\\ff1301T1.OUT"
                            "\nRemoved c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(list_dir(station.path("dos/satellit/uo5")), std::vector<std::string>{"ff1301T1.OUT"});
  EXPECT_EQ(list_dir(station.path("dos/ZRV/SYSTEM/FWD")), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrank::test
