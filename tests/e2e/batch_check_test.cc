// tovrank-batch --check end to end: a station looked over as the user
// running the check, with its directories as host paths, its faults told
// one line each with the fix, and nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/batch_station.h"
#include "e2e/station.h"
#include "pfhinfo/upload_files.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

// Every name under `dir`, recursively, relative to it, with its type.
std::vector<std::string> tree(const std::string& dir) {
  // Two equal listings show that no name came, went or changed between file and directory; what is
  // in the files is not compared. Sorting is needed because the iterator gives names in no fixed
  // order.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// tovrank-batch installed in a tree of its own beside tovrank-upload's
// unit, which sends NAME.OUT (--any-case) from the station's OUT, as the
// package sets them up: a station whose uploads go. One tree a station.
std::string installed_tree(const Station& station) {
  // Static, so a tree is made at the first call for a station and lives until the test program
  // ends. Later calls give the same path, which the tests count on when they build the expected
  // text after the run.
  static std::map<std::string, std::unique_ptr<TempDir>> trees;
  // A reference into the map: a new station gets an empty pointer here, and filling it below fills
  // the map's slot.
  std::unique_ptr<TempDir>& tree = trees[station.root()];
  if (!tree) {
    tree = std::make_unique<TempDir>();
    // Another user's check runs it too.
    fs::permissions(tree->path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::create_directories(*tree / "bin");
    // The program is copied and not run from where it was built, because the check reports the
    // uploader's unit from the tree that the program itself lies in.
    fs::copy_file(bin("tovrank-batch"), *tree / "bin/tovrank-batch");
    fs::create_directories(*tree / "lib/systemd/system");
    write_file(*tree / "lib/systemd/system/tovrank-upload.service",
               "[Service]\nExecStart=/usr/bin/tovrank-upload --outbox " + station.path("OUT") +
                   " --any-case --watch $TOVRANK_UPLOAD_OPTIONS\n");
  }
  return tree->path();
}

ProcessSpec check_request(const Station& station, std::vector<std::string> args = {}) {
  // Puts --check before whatever the test adds, such as --json.
  args.insert(args.begin(), "--check");
  return batch_request(station, std::move(args), true,
                       installed_tree(station) + "/bin/tovrank-batch");
}

// The upload pfhmake makes of a small note at `path`: an upload that waits,
// holding the day's first title.
void make_waiting_upload(const Station& station, const std::string& path) {
  // The note is written in the station's root and stays there, so a test that compares listings
  // takes its first one after this call. The function returns nothing so that the fatal ASSERT
  // below may be used; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  write_file(station.path("notes.txt"), "notes\n");
  ProcessSpec make;
  make.argv = {bin("pfhmake"), "--source", "Q0XYZ", "--expire-at",
               "2027-01-31",   "-o",       path,    station.path("notes.txt")};
  ASSERT_EQ(run_process(make).exit_code, 0);
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  // An empty list means that no line matched, so callers that look at the first element check for
  // that before.
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    // find gives npos for a last line without a newline, and min turns that into the end of the
    // text. The start then moves one past the end, which stops the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) found.push_back(line);
    start = end + 1;
  }
  return found;
}

TEST(BatchCheck, ASoundStationIsAllOkAndNothingIsLeftBehind) {
  const Station station;
  write_file(station.in("Q9ABC.IN"), export_message(500, 1));
  // Ten minutes before the test's clock, which is what the report gives as the oldest message:
  // 19:23:20. Without a fixed time the expected line could not be written out.
  set_mtime(station.in("Q9ABC.IN"), kClock - 600);
  write_file(station.in("Q9DEF.IN"), export_message(500, 2));
  // The lock file next to it is what counts Q9DEF.IN as locked and not as waiting; Q9GHI.IN
  // further down has no end yet. Each of the three is counted once in the "waiting" line.
  write_file(station.in("Q9DEF.LCK"), "");
  set_mtime(station.in("Q9DEF.LCK"), kClock - 60);
  write_file(station.in("Q9GHI.IN"), "SP Q9GHI @ WW < Q0XYZ\nhalf a message");
  // The day's first title is held by an upload that waits.
  ASSERT_NO_FATAL_FAILURE(make_waiting_upload(station, station.out("FF1301T1.OUT")));
  // Taken after the last file is set up, so any difference at the end comes from the check.
  const std::vector<std::string> before = tree(station.root());

  const ProcessResult result = run_process(check_request(station));
  const std::string root = station.root();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  // Compared as a whole, so the order of the checks is fixed here as well. FF1302T1 carries day 13
  // and number 02: with number 01 taken by the waiting upload, one is passed over. No tovrank.dat
  // is there yet, and the check must not make one.
  EXPECT_EQ(result.out,
            "ok config: tovrank.cfg read in " + root +
                "\n"
                "ok callsign: callsign Q0XYZ\n"
                "ok in_dir: in_dir C:\\IN (" +
                root +
                "/IN) can be listed and its messages removed\n"
                "ok out_dir: out_dir C:\\OUT (" +
                root +
                "/OUT): files can be created, written and renamed there\n"
                "ok extension: uploads are named NAME.OUT, which tovrank-upload takes from " +
                root + "/OUT (--any-case, in " + installed_tree(station) +
                "/lib/systemd/system/tovrank-upload.service)\n"
                "ok tovrank.dat: " +
                root +
                "/tovrank.dat is made at the first run\n"
                "ok number: today's next upload is FF1302T1.OUT (number 2 of UTC day 13), 1 "
                "number(s) passed over for uploads that wait\n"
                "ok validity: uploads expire 2 days after they are made\n"
                "ok header: the texts of tovrank.cfg make a header of 174 bytes before a "
                "message's destination\n"
                "ok service: no tovrank-batch has run in this station directory yet\n"
                "ok waiting: in_dir: 1 message(s) waiting (the oldest since "
                "1993-06-13T19:23:20Z), 1 locked by the BBS, 1 without a whole message yet; "
                "out_dir: 1 upload(s) waiting\n");
  // No probe is left, nothing is changed.
  EXPECT_EQ(tree(station.root()), before);
}

// Names that stand where the probes would go are never touched: the
// probes take other names, and go again.
TEST(BatchCheck, ProbesNeverTakeANameThatIsThere) {
  const Station station;
  // The directory is given a file of its own below, so that removing it or emptying it would show
  // in the listing.
  fs::create_directory(station.out(".tovrank-check.work"));
  write_file(station.out(".tovrank-check.work/mine"), "someone's");
  write_file(station.out(".tovrank-check.probe"), "someone's too");
  fs::create_directory(station.in(".tovrank-check.work"));
  fs::create_directory(station.path(".tovrank-check.work"));
  const std::vector<std::string> before = tree(station.root());
  const ProcessResult result = run_process(check_request(station));
  EXPECT_EQ(result.exit_code, 0) << result.out;
  // Shows that the probes under other names are gone again; the content of the standing file has
  // to be read separately, as the listing holds just names.
  EXPECT_EQ(tree(station.root()), before);
  EXPECT_EQ(read_file(station.out(".tovrank-check.probe")), "someone's too");
}

// A row changes the configuration before the station is made, or the environment of the run, and
// gives the one line that matters with the exit code: 2 for an error, 1 for a warning, 0 when all
// is ok.
struct FaultCase {
  const char* name;
  std::function<void(StationConfig&)> config;
  std::vector<std::pair<std::string, std::string>> env;
  int exit_code;
  // The line of its check, whole; ROOT stands for the station's root.
  std::string line;
};

std::string with_root(std::string text, const std::string& root) {
  // Searches again from the start after each replacement, so a line may name the root more than
  // once; the root's own path must not contain the word ROOT.
  for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, root);
  return text;
}

