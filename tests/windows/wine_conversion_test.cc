// tovrank.exe of the Windows build under Wine beside the Linux tovrank:
// the same stations, the same frozen clock, and then the same exit code,
// the same console up to CR LF line ends (Windows standard output is in
// text mode, as the MS-DOS program's was) and, file by file, the same
// bytes in every file the two runs leave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/station.h"
#include "windows/wine.h"

namespace tovrank::test {
namespace {

// Every file under `root`, by its path below it.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), root).string()] =
        read_file(entry.path().string());
  }
  return files;
}

// The times of a packed body's archive entries come from the staged copy's
// modification time, which the file system sets from the real clock: two
// runs a moment apart may differ there, and so in both checksums. Those
// bytes are blanked; everything else must match.
std::string without_archive_times(std::string file) {
  std::size_t header_length = 0;
  const std::vector<HeaderItem> items = read_items(file, &header_length);
  if (items.empty()) return file;
  bool packed = false;
  for (const HeaderItem& item : items) {
    if (item.id == 0x19 && item.value == std::string(1, '\2')) packed = true;
  }
  if (!packed) return file;
  for (const HeaderItem& item : items) {
    if (item.id == 0x09 || item.id == 0x0A) file.replace(item.offset + 3, 2, 2, '\0');
  }
  for (std::size_t at = file.find("PK", header_length); at != std::string::npos;
       at = file.find("PK", at + 2)) {
    const std::string_view signature = std::string_view(file).substr(at, 4);
    if (signature == "PK\3\4" && at + 14 <= file.size()) file.replace(at + 10, 4, 4, '\0');
    if (signature == "PK\1\2" && at + 16 <= file.size()) file.replace(at + 12, 4, 4, '\0');
  }
  return file;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  // Files of the station, by path below its root.
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::string, std::string>> env;
  std::string zone = kZone;
  // Uploads of earlier runs, by path below the root: made this many
  // seconds before the clock.
  std::vector<std::pair<std::string, std::int64_t>> earlier_uploads = {};
};

Case make_case(const char* name, std::vector<std::string> args,
               std::map<std::string, std::string> files,
               std::vector<std::pair<std::string, std::string>> env = {}, std::string zone = kZone,
               std::vector<std::pair<std::string, std::int64_t>> earlier_uploads = {}) {
  return Case{name,           std::move(args), std::move(files),
              std::move(env), std::move(zone), std::move(earlier_uploads)};
}

// gtest shows a case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::map<std::string, std::string> station_files(const StationConfig& config,
                                                 std::map<std::string, std::string> more) {
  more.emplace("tovrank.cfg", config.text());
  return more;
}

StationConfig with(const std::function<void(StationConfig&)>& change) {
  StationConfig config = padded_config();
  change(config);
  return config;
}

const std::string kMessage = export_message(1200, 3);
const std::string kLargeMessage = export_message(30000, 4);

