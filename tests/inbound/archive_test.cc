// A packed body read back with minizip: the one file of an archive that
// the project's pkzip wrote, and the archives that are refused.
#include "inbound/archive.h"

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace tovrank::inbound {
namespace {

std::string packed(const test::TempDir& dir, const std::vector<std::string>& names,
                   const std::string& content) {
  // Each file ends in its own name, so the contents differ between entries and the caller has to
  // expect the name after the text.
  for (const std::string& name : names) test::write_file(dir / name, content + name);
  test::ProcessSpec request;
  request.argv = {test::bin("pkzip"), "BODY.ZIP"};
  request.argv.insert(request.argv.end(), names.begin(), names.end());
  request.cwd = dir.path();
  const test::ProcessResult result = test::run_process(request);
  // Not an ASSERT: those can only be used in functions that return void.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return test::read_file(dir / "BODY.ZIP");
}

TEST(UnpackSingle, TheFileOfAPkzipArchive) {
  test::TempDir dir;
  std::string text;
  // Bytes above 0x7F and CRLF line ends have to come back unchanged, with no conversion of text.
  for (int i = 0; i < 3000; ++i) text += "SP Q9ABC < F6XYZ \xE9t\xE9 " + std::to_string(i) + "\r\n";
  const std::string archive = packed(dir, {"FF1301T1.IN"}, text);
  std::string content;
  std::string why;
  ASSERT_EQ(unpack_single(archive, content, why), 0) << why;
  EXPECT_EQ(content, text + "FF1301T1.IN");
}

TEST(UnpackSingle, RefusedArchives) {
  test::TempDir dir;
  const std::string two = packed(dir, {"A.IN", "B.IN"}, "text");
  // A local header is 30 bytes and the name A.IN 4 more, so without an extra field the data begins
  // at 34 and byte 40 lies inside it.
  std::string damaged = packed(dir, {"A.IN"}, std::string(5000, 'a'));
  // A byte of the deflate stream changed: the CRC or the stream fails.
  damaged[40] = static_cast<char>(damaged[40] ^ 0x55);
  struct Case {
    const char* name;
    std::string archive;
    const char* why;
  };
  const Case cases[] = {
      {"two files", two, "archive holds 2 files, not one"},
      {"not an archive", "SP Q9ABC < F6XYZ\r\n", "body is not a PKZIP archive"},
      {"empty", "", "body is not a PKZIP archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh strings for each case, so a reason left by the one before cannot pass for this one's.
    std::string content;
    std::string why;
    EXPECT_EQ(unpack_single(c.archive, content, why), -1);
    EXPECT_EQ(why, c.why);
  }
  std::string content;
  std::string why;
  // Kept out of the table because the full reason depends on which check notices the damage first;
  // only the common part is compared.
  EXPECT_EQ(unpack_single(damaged, content, why), -1);
  EXPECT_NE(why.find("archive entry"), std::string::npos) << why;
}

}  // namespace
}  // namespace tovrank::inbound
