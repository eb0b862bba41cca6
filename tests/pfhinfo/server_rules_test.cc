// pfhinfo --server and --strict on files just under and just over each
// limit a server has: the plain report with the warning lines added under
// the checks, and the exit code the file then gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pfh/pfh_reader.h"
#include "platform/fake_platform.h"
#include "upload_files.h"

namespace tovrank::pfhinfo {
namespace {

using test::upload_file;
using test::upload_file_of_size;

std::string text_of(std::size_t length) { return std::string(length, 'T'); }

std::function<void(PfhHeader&)> set_text(std::uint16_t id, std::size_t length) {
  return [id, length](PfhHeader& h) { h.set_text(id, text_of(length)); };
}

std::function<void(PfhHeader&)> set_expire(std::uint32_t expire) {
  return [expire](PfhHeader& h) { h.set_number(pfh_id::expire_time, expire); };
}

std::string header_warning(int length) {
  return "warning: pi_pacsat carries at most 182 header bytes in a directory frame: this header "
         "has " +
         std::to_string(length) + ", split over two frames that some ground stations read short";
}

std::string text_warning(const char* server, const char* item, int keeps, int has) {
  return std::string("warning: ") + server + " keeps the first " + std::to_string(keeps) +
         " characters of the " + item + ": it has " + std::to_string(has);
}

std::string expire_warning(std::uint32_t expire) {
  return "warning: pacsatsw deletes the file at once: its expire time " + std::to_string(expire) +
         " is at or before its create time 740000000";
}

struct Case {
  const char* what;
  const char* server;
  std::string file;
  std::vector<std::string> warnings;
};

// The worked example's texts are 40 characters and its header 179 bytes, so
// a text of N characters makes a header of 139 + N + the other texts.
std::vector<Case> cases() {
  const std::uint32_t create = 740000000;
  return {
      {"the worked example", "pi_pacsat", test::worked_example_file(), {}},
      {"153600 bytes", "pi_pacsat", upload_file_of_size(153600), {}},
      {"153601 bytes",
       "pi_pacsat",
       upload_file_of_size(153601),
       {"warning: pi_pacsat refuses uploads over 153600 bytes: this file has 153601"}},
      {"source of 32",
       "pi_pacsat",
       upload_file(set_text(pfh_id::source, 32)),
       {header_warning(206)}},
      {"source of 33",
       "pi_pacsat",
       upload_file(set_text(pfh_id::source, 33)),
       {text_warning("pi_pacsat", "source", 32, 33), header_warning(207)}},
      {"destination of 32",
       "pi_pacsat",
       upload_file(set_text(pfh_id::destination, 32)),
       {header_warning(206)}},
      {"destination of 33",
       "pi_pacsat",
       upload_file(set_text(pfh_id::destination, 33)),
       {text_warning("pi_pacsat", "destination", 32, 33), header_warning(207)}},
      {"title of 64", "pi_pacsat", upload_file(set_text(pfh_id::title, 64)), {header_warning(232)}},
      {"title of 65",
       "pi_pacsat",
       upload_file(set_text(pfh_id::title, 65)),
       {text_warning("pi_pacsat", "title", 64, 65), header_warning(233)}},
      {"keywords of 32",
       "pi_pacsat",
       upload_file(set_text(pfh_id::keywords, 32)),
       {header_warning(203)}},
      {"keywords of 33",
       "pi_pacsat",
       upload_file(set_text(pfh_id::keywords, 33)),
       {text_warning("pi_pacsat", "keywords", 32, 33), header_warning(204)}},
      {"header of 182", "pi_pacsat", upload_file(set_text(pfh_id::user_file_name, 14)), {}},
      {"header of 183",
       "pi_pacsat",
       upload_file(set_text(pfh_id::user_file_name, 15)),
       {header_warning(183)}},
      {"expire at create: no rule of pi_pacsat", "pi_pacsat", upload_file(set_expire(create)), {}},

      {"the worked example", "pacsatsw", test::worked_example_file(), {}},
      {"524288 bytes", "pacsatsw", upload_file_of_size(524288), {}},
      {"524289 bytes",
       "pacsatsw",
       upload_file_of_size(524289),
       {"warning: pacsatsw refuses uploads over 524288 bytes: this file has 524289"}},
      {"source of 32", "pacsatsw", upload_file(set_text(pfh_id::source, 32)), {}},
      {"source of 33",
       "pacsatsw",
       upload_file(set_text(pfh_id::source, 33)),
       {text_warning("pacsatsw", "source", 32, 33)}},
      {"destination of 32", "pacsatsw", upload_file(set_text(pfh_id::destination, 32)), {}},
      {"destination of 33",
       "pacsatsw",
       upload_file(set_text(pfh_id::destination, 33)),
       {text_warning("pacsatsw", "destination", 32, 33)}},
      {"title of 64", "pacsatsw", upload_file(set_text(pfh_id::title, 64)), {}},
      {"title of 65",
       "pacsatsw",
       upload_file(set_text(pfh_id::title, 65)),
       {text_warning("pacsatsw", "title", 64, 65)}},
      {"keywords of 32", "pacsatsw", upload_file(set_text(pfh_id::keywords, 32)), {}},
      {"keywords of 33",
       "pacsatsw",
       upload_file(set_text(pfh_id::keywords, 33)),
       {text_warning("pacsatsw", "keywords", 32, 33)}},
      {"header of 183: no rule of pacsatsw",
       "pacsatsw",
       upload_file(set_text(pfh_id::user_file_name, 15)),
       {}},
      {"expire a second after create", "pacsatsw", upload_file(set_expire(create + 1)), {}},
      {"expire at create", "pacsatsw", upload_file(set_expire(create)), {expire_warning(create)}},
      {"expire a second before create",
       "pacsatsw",
       upload_file(set_expire(create - 1)),
       {expire_warning(create - 1)}},
      // 45000 days' validity: the sum passes 2^32 and wraps to 1980.
      {"expire wrapped",
       "pacsatsw",
       upload_file(set_expire(create + 45000u * 86400u)),
       {expire_warning(333032704)}},
      {"expire not set", "pacsatsw", upload_file(set_expire(0)), {expire_warning(0)}},
      {"every rule at once",
       "pacsatsw",
       upload_file(
           [](PfhHeader& h) {
             h.set_text(pfh_id::title, text_of(100));
             h.set_text(pfh_id::source, text_of(40));
             h.set_number(pfh_id::expire_time, 1);
           },
           600000),
       {"warning: pacsatsw refuses uploads over 524288 bytes: this file has 600303",
        text_warning("pacsatsw", "source", 32, 40), text_warning("pacsatsw", "title", 64, 100),
        expire_warning(1)}},
  };
}

struct Shown {
  int code;
  std::string out;
  std::string err;
};

Shown run(const std::string& file, const std::vector<std::string>& args) {
  FakePlatform os;
  os.add_file("F.OUT", file);
  const int code = pfhinfo_main(os, args);
  return {code, os.out_text, os.err_text};
}

// `plain` with `lines` added before its last line, and that line replaced
// by `verdict` when one is given.
std::string with_warnings(const std::string& plain, const std::vector<std::string>& lines,
                          const std::string& verdict = "") {
  const std::size_t last = plain.rfind('\n', plain.size() - 2) + 1;
  std::string text = plain.substr(0, last);
  for (const std::string& line : lines) text += line + "\n";
  return text + (verdict.empty() ? plain.substr(last) : verdict);
}

TEST(ServerWarnings, OneLineUnderTheChecksForEachThingTheServerRefusesOrChanges) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.server) + ": " + c.what);
    const Shown plain = run(c.file, {"F.OUT"});
    ASSERT_EQ(plain.code, 0) << plain.out;
    ASSERT_TRUE(plain.out.ends_with("\nF.OUT: PASS\n"));

    const Shown warned = run(c.file, {"--server", c.server, "F.OUT"});
    EXPECT_EQ(warned.code, 0) << "warnings alone keep the exit code";
    EXPECT_EQ(warned.out, with_warnings(plain.out, c.warnings));
    EXPECT_EQ(warned.err, "");

    const Shown strict = run(c.file, {"--server", c.server, "--strict", "F.OUT"});
    EXPECT_EQ(strict.code, c.warnings.empty() ? 0 : 1);
    EXPECT_EQ(strict.out, c.warnings.empty()
                              ? plain.out
                              : with_warnings(plain.out, c.warnings, "F.OUT: FAIL (warnings)\n"));
    EXPECT_EQ(strict.err, "");
  }
}