TEST(BatchCheck, EachFaultIsOneLineWithItsFix) {
  // The two validity limits lie on either side of 2^31 = 2147483648 seconds: 24855 days are
  // 2147472000 and fit, 24856 days are 2147558400 and do not. The keywords are 33 letters and the
  // newline that is kept with them, hence 34.
  const FaultCase cases[] = {
      {"placeholder callsign",
       [](StationConfig& c) { c.callsign = "N0CALL-1"; },
       {},
       2,
       "error callsign: callsign N0CALL-1 is the package's placeholder: put the station's own "
       "callsign on line 1 of tovrank.cfg"},
      {"missing drive variable",
       [](StationConfig& c) { c.out_dir = "U:\\"; },
       {},
       2,
       "error out_dir: out_dir U:\\ is on drive U:, but TOVRANK_DRIVE_U is not set: set it to "
       "the host directory of drive U: (in the service, with Environment= in its drop-in)"},
      {"no validity",
       [](StationConfig& c) { c.validity_days = "0"; },
       {},
       1,
       "warning validity: validity_days is 0 in tovrank.cfg: every upload has expired when it "
       "is made, and the servers purge it"},
      {"validity past 2^31 s",
       [](StationConfig& c) { c.validity_days = "24856"; },
       {},
       1,
       "warning validity: validity_days is 24856 in tovrank.cfg: the expire time is more than "
       "2^31 s ahead, which PacSatSW takes for the past: it deletes the upload at once"},
      {"validity just within 2^31 s",
       [](StationConfig& c) { c.validity_days = "24855"; },
       {},
       0,
       "ok validity: uploads expire 24855 days after they are made"},
      {"keywords longer than the servers keep",
       [](StationConfig& c) { c.keywords_line = std::string(33, 'K'); },
       {},
       1,
       // Line 8 without a ";" keeps its newline, as tovrank reads it.
       "warning header: with the texts of tovrank.cfg (before a message's destination): "
       "pi_pacsat's own listing and selection see the first 32 characters of the keywords: it "
       "has 34 (the stored file and its directory frames keep them all)"},
      {"falcon outbox without .out",
       [](StationConfig& c) { c.out_dir = "C:\\falcon\\Sat"; },
       {},
       1,
       "warning extension: uploads are named NAME.OUT, but ROOT/falcon/Sat belongs to an "
       "uploader that takes only lower-case .out files: set TOVRANK_OUT_EXT=out"},
      {"falcon outbox with .out",
       [](StationConfig& c) { c.out_dir = "C:\\falcon\\Sat"; },
       {{"TOVRANK_OUT_EXT", "out"}},
       0,
       "ok extension: uploads are named NAME.out"},
      {"extension refused",
       [](StationConfig&) {},
       {{"TOVRANK_OUT_EXT", "Out"}},
       2,
       "error extension: TOVRANK_OUT_EXT: Out is neither OUT nor out"},
      {"in_dir missing",
       [](StationConfig& c) { c.in_dir = "C:\\NONE"; },
       {},
       2,
       "error in_dir: cannot list in_dir C:\\NONE (ROOT/NONE): no such file or directory"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    StationConfig config;
    // Has to come before the station is made, which takes the configuration as it is then.
    c.config(config);
    const Station station(config);
    // Made for all the rows, as two of them name it as out_dir and would otherwise fail for a
    // missing directory and not for the extension.
    fs::create_directories(station.path("falcon/Sat"));
    ProcessSpec request = check_request(station);
    // Added after the request's own variables, and just for this row.
    for (const auto& entry : c.env) request.env.push_back(entry);
    const ProcessResult result = run_process(request);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    const std::string line = with_root(c.line, station.root());
    // The level and the name of the check, up to the first colon, as in "error out_dir:". They
    // pick the lines to look at, so the other checks of the report do not matter here. A detail
    // may hold further colons, such as those of a drive, and these are not reached.
    const std::string prefix = line.substr(0, line.find(':') + 1);
    const std::vector<std::string> found = lines_starting(
        result.out, line.substr(0, line.find(' ') + 1) + prefix.substr(prefix.find(' ') + 1));
    // Fatal, because the next line takes the first element. Just that one is compared; more lines
    // with the same start may follow.
    ASSERT_FALSE(found.empty()) << result.out;
    EXPECT_EQ(found[0], line) << result.out;
  }
}

TEST(BatchCheck, ConfigThatCannotBeReadEndsTheCheck) {
  const Station station;
  // The station is made with a good configuration first, so the missing file is the one thing
  // wrong with it.
  fs::remove(station.path("tovrank.cfg"));
  const ProcessResult result = run_process(check_request(station));
  EXPECT_EQ(result.exit_code, 2);
  // The whole output is this line: without a configuration there is nothing the later checks could
  // look at.
  EXPECT_EQ(result.out, "error config: tovrank.cfg cannot be read in " + station.root() +
                            ": no such file or directory: start the check in the station "
                            "directory, as the service starts\n");

  // tovrank's own refusal, as one line: a short file reads its last line
  // again by the later lines' rules.
  write_file(station.path("tovrank.cfg"), "Q0XYZ\r\n");
  const ProcessResult short_file = run_process(check_request(station));
  EXPECT_EQ(short_file.exit_code, 2);
  EXPECT_EQ(short_file.out,
            "error config: tovrank.cfg: traffic_letter longer than 1 characters (line 4 of " +
                station.path("tovrank.cfg") + ")\nerror config: " + station.path("tovrank.cfg") +
                " has 1 line(s): tovrank reads ten, one value each, and a missing line takes the "
                "last one's text again\n");
}

// As the service user would meet them: an outbox in a 0700 home, one it
// cannot write, and a station directory it cannot write.
TEST(BatchCheck, DirectoriesThatAnotherUserCannotUse) {
  // Gives the reason why the test cannot run as a second user here, or an empty text when it can.
  const std::string why = why_no_other_user();
  if (!why.empty()) GTEST_SKIP() << why;
  // Both directories are made for both rows and out_dir picks one, so the rows differ in nothing
  // but the way the directory is closed.
  struct Case {
    const char* name;
    const char* out_dir;
    std::string line;
  } cases[] = {
      {"0700 home", "C:\\home\\pi\\outbox",
       "error out_dir: cannot enter out_dir C:\\home\\pi\\outbox (ROOT/home/pi/outbox): "
       "permission denied for user uid 1234: no message can be converted; every directory on "
       "its path must let user uid 1234 pass (x; a 0700 home directory does not)"},
      {"outbox not writable", "C:\\outbox",
       "error out_dir: cannot create names in out_dir C:\\outbox (ROOT/outbox): permission "
       "denied for user uid 1234: no message can be converted; user uid 1234 needs write "
       "permission in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationConfig config;
    config.out_dir = c.out_dir;
    const Station station(config);
    // Mode 0755: another user may enter and list, but not create names.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    // Closes the station's root to writing, which is what the tovrank.dat error below rests on.
    fs::permissions(station.root(), open);
    fs::create_directories(station.path("home/pi/outbox"));
    fs::create_directories(station.path("outbox"));
    fs::permissions(station.path("home"), open);
    // Mode 0700 stops the other user on the way, before the outbox is reached, so the message
    // speaks of entering. The plain "outbox" can be entered, and there the message speaks of
    // creating names. These modes are set after the directories are made, as the test still has to
    // create the one inside.
    fs::permissions(station.path("home/pi"), fs::perms::owner_all);
    fs::permissions(station.path("outbox"), open);
    // in_dir is the other user's to write.
    fs::permissions(station.path("IN"), fs::perms::all);
    const ProcessResult result = run_process(as_other_user(check_request(station)));
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    // The list is compared whole, so one closed directory must give one error and no others that
    // merely follow from it.
    EXPECT_EQ(lines_starting(result.out, "error out_dir:"),
              std::vector<std::string>{with_root(c.line, station.root())})
        << result.out;
    // Here the fault is the root's mode and not the outbox, so the same line is expected in both
    // rows.
    EXPECT_EQ(lines_starting(result.out, "error tovrank.dat:"),
              std::vector<std::string>{"error tovrank.dat: tovrank.dat cannot be made: cannot "
                                       "create names in " +
                                       station.root() +
                                       ": permission denied for user uid 1234; user uid 1234 "
                                       "needs write permission in it"})
        << result.out;
    // in_dir was opened to all, so the check must still find it good: a fault in one directory
    // does not spread to another.
    EXPECT_EQ(lines_starting(result.out, "ok in_dir:").size(), 1u) << result.out;
    fs::permissions(station.path("home/pi"), fs::perms::owner_all);
  }
}

// The JSON holds what the text holds, and a strict parser takes it.
TEST(BatchCheck, JsonIsOneStrictDocumentOfTheSameChecks) {
  // An error and a warning at once, so that the report has to choose: the graver one gives the
  // result "error" and the exit code 2.
  StationConfig config;
  config.callsign = "N0CALL";
  config.validity_days = "0";
  const Station station(config);
  const ProcessResult text = run_process(check_request(station));
  // Run after the text report on an unchanged station, so both describe the same state and can be
  // compared line by line at the end.
  const ProcessResult json = run_process(check_request(station, {"--json"}));
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.exit_code, text.exit_code);
  ASSERT_TRUE(json.out.ends_with("}\n")) << json.out;
  // The first newline is also the last character, so the document is one line.
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);

  // Python's parser by itself takes a repeated key and words such as NaN. The two hooks turn both
  // into failures: no_dupes sees the pairs of an object before they become a dictionary, and
  // no_constant is called for NaN and the infinities.
  ProcessSpec strict;
  strict.argv = {"python3", "-c",
                 "import json,sys\n"
                 "def no_dupes(pairs):\n"
                 "    keys=[k for k,_ in pairs]\n"
                 "    assert len(keys)==len(set(keys)), keys\n"
                 "    return dict(pairs)\n"
                 "def no_constant(name):\n"
                 "    raise ValueError(name)\n"
                 "json.loads(sys.stdin.read(), object_pairs_hook=no_dupes, "
                 "parse_constant=no_constant)\n"};
  strict.stdin_data = json.out;
  const ProcessResult parsed = run_process(strict);
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
  // A second reading without those hooks, through the module's own command line, whose exit code
  // tells whether the document was parsed.
  ProcessSpec tool;
  tool.argv = {"python3", "-m", "json.tool"};
  tool.stdin_data = json.out;
  EXPECT_EQ(run_process(tool).exit_code, 0);

  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["station"], station.root());
  EXPECT_EQ(report["result"], "error");
  EXPECT_EQ(report["exit_code"], 2);
  // Puts "result name: detail" together again for each check. The comparison with the text report
  // then covers the order, the wording and the number of checks in one go.
  std::string lines;
  for (const auto& check : report["checks"]) {
    lines += check["result"].get<std::string>() + " " + check["name"].get<std::string>() + ": " +
             check["detail"].get<std::string>() + "\n";
  }
  EXPECT_EQ(lines, text.out);
}

