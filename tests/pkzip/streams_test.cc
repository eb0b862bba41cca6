// pkzip's deflate streams on mail of every size an upload has: the archive
// stays one plain entry (method 8, CRC-32 and sizes in both headers, no data
// descriptor), best keeps the smaller of libdeflate's and zopfli's stream,
// fast is zlib's default level, and every reader a station meets takes
// the result: Info-ZIP unzip, Python's zipfile, minizip and java.util.zip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deflate_stream.h"
#include "support/mail_bodies.h"
#include "support/process.h"

namespace tovrank::test {
namespace {

// Reads `width` bytes from offset `at` as a little-endian number, going from the last byte to the
// first so that the first ends up lowest: bytes 08 00 give 0, then (0 << 8) | 8 = 8. The result
// holds at most four bytes, and `at` + `width` must lie within `bytes`, since the index isn't
// checked.
std::uint32_t le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed, and its
    // sign bits would overwrite the bytes already gathered.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The one entry's deflate stream, after checking the archive's structure
// field by field: one local header, one central header, the end record.
std::string single_entry_stream(const std::string& zip, std::string_view name,
                                std::string_view data) {
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\3\4", 4));
  const std::uint32_t flags = le(zip, 6, 2);
  // Bit 3 of the flags would move the CRC-32 and sizes behind the data. With it clear, the local
  // header's own fields at 14, 18 and 22 can be checked below.
  EXPECT_EQ(flags & 8, 0u) << "no data descriptor";
  EXPECT_EQ(le(zip, 8, 2), 8u) << "deflated";
  EXPECT_EQ(le(zip, 14, 4), crc_of(data));
  // The compressed size is taken from the archive itself and then used to find the central header,
  // so a wrong value shows up as a missing signature there.
  const std::uint32_t packed = le(zip, 18, 4);
  EXPECT_EQ(le(zip, 22, 4), data.size());
  EXPECT_EQ(le(zip, 26, 2), name.size());
  // The extra field must be empty, because the offsets below put the data straight after the name,
  // at 30 + the name's length.
  EXPECT_EQ(le(zip, 28, 2), 0u);
  EXPECT_EQ(zip.substr(30, name.size()), name);
  // With the 8-character name BODY0.IN and 100 packed bytes, the central header is at 30 + 8 + 100
  // = 138, the end record at 138 + 46 + 8 = 192, and the archive is 192 + 22 = 214 bytes long.
  const std::size_t central = 30 + name.size() + packed;
  EXPECT_EQ(zip.substr(central, 4), std::string("PK\1\2", 4));
  EXPECT_EQ(le(zip, central + 8, 2), flags);
  EXPECT_EQ(le(zip, central + 10, 2), 8u);
  EXPECT_EQ(le(zip, central + 16, 4), crc_of(data));
  EXPECT_EQ(le(zip, central + 20, 4), packed);
  EXPECT_EQ(le(zip, central + 24, 4), data.size());
  const std::size_t end = central + 46 + name.size();
  EXPECT_EQ(zip.substr(end, 4), std::string("PK\5\6", 4));
  EXPECT_EQ(le(zip, end + 10, 2), 1u) << "one entry";
  // The end record is 22 bytes when it has no comment, so an exact total also rules out an archive
  // comment or trailing bytes.
  EXPECT_EQ(zip.size(), end + 22);
  return zip.substr(30 + name.size(), packed);
}

// Compresses in one call, as the yardstick for both efforts: fast must equal this stream byte for
// byte, best must beat its size on mail.
std::string zlib_default_stream(std::string_view data) {
  z_stream z{};
  // Negative window bits ask for raw deflate, with no zlib header or checksum around it, which is
  // the form a ZIP entry stores.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings just made, so it comes after the init. A buffer of that size
  // lets a single Z_FINISH call reach Z_STREAM_END.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Only a view: the string behind `s` must outlive the span.
std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Runs the program under test with `dir` as its working directory, so that archives and inputs can
// be given as bare names.
ProcessResult pkzip(const TempDir& dir, std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
  args.insert(args.begin(), bin("pkzip"));
  // ZIP timestamps carry no time zone, so the zone is pinned to keep a local time from differing
  // between machines.
  env.emplace_back("TZ", "UTC");
  return run_process({args, dir.path(), env, {"PKZIP_EFFORT"}, ""});
}

// Each body packed in `dir` as BODYn.ZIP from BODYn.IN, with `args` before
// the archive's name.
void pack_all(const TempDir& dir, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The ASSERTs in this loop leave only pack_all, not the test that called it; that test goes on
  // and reads whatever archives exist.
  for (std::size_t i = 0; i < mail_bodies().size(); ++i) {
    const std::string name = "BODY" + std::to_string(i);
    write_file(dir / (name + ".IN"), mail_bodies()[i].bytes);
    // Access and modification time are both set to 1993-06-13 19:33:20 UTC, after the write that
    // would otherwise leave the current time. Packing the same body twice must not depend on when
    // its file was written.
    const timespec times[2] = {{740000000, 0}, {740000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / (name + ".IN")).c_str(), times, 0), 0);
    // A fresh copy for each body, so that the names of earlier bodies don't pile up on the command
    // line.
    std::vector<std::string> argv = args;
    argv.push_back(name);
    argv.push_back(name + ".IN");
    const ProcessResult run = pkzip(dir, argv, env);
    ASSERT_EQ(run.exit_code, 0) << mail_bodies()[i].what << ": " << run.err;
    ASSERT_EQ(run.out + run.err, "");
  }
}

TEST(PkzipStreams, BestKeepsTheSmallerOfLibdeflatesAndZopflisStream) {
  TempDir dir;
  pack_all(dir, {});
  for (std::size_t i = 0; i < mail_bodies().size(); ++i) {
    const MailBody& body = mail_bodies()[i];
    SCOPED_TRACE(body.what);
    const std::string name = "BODY" + std::to_string(i);
    const std::string stream =
        single_entry_stream(read_file(dir / (name + ".ZIP")), name + ".IN", body.bytes);
    const auto data = as_bytes(body.bytes);
    const std::size_t libdeflate = pkzip::libdeflate_stream(data).size();
    // Together with the zopfli check below, this bounds the stream by the smaller of the two
    // candidates.
    EXPECT_LE(stream.size(), libdeflate);
    // The work granted to zopfli depends on the body's size and libdeflate's result. Zero
    // iterations means there is no zopfli stream to compare with.
    const pkzip::ZopfliWork work = pkzip::zopfli_work(body.bytes.size(), libdeflate);
    if (work.iterations > 0) {
      EXPECT_LE(stream.size(), pkzip::zopfli_stream(data, work).size());
    }
    // A strict gain over zlib is asked only of bodies marked as mail; for the others a tie or a
    // loss is accepted.
    if (body.mail) {
      EXPECT_LT(stream.size(), zlib_default_stream(body.bytes).size());
    }
  }
}

// Mail packs well below zlib's default level; within a percent of zopfli
// at its full work (15 iterations, 15 blocks) where zopfli is given less.
TEST(PkzipStreams, MailPacksWithinAPercentOfZopfliAtItsFullWork) {
  TempDir dir;
  pack_all(dir, {});
  // The bodies are picked by position, so reordering mail_bodies() changes what this test covers.
  for (std::size_t i = 1; i <= 5; ++i) {
    const MailBody& body = mail_bodies()[i];
    SCOPED_TRACE(body.what);
    const std::string zip = read_file(dir / ("BODY" + std::to_string(i) + ".ZIP"));
    const std::size_t packed = le(zip, 18, 4);
    const std::size_t zlib = zlib_default_stream(body.bytes).size();
    const std::size_t zopfli = pkzip::zopfli_stream(as_bytes(body.bytes), {15, 15}).size();
    EXPECT_LT(packed, zlib) << "zlib " << zlib;
    // One percent in whole numbers: if zopfli needs 2000 bytes, 2020 passes (202000 <= 202000) and
    // 2021 fails (202100 > 202000).
    EXPECT_LE(packed * 100, zopfli * 101) << "zopfli " << zopfli;
  }
}

TEST(PkzipStreams, FastIsZlibsDefaultLevelByOptionOrEnvironment) {
  struct Way {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool fast;
  };
  // The row that sets both shows which one wins: the variable says fast, the option says best, and
  // best is expected.
  const Way ways[] = {
      {"--effort=fast", {"--effort=fast"}, {}, true},
      {"--effort fast", {"--effort", "fast"}, {}, true},
      {"PKZIP_EFFORT=fast", {}, {{"PKZIP_EFFORT", "fast"}}, true},
      {"the option over the variable", {"--effort=best"}, {{"PKZIP_EFFORT", "fast"}}, false},
      {"PKZIP_EFFORT=best", {}, {{"PKZIP_EFFORT", "best"}}, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // A new directory for each way, so that no archive from the previous way can be read by
    // mistake.
    TempDir dir;
    pack_all(dir, way.args, way.env);
    for (std::size_t i = 0; i < mail_bodies().size(); ++i) {
      SCOPED_TRACE(mail_bodies()[i].what);
      const std::string name = "BODY" + std::to_string(i);
      const std::string stream = single_entry_stream(read_file(dir / (name + ".ZIP")), name + ".IN",
                                                     mail_bodies()[i].bytes);
      const std::string zlib = zlib_default_stream(mail_bodies()[i].bytes);
      if (way.fast) {
        // Equal bytes, not just equal size: this holds only while the program and this test use
        // zlib builds that produce the same output.
        EXPECT_EQ(stream, zlib);
      } else {
        EXPECT_EQ(stream.size(),
                  pkzip::best_deflate_stream(as_bytes(mail_bodies()[i].bytes)).size());
      }
    }
  }
}

TEST(PkzipStreams, AnUnknownEffortIsAUsageErrorAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* err;
  };
  // The values are matched exactly, so an empty one and an upper-case BEST are refused, and the
  // message names the option or the variable it came from. The last row has a valid effort but no
  // archive, which gives the usage line instead.
  const Case cases[] = {
      {{"--effort=slow", "OUT", "a.txt"}, {}, "pkzip: --effort: slow is neither fast nor best\n"},
      {{"--effort=", "OUT", "a.txt"}, {}, "pkzip: --effort:  is neither fast nor best\n"},
      {{"OUT", "a.txt"},
       {{"PKZIP_EFFORT", "BEST"}},
       "pkzip: PKZIP_EFFORT: BEST is neither fast nor best\n"},
      {{"--effort=best"}, {}, "usage: pkzip ARCHIVE FILE...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    write_file(dir / "a.txt", "text");
    const ProcessResult run = pkzip(dir, c.args, c.env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // The input must be the only file left: neither an archive nor a temporary file may appear.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
  }
}

TEST(PkzipStreams, TheSameFileAlwaysPacksToTheSameBytes) {
  // Two directories packed one after the other: the pinned file times and the bare names leave the
  // bodies as the only input to the bytes.
  TempDir first;
  TempDir second;
  pack_all(first, {});
  pack_all(second, {});
  for (std::size_t i = 0; i < mail_bodies().size(); ++i) {
    SCOPED_TRACE(mail_bodies()[i].what);
    const std::string name = "BODY" + std::to_string(i) + ".ZIP";
    EXPECT_EQ(read_file(first / name), read_file(second / name));
  }
}

// ---- The readers ----

// The entry through minizip's reader, which checks the CRC-32 at the end.
std::string minizip_read(const std::string& archive) {
  // Failures come back as text in parentheses instead of data, so the caller's comparison fails
  // and can print the reason.
  unzFile zip = unzOpen64(archive.c_str());
  if (zip == nullptr) return "(minizip: cannot open)";
  std::string out = "(minizip: no entry)";
  if (unzGoToFirstFile(zip) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
    out.clear();
    char buffer[4096];
    int n;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    if (n < 0) out = "(minizip: read error " + std::to_string(n) + ")";
    // minizip reports a CRC mismatch only when the entry has been read to its end, which is why
    // the loop above runs until nothing is left.
    if (unzCloseCurrentFile(zip) != UNZ_OK) out = "(minizip: CRC error)";
    if (unzGoToNextFile(zip) != UNZ_END_OF_LIST_OF_FILE) out = "(minizip: a second entry)";
  }
  unzClose(zip);
  return out;
}

// Python's zipfile: the archive's own test (every CRC) and the one entry
// written out as ARCHIVE.py.
constexpr const char* kPythonReader = R"(
import sys, zipfile
for name in sys.argv[1:]:
    with zipfile.ZipFile(name) as z:
        assert z.testzip() is None, name
        (info,) = z.infolist()
        assert info.compress_type == zipfile.ZIP_DEFLATED, name
        open(name + ".py", "wb").write(z.read(info))
)";

// java.util.zip as Falcon reads: ZipInputStream through the local headers,
// each entry written out as ARCHIVE.java, and ZipFile through the central
// directory, which must agree.
constexpr const char* kJavaReader = R"(
import java.io.*;
import java.util.zip.*;
public class ReadZip {
  public static void main(String[] args) throws Exception {
    for (String name : args) {
      byte[] data;
      try (ZipInputStream in = new ZipInputStream(new FileInputStream(name))) {
        ZipEntry entry = in.getNextEntry();
        data = in.readAllBytes();
        if (entry.getMethod() != ZipEntry.DEFLATED) throw new Exception(name + ": not deflated");
        if (in.getNextEntry() != null) throw new Exception(name + ": a second entry");
      }
      try (ZipFile zip = new ZipFile(name)) {
        ZipEntry entry = zip.entries().nextElement();
        byte[] again = zip.getInputStream(entry).readAllBytes();
        if (!java.util.Arrays.equals(data, again)) throw new Exception(name + ": readers differ");
        CRC32 crc = new CRC32();
        crc.update(data);
        if (crc.getValue() != entry.getCrc()) throw new Exception(name + ": CRC");
      }
      try (FileOutputStream out = new FileOutputStream(name + ".java")) { out.write(data); }
    }
  }
}
)";

// Holds no state; it only carries the effort's name to the test below.
class PkzipReaders : public ::testing::TestWithParam<const char*> {};

TEST_P(PkzipReaders, EveryReaderTakesEveryStream) {
  const std::string effort = GetParam();
  TempDir dir;
  pack_all(dir, {"--effort=" + effort});
  std::vector<std::string> archives;
  for (std::size_t i = 0; i < mail_bodies().size(); ++i) {
    archives.push_back("BODY" + std::to_string(i) + ".ZIP");
  }
  // With -c, sys.argv[0] is "-c" itself, so the script's argv[1:] is exactly the list of archives.
  std::vector<std::string> python = {"python3", "-c", kPythonReader};
  python.insert(python.end(), archives.begin(), archives.end());
  const ProcessResult py = run_process({python, dir.path(), {}, {}, ""});
  EXPECT_EQ(py.exit_code, 0) << py.err;

  const bool java = !find_on_path("java").empty();
  if (java) {
    write_file(dir / "ReadZip.java", kJavaReader);
    // Given a source file, java compiles and runs it in one step, so no separate javac call is
    // needed.
    std::vector<std::string> argv = {"java", "ReadZip.java"};
    argv.insert(argv.end(), archives.begin(), archives.end());
    const ProcessResult run = run_process({argv, dir.path(), {}, {}, ""});
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  for (std::size_t i = 0; i < mail_bodies().size(); ++i) {
    const MailBody& body = mail_bodies()[i];
    SCOPED_TRACE(body.what);
    const std::string& archive = archives[i];
    const std::string entry = "BODY" + std::to_string(i) + ".IN";
    const ProcessResult test = run_process({{"unzip", "-t", archive}, dir.path(), {}, {}, ""});
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    // With -p, unzip writes only the entry's data to standard output, so it can be compared
    // directly with the body.
    EXPECT_EQ(run_process({{"unzip", "-p", archive, entry}, dir.path(), {}, {}, ""}).out,
              body.bytes);
    // EXPECT_TRUE on == keeps whole bodies out of the failure text, where EXPECT_EQ would print
    // both.
    EXPECT_TRUE(read_file(dir / (archive + ".py")) == body.bytes) << "Python's zipfile";
    // The second read runs only if the comparison fails, to show what minizip returned.
    EXPECT_TRUE(minizip_read(dir / archive) == body.bytes) << minizip_read(dir / archive);
    if (java) {
      EXPECT_TRUE(read_file(dir / (archive + ".java")) == body.bytes) << "java.util.zip";
    }
  }
  // Skipping comes last so that the other readers are still checked without java; a failure
  // recorded earlier still counts as a failure.
  if (!java) GTEST_SKIP() << "java is not installed: java.util.zip not tried";
}

INSTANTIATE_TEST_SUITE_P(Efforts, PkzipReaders, ::testing::Values("best", "fast"));

}  // namespace
}  // namespace tovrank::test
