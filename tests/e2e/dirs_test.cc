// Where the run works, end to end: out_dir on drive C, on drive D, as a
// POSIX path and in lower case; an out_dir that cannot be entered; a
// relative in_dir that names the same message file at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

// Noon UTC on 2 June 1993; with "2 2 " in tovrank.dat the title is FF0203T1.IN.
constexpr std::int64_t kJune2 = 739022400;
constexpr const char* kMessage = "SP Q9ABC < F6XYZ\r\nHello from C:\\IN\r\n/EX\r\n";
constexpr const char* kStationMessage = "SP Q9ABC < F6XYZ\r\nHello from STATION\\IN\r\n/EX\r\n";
// Where a relative "IN" would lead from inside C:\OUT.
constexpr const char* kDecoy = "SP Q9ABC < F6XYZ\r\nnot this one\r\n/EX\r\n";

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Drives C and D are root/C and root/D; the run starts in C:\STATION, where
// tovrank.cfg and tovrank.dat lie.
class TwoDrives : public Station {
 public:
  TwoDrives() : Station(Station::Empty{}, {kJune2, "UTC0"}) {
    start_in("C", "C/STATION");
    for (const char* dir : {"C/STATION/IN", "C/IN", "C/OUT/IN", "C/sat/uo5", "D/OUT"}) {
      std::filesystem::create_directories(path(dir));
    }
    write_file(path("C/STATION/tovrank.dat"), "2 2 ");
    write_file(path("C/STATION/IN/Q9ABC.IN"), kStationMessage);
    write_file(path("C/IN/Q9ABC.IN"), kMessage);
    write_file(path("C/OUT/IN/Q9ABC.IN"), kDecoy);
  }

  void configure_dirs(const std::string& in_dir, const std::string& out_dir) const {
    StationConfig config = plain_config();
    config.in_dir = in_dir;
    config.out_dir = out_dir;
    configure(config, "C/STATION/tovrank.cfg");
  }

  // drive_d: TOVRANK_DRIVE_D names root/D; else the variable is not set.
  ProcessResult run_on_drives(const std::vector<std::string>& args, bool drive_d = true) const {
    ProcessSpec command = request(args);
    if (drive_d) {
      command.env.emplace_back("TOVRANK_DRIVE_D", path("D"));
    } else {
      command.unset_env.push_back("TOVRANK_DRIVE_D");
    }
    return run_process(command);
  }