TEST(BatchCheck, ARunningBatchAndALockedSequenceFileAreTold) {
  const Station station;
  // Day 13 and the last number used, 4, so the next upload is number 5: FF1305T1.OUT.
  write_file(station.path("tovrank.dat"), "13 4 ");
  // A message the batch refuses stays; two hours old, it has failed.
  write_file(station.in("BAD.IN"), "SP A\r\n/EX");
  // Two hours before the clock, 17:33:20, which is past the hour after which a waiting message is
  // told as failed while a batch runs.
  set_mtime(station.in("BAD.IN"), kClock - 7200);
  Background batch(batch_request(station, {"--watch"}, false));
  // This wait and the next come before the check, because its report depends on a batch that is
  // running and has already refused BAD.IN. Without them the result would hang on which process is
  // faster.
  ASSERT_TRUE(batch.wait_until([&] { return batch.err().find(" started: ") != std::string::npos; }))
      << batch.err();
  ASSERT_TRUE(batch.wait_for_lines(stamped("BAD.IN not-valid kept"))) << batch.out();
  // flock runs the shell after it has the lock, so the word "locked" on its output proves that the
  // lock is held. The exec puts sleep in the shell's place, and the lock lasts as long as that
  // process, at most 30 seconds.
  ProcessSpec hold;
  hold.argv = {"/usr/bin/flock", station.path("tovrank.dat"), "/bin/sh", "-c",
               "echo locked; exec sleep 30"};
  Background holder(hold);
  // The check may not start before this, or it could find the file free and give no warning.
  ASSERT_TRUE(holder.wait_for_lines("locked")) << holder.err();
  const ProcessResult result = run_process(check_request(station));
  // Two warnings and no error.
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_EQ(lines_starting(result.out, "warning waiting:"),
            std::vector<std::string>{
                "warning waiting: in_dir: 1 message(s) waiting (the oldest since "
                "1993-06-13T17:33:20Z), 0 locked by the BBS, 0 without a whole message yet, 1 "
                "waiting for an hour or more while tovrank-batch runs (failed or not valid: its "
                "log says why); out_dir: 0 upload(s) waiting"})
      << result.out;
  EXPECT_EQ(lines_starting(result.out, "warning tovrank.dat:"),
            std::vector<std::string>{"warning tovrank.dat: " + station.root() +
                                     "/tovrank.dat is locked by another process: a run waits "
                                     "for it at most 60 s, then leaves its message"});
  // The number is still told while another process holds the lock.
  EXPECT_EQ(lines_starting(result.out, "ok number:"),
            std::vector<std::string>{
                "ok number: today's next upload is FF1305T1.OUT (number 5 of UTC day 13)"});
  // The process number differs from run to run, so the line is compared by its start, with the
  // number of the batch started above.
  const std::vector<std::string> service = lines_starting(result.out, "ok service:");
  ASSERT_EQ(service.size(), 1u) << result.out;
  EXPECT_TRUE(
      service[0].starts_with("ok service: a tovrank-batch (process " + std::to_string(batch.pid())))
      << service[0];
}