TEST(ServerWarnings, StrictNamesWarningsAfterTheFailedChecksAndKeepsTheWorstExitCode) {
  std::string broken = upload_file_of_size(153601);
  broken.back() = 'X';
  FakePlatform os;
  os.add_file("BAD.OUT", broken);
  os.add_file("GOOD.OUT", test::worked_example_file());
  EXPECT_EQ(pfhinfo_main(os, {"--strict", "--server", "pi_pacsat", "GOOD.OUT", "BAD.OUT"}), 1);
  EXPECT_TRUE(os.out_text.ends_with(
      "  body checksum: FAILED: stored 0x821C, computed 0x8232 over the 153422 body bytes from "
      "offset 179\n"
      "warning: pi_pacsat refuses uploads over 153600 bytes: this file has 153601\n"
      "BAD.OUT: FAIL (body checksum, warnings)\n"))
      << os.out_text;
  EXPECT_NE(os.out_text.find("\nGOOD.OUT: PASS\n"), std::string::npos);
  EXPECT_EQ(pfhinfo_main(os, {"--strict", "--server", "pi_pacsat", "GOOD.OUT", "MISSING"}), 2);
}

TEST(ServerWarnings, BodyOptionTakesTheServerOptions) {
  FakePlatform os;
  os.add_file("F.OUT", upload_file(set_text(pfh_id::title, 65)));
  EXPECT_EQ(pfhinfo_main(os, {"--server", "pacsatsw", "--strict", "--body", "BODY", "F.OUT"}), 1);
  EXPECT_EQ(os.file("BODY"), "BBBB");
  EXPECT_TRUE(os.out_text.ends_with(text_warning("pacsatsw", "title", 64, 65) +
                                    "\nF.OUT: FAIL (warnings)\nbody: 4 bytes written to BODY\n"))
      << os.out_text;
}

TEST(ServerWarnings, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--server"}, "pfhinfo: --server takes a server: pi_pacsat or pacsatsw\n"},
      {{"--server", "pacsat", "F.OUT"}, "pfhinfo: unknown server pacsat: pi_pacsat or pacsatsw\n"},
      {{"--server", "pi_pacsat", "--server", "pacsatsw", "F.OUT"},
       "pfhinfo: --server given twice\n"},
      {{"--strict", "F.OUT"}, "pfhinfo: --strict needs --server\n"},
      {{"--server", "pi_pacsat"}, "pfhinfo: no file given\n"},
      {{"--server", "pi_pacsat", "F.OUT", "--strict"}, "pfhinfo: unknown option --strict\n"},
      {{"--json", "--body", "B", "F.OUT"}, "pfhinfo: --json cannot be used with --body\n"},
      {{"--strict", "--server", "pi_pacsat", "--body", "B"},
       "pfhinfo: --body takes OUT and one FILE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Shown result = run(test::worked_example_file(), c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.error);
    EXPECT_NE(result.err.find("\nusage: pfhinfo FILE...  "), std::string::npos);
  }
}

}  // namespace
}  // namespace tovrank::pfhinfo