std::vector<Case> cases() {
  const StationConfig plain = padded_config();
  return {
      make_case("stored", {"Q9ABC.IN"}, station_files(plain, {{"IN/Q9ABC.IN", kMessage}})),
      make_case("stored and removed with /k", {"q9abc.in", "/k"},
                station_files(plain, {{"IN/Q9ABC.IN", kMessage}})),
      make_case("packed by pkzip", {"Q9ABC.IN", "/K"},
                station_files(plain, {{"IN/Q9ABC.IN", kLargeMessage}})),
      make_case("second of the day", {"Q9ABC.IN"},
                station_files(plain, {{"IN/Q9ABC.IN", kMessage}, {"tovrank.dat", "13 7 \r\n"}})),
      make_case("lower-case export files, lower-case output", {"Q9ABC.IN", "/k"},
                station_files(plain, {{"IN/q9abc.in", kMessage}}), {{"TOVRANK_OUT_EXT", "out"}}),
      make_case("relative directories", {"Q9ABC.IN"},
                station_files(with([](StationConfig& c) {
                                c.in_dir = "IN";
                                c.out_dir = "out";
                              }),
                              {{"IN/Q9ABC.IN", kMessage}})),
      make_case("a file at the output name kept, the next number taken", {"Q9ABC.IN"},
                station_files(plain, {{"IN/Q9ABC.IN", kMessage}, {"OUT/FF1301T1.OUT", "old"}})),
      // A month before, on UTC day 13 too: expired. An hour before: waiting.
      make_case("an older output replaced", {"Q9ABC.IN"},
                station_files(plain, {{"IN/Q9ABC.IN", kMessage}}), {}, kZone,
                {{"OUT/FF1301T1.OUT", 31 * 86400}}),
      make_case("a waiting upload at the output name kept, the next number taken", {"Q9ABC.IN"},
                station_files(plain, {{"IN/Q9ABC.IN", kMessage}}), {}, kZone,
                {{"OUT/FF1301T1.OUT", 3600}}),
      make_case("local zone east of UTC", {"Q9ABC.IN"},
                station_files(plain, {{"IN/Q9ABC.IN", kMessage}}), {}, "CET-1"),
      make_case("message not in the export format", {"Q9ABC.IN", "/k"},
                station_files(plain, {{"IN/Q9ABC.IN", "no header line\r\n"}})),
      make_case("message missing", {"Q9ABC.IN"}, station_files(plain, {})),
      make_case("message locked by the BBS", {"Q9ABC.IN", "/k"},
                station_files(plain, {{"IN/Q9ABC.IN", kMessage}, {"IN/Q9ABC.LCK", ""}})),
      make_case("no configuration", {"Q9ABC.IN"}, {{"IN/Q9ABC.IN", kMessage}}),
      make_case("callsign too long", {"Q9ABC.IN"},
                station_files(with([](StationConfig& c) { c.callsign = "Q0XYZABC-1"; }),
                              {{"IN/Q9ABC.IN", kMessage}})),
      make_case("usage", {}, station_files(plain, {})),
      make_case("help", {"/h"}, station_files(plain, {})),
  };
}

class WineConversion : public WineSuite<::testing::TestWithParam<Case>> {
 protected:
  static void lay_out(const TempDir& dir, const Case& c) {
    std::filesystem::create_directory(dir / "IN");
    std::filesystem::create_directory(dir / "OUT");
    for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
    for (const auto& [name, before] : c.earlier_uploads)
      write_file(dir / name, linux_upload(before));
  }

  static ProcessResult run_linux(const TempDir& dir, const Case& c) {
    ProcessSpec request = linux_run(dir.path(), dir.path(), c.args, c.zone);
    for (const auto& entry : c.env) request.env.push_back(entry);
    return run_process(request);
  }

  static ProcessResult run_windows(const TempDir& dir, const Case& c) {
    ProcessSpec request = windows_run(dir.path(), dir.path(), c.args, "", c.zone);
    for (const auto& entry : c.env) request.env.push_back(entry);
    return run_process(request);
  }
};