// Uploads made by tovrank three days before, with its two days'
// validity, wait in out_dir: expired, and waiting longer than they live;
// one made an hour before is neither.
TEST(BatchCheck, UploadsThatExpiredWhileTheyWaited) {
  const Station station;
  // Takes an age in seconds and sets both times from the test's clock: an age of three days gives
  // an expire time one day ago, an age of one hour leaves 47 hours to live.
  const auto made = [](std::int64_t age) {
    return upload_file([age](PfhHeader& h) {
      h.set_number(pfh_id::create_time, static_cast<std::uint32_t>(kClock - age));
      h.set_number(pfh_id::expire_time, static_cast<std::uint32_t>(kClock - age + 2 * 86400));
    });
  };
  write_file(station.out("FF1001T1.OUT"), made(3 * 86400));
  // One minute younger than the first, so that the oldest upload is one certain file and the
  // report can name it.
  write_file(station.out("FF1002T1.OUT"), made(3 * 86400 - 60));
  write_file(station.out("FF1301T1.OUT"), made(3600));
  const ProcessResult result = run_process(check_request(station));
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_EQ(result.err, "");
  // The end of the output is compared, which fixes that both warnings come after the "waiting"
  // line and in this order. Three days before the clock is 1993-06-10T19:33:20Z.
  EXPECT_TRUE(result.out.ends_with(
      "out_dir: 3 upload(s) waiting\n"
      "warning expired: out_dir: 2 upload(s) expired while they waited (FF1001T1.OUT, "
      "FF1002T1.OUT): the servers delete an expired file when it arrives; remove them (a run "
      "also reuses their titles)\n"
      "warning wait: the oldest upload in out_dir, FF1001T1.OUT, was made at "
      "1993-06-10T19:33:20Z, 3.0 days ago, but validity_days is 2 in tovrank.cfg: uploads wait "
      "longer than they live; raise validity_days or have the uploader send more often\n"))
      << result.out;
  const ProcessResult json = run_process(check_request(station, {"--json"}));
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["result"], "warning");
  // The last two checks of the document, in the same order as in the text.
  EXPECT_EQ(report["checks"][report["checks"].size() - 2]["name"], "expired");
  EXPECT_EQ(report["checks"].back()["name"], "wait");
}

