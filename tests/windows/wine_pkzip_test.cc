// pkzip.exe packs every body to the same archive bytes as the Linux pkzip,
// at both efforts: the same engines from the same sources.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "support/mail_bodies.h"
#include "windows/wine.h"

namespace tovrank::test {
namespace {

using WinePkzip = WineSuite<>;

// Runs both builds on the same input file in the same directory, once per body and effort, then
// compares the two archives whole, headers included.
TEST_F(WinePkzip, PacksEveryBodyToTheLinuxBuildsBytes) {
  for (const char* effort : {"best", "fast"}) {
    SCOPED_TRACE(effort);
    // One directory serves every body of an effort, so from the second body on both runs start
    // with the previous L.ZIP and W.ZIP in place.
    TempDir dir;
    for (std::size_t i = 0; i < mail_bodies().size(); ++i) {
      const MailBody& body = mail_bodies()[i];
      SCOPED_TRACE(body.what);
      const std::string name = "BODY" + std::to_string(i) + ".IN";
      write_file(dir / name, body.bytes);
      // ZIP entries carry a local modification time; this fixes it at 1993-06-13 19:33:20 UTC, and
      // TZ makes both runs read it alike.
      const timespec times[2] = {{740000000, 0}, {740000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
      const std::string option = std::string("--effort=") + effort;
      const ProcessResult linux_run =
          run_process({{bin("pkzip"), option, "L.ZIP", name}, dir.path(), {{"TZ", "UTC"}}, {}, ""});
      ASSERT_EQ(linux_run.exit_code, 0) << linux_run.err;
      const ProcessResult windows_run =
          run_process({{kWine, windows_bin_dir() + "/pkzip.exe", option, "W.ZIP", name},
                       dir.path(),
                       {{"TZ", "UTC"},
                        {"WINEPREFIX", wine_prefix()},
                        {"WINEDEBUG", "-all"},
                        {"WINELOADER", kWine}},
                       {},
                       ""});
      ASSERT_EQ(windows_run.exit_code, 0) << windows_run.err;
      // Comparing inside EXPECT_TRUE keeps binary archives out of the failure message, and the
      // loop goes on to the next body.
      EXPECT_TRUE(read_file(dir / "W.ZIP") == read_file(dir / "L.ZIP"));
    }
  }
}

}  // namespace
}  // namespace tovrank::test