TEST_P(WineConversion, SameExitCodeConsoleAndFilesAsTheLinuxBuild) {
  const Case& c = GetParam();
  const TempDir linux_station;
  const TempDir windows_station;
  lay_out(linux_station, c);
  lay_out(windows_station, c);

  const ProcessResult linux_run = run_linux(linux_station, c);
  const ProcessResult windows_run = run_windows(windows_station, c);

  EXPECT_EQ(windows_run.exit_code, linux_run.exit_code) << windows_run.err;
  EXPECT_EQ(windows_run.out, crlf(linux_run.out));
  EXPECT_EQ(windows_run.err, crlf(linux_run.err));
  std::map<std::string, std::string> linux_files = tree(linux_station.path());
  std::map<std::string, std::string> windows_files = tree(windows_station.path());
  for (auto* files : {&linux_files, &windows_files}) {
    for (auto& [name, bytes] : *files) bytes = without_archive_times(bytes);
  }
  EXPECT_EQ(windows_files, linux_files);
  // Not vacuous: a run that converts leaves an output.
  if (linux_run.exit_code == 0) {
    EXPECT_TRUE(std::any_of(linux_files.begin(), linux_files.end(), [](const auto& file) {
      return file.first.ends_with(".OUT") || file.first.ends_with(".out");
    }));
  }
  // pfhinfo.exe shows the Windows build's outputs as pfhinfo shows them.
  for (const auto& [name, bytes] : windows_files) {
    if (!name.ends_with(".OUT") && !name.ends_with(".out")) continue;
    // A file the station held at an output name is not the run's.
    const auto laid_out = c.files.find(name);
    if (laid_out != c.files.end() && laid_out->second == bytes) continue;
    SCOPED_TRACE(name);
    ProcessSpec linux_show;
    linux_show.argv = {bin("pfhinfo"), name};
    linux_show.cwd = linux_station.path();
    ProcessSpec windows_show;
    windows_show.argv = {kWine, windows_bin_dir() + "/pfhinfo.exe", name};
    windows_show.cwd = windows_station.path();
    windows_show.env = {
        {"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"}, {"WINELOADER", kWine}};
    const ProcessResult linux_shown = run_process(linux_show);
    const ProcessResult windows_shown = run_process(windows_show);
    EXPECT_EQ(windows_shown.exit_code, 0) << windows_shown.err;
    // A packed body's entry times and the checksums over them may differ.
    if (c.name != std::string("packed by pkzip")) {
      EXPECT_EQ(windows_shown.out, crlf(linux_shown.out));
    } else {
      EXPECT_NE(windows_shown.out.find(": PASS"), std::string::npos) << windows_shown.out;
    }
  }
}

// Ctrl-C (Wine turns SIGINT into it) while the run waits for an archiver
// that never finishes: the archiver is stopped, and the run ends as SIGINT
// ends the Linux build's, exit code 130, its staged copy and lock file
// removed, the message kept, no output.
TEST(WineSignals, CtrlCWhileTheArchiverRunsStopsItAndEndsTheRunWithItsFilesRemoved) {
  const std::string why = why_no_wine();
  if (!why.empty()) GTEST_SKIP() << why;
  const TempDir station;
  for (const char* dir : {"IN", "OUT", "bin"}) std::filesystem::create_directory(station / dir);
  write_file(station / "tovrank.cfg", padded_config().text());
  write_file(station / "IN/Q9ABC.IN", kLargeMessage);
  // The platform test program, as pkzip.exe, makes "pkzip-started" and waits.
  std::filesystem::copy_file(windows_bin_dir() + "/windows_win32_platform_test.exe",
                             station / "bin/pkzip.exe");

  ProcessSpec convert;
  convert.argv = {kWine, windows_bin_dir() + "/tovrank.exe", "Q9ABC.IN", "/k"};
  convert.cwd = station.path();
  convert.env = {{"WINEPREFIX", wine_prefix()},
                 {"WINEDEBUG", "-all"},
                 {"WINELOADER", kWine},
                 {"WINEPATH", z_drive(station / "bin")},
                 {"TOVRANK_DRIVE_C", z_drive(station.path())}};
  GroupRun run(convert);
  // The archiver runs in the run's work directory (its name has the
  // title of the day: this run's clock runs).
  std::string work;
  for (int tries = 0; tries < 6000 && !run.ended(); ++tries) {
    for (const std::string& name : list_dir(station / "OUT")) {
      if (name.starts_with(".") && name.ends_with(".work")) work = station / ("OUT/" + name);
    }
    if (!work.empty() && exists(work + "/pkzip-started")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(exists(work + "/pkzip-started")) << "the run did not get to the archiver";
  // Made for its owner alone: Wine turns the directory's access list into
  // its mode, and gives the group the owner's reading and searching.
  struct stat made {};
  ASSERT_EQ(::stat(work.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0750u);
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(), 130);

  EXPECT_EQ(list_dir(station / "IN"), std::vector<std::string>{"Q9ABC.IN"});
  EXPECT_EQ(list_dir(station / "OUT"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stations, WineConversion, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tovrank::test