// A tovrank.cfg that tovrank reads without a word but not as it is meant:
// each fault its own line, naming the line of the file and what tovrank
// makes of it. tovrank itself reads the file as it always has.
TEST(BatchCheck, ConfigurationReadOtherwiseThanWritten) {
  // The start of the place that a fault names; the path of the file is added where the expected
  // line is put together.
  const auto line_of = [](int n) { return "line " + std::to_string(n) + " of "; };
  // A row changes one value of a good configuration, so one line of the report is expected. The
  // level gives both the start of that line and the exit code.
  const struct {
    const char* name;
    std::function<void(StationConfig&)> change;
    const char* level;
    int line;  // 0: the line names none
    const char* says;
  } cases[] = {
      {"size limit 2k", [](StationConfig& c) { c.size_limit = "2k"; }, "warning", 3,
       ": size limit \"2k\" is read by tovrank as 2 (the digits it starts with)"},
      {"priority hi", [](StationConfig& c) { c.file_priority = "hi"; }, "warning", 7,
       ": file priority \"hi\" is read by tovrank as 0 (the digits it starts with)"},
      {"a # comment", [](StationConfig& c) { c.keywords_line = "BBS MAIL   # keywords"; },
       "warning", 8,
       // Without a ";" the line's end is in them too, as tovrank reads them.
       ": the keywords \"BBS MAIL   # keywords\\x0A\" hold a \"#\": only \";\" starts a comment, "
       "so it "
       "goes into every header"},
      {"one-letter prefix", [](StationConfig& c) { c.state_prefix = "F"; }, "error", 2,
       ": tovrank takes the state prefix as its first two characters, \"F \", which puts a blank "
       "or a control character in every upload's name: give two letters"},
      {"lower-case callsign", [](StationConfig& c) { c.callsign = "q0xyz"; }, "warning", 1,
       ": callsign q0xyz has lower-case letters: AX.25 callsigns are upper case, and servers and "
       "ground stations may not match it"},
      {"SSID 16", [](StationConfig& c) { c.callsign = "Q0XYZ-16"; }, "error", 1,
       ": SSID 16 of callsign Q0XYZ-16: AX.25 takes 0 to 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StationConfig config;
    c.change(config);
    const Station station(config);
    const ProcessResult result = run_process(check_request(station));
    const std::string expected =
        std::string(c.level) + " config: " + line_of(c.line) + station.path("tovrank.cfg") + c.says;
    // The list is picked by level and the word "line" and must hold this one entry, so a second
    // fault of the same level would fail the row. The "ok config:" line does not match and is left
    // out.
    EXPECT_EQ(lines_starting(result.out, std::string(c.level) + " config: line"),
              std::vector<std::string>{expected})
        << result.out;
    // Made a std::string first, since comparing two char pointers would compare addresses. An exit
    // code of 1 also shows that the warning came without an error from another check.
    EXPECT_EQ(result.exit_code, std::string(c.level) == "error" ? 2 : 1) << result.out;
  }
}

// One line deleted: tovrank reads on, and in_dir becomes out_dir's folder.
// A comment line on top shifts every value down; the fault names its line.
TEST(BatchCheck, LinesMissingOrAddedAreErrors) {
  const Station station;
  // The text of a configuration without changes, kept as it is, because both halves of the test
  // start from it.
  const std::string whole = StationConfig{}.text();
  // Without line 7 (the priority).
  std::string without = whole;
  const std::size_t seventh = [&] {
    std::size_t at = 0;
    for (int n = 1; n < 7; ++n) at = without.find('\n', at) + 1;
    return at;
  }();
  // The length reaches past the newline, so the line is gone and does not stay behind as an empty
  // one, which would keep the lines after it in their places.
  without.erase(seventh, without.find('\n', seventh) + 1 - seventh);
  write_file(station.path("tovrank.cfg"), without);
  const ProcessResult missing = run_process(check_request(station));
  EXPECT_EQ(missing.exit_code, 2);
  const std::string cfg = station.path("tovrank.cfg");
  EXPECT_EQ(lines_starting(missing.out, "error config:"),
            (std::vector<std::string>{
                "error config: " + cfg +
                    " has 9 line(s): tovrank reads ten, one value each, and a missing line takes "
                    "the last one's text again",
                "error config: in_dir C:\\OUT and out_dir C:\\OUT are the same directory (" +
                    station.path("OUT") +
                    "): uploads and messages must not share one; a line of tovrank.cfg may be "
                    "missing (in_dir is line 9 of " +
                    cfg + ", out_dir line 10)"}))
      << missing.out;

  write_file(station.path("tovrank.cfg"), "; the station's configuration\r\n" + whole);
  const ProcessResult comment = run_process(check_request(station));
  EXPECT_EQ(comment.exit_code, 2);
  // Compared whole, so the check ends with the configuration, as it does for one that cannot be
  // read.
  EXPECT_EQ(comment.out,
            "error config: tovrank.cfg: traffic_letter longer than 1 characters (line 4 of " + cfg +
                ")\nerror config: line 1 of " + cfg +
                " is a comment, but tovrank.cfg has none: each of its ten lines is one value (this "
                "one the callsign), a comment only after it\n");
}

// A relative out_dir on a mounted drive ("eout" is entered on drive E):
// the check enters it and finds the waiting uploads where the run does.
TEST(BatchCheck, RelativeOutDirIsLookedAtWhereTheRunWrites) {
  StationConfig config;
  config.out_dir = "eout";
  const Station station(config);
  // Lies under the folder given for drive E and not directly in the station, so the two ways to
  // read a relative name lead to different places.
  fs::create_directories(station.path("edrive/eout"));
  // The proof for the number below: with this title seen, the next is 02 and one is passed over. A
  // check that looked for "eout" in another place would miss it and say 01.
  ASSERT_NO_FATAL_FAILURE(make_waiting_upload(station, station.path("edrive/eout/FF1301T1.OUT")));
  ProcessSpec request = check_request(station);
  // Set on the request alone; the configuration names just "eout".
  request.env.emplace_back("TOVRANK_DRIVE_E", station.path("edrive"));
  const ProcessResult result = run_process(request);
  EXPECT_EQ(lines_starting(result.out, "ok out_dir:"),
            std::vector<std::string>{"ok out_dir: out_dir eout (" + station.path("edrive/eout") +
                                     "): files can be created, written and renamed there"})
      << result.out;
  EXPECT_EQ(lines_starting(result.out, "ok number:"),
            std::vector<std::string>{"ok number: today's next upload is FF1302T1.OUT (number 2 of "
                                     "UTC day 13), 1 number(s) passed over for uploads that wait"})
      << result.out;
}

// A drive variable in another case than the folder has on disk: the run
// enters it as written and fails, so the check says so.
TEST(BatchCheck, DriveVariableInTheWrongCase) {
  StationConfig config;
  config.out_dir = "U:";
  const Station station(config);
  // The folder on disk and the variable below differ in nothing but the case of their letters.
  fs::create_directories(station.path("falcon/FalconSat-3"));
  ProcessSpec request = check_request(station);
  request.env.emplace_back("TOVRANK_DRIVE_U", station.path("falcon/FALCONSAT-3"));
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, 2);
  // The message has to give both spellings, the one written and the one found, as the second is
  // what the user must set.
  EXPECT_EQ(lines_starting(result.out, "error out_dir:"),
            std::vector<std::string>{
                "error out_dir: out_dir U:: TOVRANK_DRIVE_U=" + station.path("falcon/FALCONSAT-3") +
                " names no directory as written, and a run enters it as "
                "written: the directory is " +
                station.path("falcon/FalconSat-3") +
                ": set TOVRANK_DRIVE_U=" + station.path("falcon/FalconSat-3")})
      << result.out;
  // And the run itself does fail there.
  write_file(station.in("Q9ABC.IN"), export_message(300));
  // Gives a real run the same variable and a message that could be converted. Its failure shows
  // that the check's error matches what the program does.
  const ProcessResult run =
      station.run({"Q9ABC.IN"}, {{"TOVRANK_DRIVE_U", station.path("falcon/FALCONSAT-3")}});
  EXPECT_EQ(run.exit_code, 1);
}