  // Every file under root, as "C/OUT/NAME", sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
      if (entry.is_regular_file()) {
        names.push_back(std::filesystem::relative(entry.path(), root()).string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The run's console from the input line on.
std::string from_input_line(const std::string& out) { return console_from(out, "\nInput file: "); }

// The body behind the header: the body offset item's value at bytes 68-69.
std::string body_of(const std::string& output) {
  if (output.size() < 70) return "(no header)";
  const std::size_t offset = little_endian(output.substr(68, 2));
  return offset <= output.size() ? output.substr(offset) : "(offset past the end)";
}

struct PlaceCase {
  const char* name;
  std::string in_dir;
  std::string out_dir;  // as configured; empty: the host path of C/OUT
  std::string shown;    // as the report line shows it; empty: out_dir upper-cased
  std::string host;     // where the output lands, under root
  std::vector<std::string> args;
};

TEST(Dirs, OutputLandsInOutDirAndOnlyItStays) {
  const PlaceCase cases[] = {
      {"on drive C", "C:\\IN", "C:\\OUT", "C:\\OUT", "C/OUT", {"Q9ABC.IN"}},
      {"on drive D", "C:\\IN", "D:\\OUT", "D:\\OUT", "D/OUT", {"Q9ABC.IN"}},
      {"lower case", "C:\\IN", "c:\\sat\\uo5", "C:\\SAT\\UO5", "C/sat/uo5", {"Q9ABC.IN"}},
      {"lower case on drive D", "C:\\IN", "d:\\out", "D:\\OUT", "D/OUT", {"Q9ABC.IN"}},
      {"relative in_dir and /k", "IN", "C:\\OUT", "C:\\OUT", "C/OUT", {"Q9ABC.IN", "/k"}},
      {"relative in_dir, /K, on D", "IN", "D:\\OUT", "D:\\OUT", "D/OUT", {"Q9ABC.IN", "/K"}},
      // No drive letter: upper-cased, found name by name on the host.
      {"POSIX path", "C:\\IN", "", "", "C/OUT", {"Q9ABC.IN"}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TwoDrives station;
    std::string out_dir = c.out_dir;
    std::string shown = c.shown;
    if (out_dir.empty()) out_dir = station.path("C/OUT");
    if (shown.empty()) shown = upper(out_dir);
    const bool relative = c.in_dir == "IN";
    const bool kill = c.args.size() == 2;
    const std::string input_path = c.in_dir + "\\Q9ABC.IN";
    const std::string message_file = relative ? "C/STATION/IN/Q9ABC.IN" : "C/IN/Q9ABC.IN";
    const std::string message = relative ? kStationMessage : kMessage;
    station.configure_dirs(c.in_dir, out_dir);
    const std::vector<std::string> before = station.files();

    const ProcessResult result = station.run_on_drives(c.args);
    EXPECT_EQ(from_input_line(result.out),
              "\nInput file: " + input_path + "\nSP Q9ABC < F6XYZ\n\n/EX" +
                  "\nMessage title: FF0203T1.IN\nOutput file: " + shown + "\\FF0203T1.OUT" +
                  (kill ? "\nRemoved " + input_path + "\n" : ""));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);

    // Staged from the message file the check read, then gone; only the
    // output file is new, and the message file goes on /k alone.
    EXPECT_EQ(body_of(read_file(station.path(c.host + "/FF0203T1.OUT"))), message);
    std::vector<std::string> after = before;
    after.push_back(c.host + "/FF0203T1.OUT");
    if (kill) std::erase(after, message_file);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(station.files(), after);
    EXPECT_EQ(read_file(station.path("C/OUT/IN/Q9ABC.IN")), kDecoy);
    // tovrank.dat was read and written in the start directory.
    EXPECT_EQ(read_file(station.path("C/STATION/tovrank.dat")), "2 3 ");
  }
}

// A staged copy left in out_dir by an earlier run is neither the body nor
// touched: every work file is made in the run's own work directory.
TEST(Dirs, OlderStagedCopyInOutDirIsLeftAlone) {
  const TwoDrives station;
  write_file(station.path("C/OUT/FF0203T1.IN"), std::string(30000, 'z'));
  station.configure_dirs("C:\\IN", "C:\\OUT");
  const ProcessResult result = station.run_on_drives({"Q9ABC.IN"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(body_of(read_file(station.path("C/OUT/FF0203T1.OUT"))), kMessage);
  EXPECT_EQ(list_dir(station.path("C/OUT")),
            (std::vector<std::string>{"FF0203T1.IN", "FF0203T1.OUT", "IN"}));
  EXPECT_EQ(read_file(station.path("C/OUT/FF0203T1.IN")), std::string(30000, 'z'));
}

TEST(Dirs, OutDirThatCannotBeEnteredEndsTheRunBeforeStaging) {
  const struct {
    const char* name;
    std::string out_dir;  // empty: a missing host path
    bool drive_d;
  } cases[] = {
      {"missing directory on C", "C:\\NONE", true},
      {"drive that does not exist", "Q:\\OUT", true},
      {"drive D without its variable", "D:\\OUT", false},
      {"missing host path", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TwoDrives station;
    const std::string out_dir = c.out_dir.empty() ? station.path("C/NONE") : c.out_dir;
    station.configure_dirs("C:\\IN", out_dir);
    const std::vector<std::string> before = station.files();

    const ProcessResult result = station.run_on_drives({"Q9ABC.IN", "/k"}, c.drive_d);
    EXPECT_EQ(from_input_line(result.out),
              std::string("\nInput file: C:\\IN\\Q9ABC.IN\nSP Q9ABC < F6XYZ\n\n/EX"
                          "\nMessage title: FF0203T1.IN") +
                  kFatal);
    EXPECT_EQ(result.err, "chdir(): No such file or directory\n");
    EXPECT_EQ(result.exit_code, 1);
    // The sequence number is used up; nothing is staged, nothing deleted.
    EXPECT_EQ(station.files(), before);
    EXPECT_EQ(read_file(station.path("C/STATION/tovrank.dat")), "2 3 ");
    EXPECT_EQ(read_file(station.path("C/IN/Q9ABC.IN")), kMessage);
  }
}

}  // namespace
}  // namespace tovrank::test