// tovrank-batch in a tree of its own with these units (name, text).
std::string tree_with_units(const TempDir& tree,
                            const std::vector<std::pair<std::string, std::string>>& units) {
  fs::create_directories(tree / "bin");
  // copy_file fails when the target is already there, so a tree can be set up once; the callers
  // make a new one for each case.
  fs::copy_file(bin("tovrank-batch"), tree / "bin/tovrank-batch");
  for (const auto& [name, text] : units) {
    // The unit names hold directories of their own, such as a drop-in's folder, which are made as
    // needed; one that is there already is no error.
    fs::create_directories(fs::path(tree / name).parent_path());
    write_file(tree / name, text);
  }
  return tree / "bin/tovrank-batch";
}

// Uploads named .OUT in a folder nothing takes them from (Falcon's other
// spacecraft, or an uploader without --any-case) are warned of.
TEST(BatchCheck, UploadsNamedOutThatNothingTakes) {
  StationConfig config;
  config.out_dir = "C:\\Mir-Sat-1";
  const Station station(config);
  // Has to exist, or out_dir itself would be the error and the exit code 2.
  fs::create_directories(station.path("Mir-Sat-1"));
  // Built once, as the same words are expected with no uploader at all and with one that lacks the
  // option.
  const std::string warning =
      "warning extension: uploads are named NAME.OUT, and nothing here takes them from " +
      station.path("Mir-Sat-1") +
      ": Falcon takes only lower-case .out, and no tovrank-upload unit with --any-case has it as "
      "its --outbox: set TOVRANK_OUT_EXT=out, unless another uploader takes NAME.OUT there";
  // The options go in directly after the outbox and bring their own leading blank; an empty text
  // gives the plain unit.
  const auto unit = [&](const std::string& options) {
    return "[Service]\nExecStart=/usr/bin/tovrank-upload --outbox " + station.path("Mir-Sat-1") +
           options + " --watch\n";
  };
  // In the last row the unit itself lacks --any-case and the drop-in adds it. In systemd an empty
  // ExecStart= clears the command set before, and the next one takes its place, so the check must
  // read the drop-in over the unit to stay silent.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> units;
    bool warned;
  } cases[] = {
      {"no uploader", {}, true},
      {"uploader without --any-case",
       {{"lib/systemd/system/tovrank-upload.service", unit("")}},
       true},
      {"--any-case in a drop-in",
       {{"lib/systemd/system/tovrank-upload.service", unit("")},
        {"etc/systemd/system/tovrank-upload.service.d/override.conf",
         "[Service]\nExecStart=\nExecStart=/usr/bin/tovrank-upload --outbox " +
             station.path("Mir-Sat-1") + " --any-case --watch\n"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, so units of an earlier one cannot count. The station is shared,
    // which works because a check leaves nothing behind.
    const TempDir tree;
    const ProcessResult result =
        run_process(batch_request(station, {"--check"}, true, tree_with_units(tree, c.units)));
    const std::vector<std::string> lines = lines_starting(result.out, "warning extension:");
    // An empty list where no warning is expected, so one comparison serves both kinds of row.
    EXPECT_EQ(lines, c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{})
        << result.out;
    EXPECT_EQ(result.exit_code, c.warned ? 1 : 0) << result.out;
  }
}

// The batch's out_dir and the uploader's --outbox, both from their units:
// compared, and an error when they differ.
TEST(BatchCheck, BothServicesHaveOneOutbox) {
  const Station station;
  fs::create_directories(station.path("elsewhere"));
  // The drive variable stands in the batch's own unit, and C:\OUT becomes the OUT folder of the
  // station through it.
  const std::string batch_unit =
      "[Service]\nEnvironment=TOVRANK_DRIVE_C=" + station.root() + "\nExecStart=/x --watch\n";
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "one outbox" : "two outboxes");
    const TempDir tree;
    const std::string outbox = same ? station.path("OUT") : station.path("elsewhere");
    // The outbox is given through a quoted Environment= line and ${BOX}, so the check has to put
    // in the variable's value before it can compare the two paths.
    const std::string program = tree_with_units(
        tree, {{"lib/systemd/system/tovrank.service", batch_unit},
               {"lib/systemd/system/tovrank-upload.service",
                "[Service]\nEnvironment=\"BOX=" + outbox +
                    "\"\nExecStart=/usr/bin/tovrank-upload --outbox ${BOX} --any-case\n"}});
    const ProcessResult result = run_process(batch_request(station, {"--check"}, true, program));
    const std::vector<std::string> lines =
        lines_starting(result.out, same ? "ok outbox:" : "error outbox:");
    // One line of the expected level, and fatal if not, because the first element is read next.
    ASSERT_EQ(lines.size(), 1u) << result.out;
    if (same) {
      EXPECT_EQ(lines[0], "ok outbox: tovrank-upload sends from out_dir " + station.path("OUT"));
    } else {
      // The message names both directories and the unit that the second one comes from, so the
      // user can see which of the two to change.
      EXPECT_EQ(lines[0], "error outbox: out_dir C:\\OUT (" + station.path("OUT") +
                              ") is not tovrank-upload's --outbox " + outbox + " (" +
                              (tree / "lib/systemd/system/tovrank-upload.service") +
                              "): the uploads would never be sent; give both services one "
                              "directory (README: the outbox in one place)");
      EXPECT_EQ(result.exit_code, 2);
    }
  }
}

// A message whose upload the servers refused is listed while it waits,
// unchanged, in in_dir.
TEST(BatchCheck, RefusedMessagesAreListed) {
  // Two messages of the same kind; what sets them apart is whether their record in the state file
  // still fits the file on disk.
  const Station station;
  write_file(station.in("Q9BIG.IN"), export_message(400, 1));
  write_file(station.in("Q9GONE.IN"), export_message(400, 2));
  struct stat big {};
  // Read after the file is written, since the record holds its device, inode, size and time of
  // change. Fatal, as the numbers would mean nothing otherwise.
  ASSERT_EQ(::stat(station.in("Q9BIG.IN").c_str(), &big), 0);
  const std::string detail = "too large for pi_pacsat (646707 bytes, limit 153600)";
  // One record of the state file. The length of the detail, 52 here, stands before it because the
  // detail has blanks in it and the name follows after one more. The seconds are widened to 64
  // bits before they are multiplied into nanoseconds.
  const auto line = [&](const struct stat& st, std::int64_t size, const std::string& name) {
    return "refused " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(size) + " " +
           std::to_string(std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec) + " " +
           std::to_string(detail.size()) + " " + detail + " " + name + "\n";
  };
  // Q9GONE.IN changed since: it is converted again, not listed.
  write_file(station.path("tovrank-batch.state"),
             line(big, big.st_size, "Q9BIG.IN") + line(big, 1, "Q9GONE.IN"));
  const ProcessResult result = run_process(check_request(station));
  // The record for Q9GONE.IN gives a size of 1 and the other file's numbers, so it does not fit
  // the file of that name and no second warning may come.
  EXPECT_EQ(lines_starting(result.out, "warning refused:"),
            std::vector<std::string>{"warning refused: Q9BIG.IN " + detail +
                                     ": kept in in_dir, never uploaded; shorten or split it there "
                                     "(it is converted again once it changes)"})
      << result.out;
  // A refused message is a warning, not an error: the station itself can still work.
  EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace tovrank::test
