// The built pfhmake end to end: run in a temporary directory with the clock
// frozen, console bytes, exit code and files compared; packed bodies read
// back with Info-ZIP unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/station.h"
#include "support/mail_bodies.h"
#include "support/worked_example.h"

namespace tovrank::test {
namespace {

using Args = std::vector<std::string>;

// pfhmake in `dir` at kClock, UTC; pkzip is the one beside it unless
// `path` puts another first.
ProcessResult pfhmake(const TempDir& dir, Args args, const std::string& path = "/usr/bin:/bin") {
  // The program goes in front here, before the list is moved into the request, so callers pass
  // just the options and FILE.
  args.insert(args.begin(), bin("pfhmake"));
  ProcessSpec request = frozen_clock(kClock, kZone, std::move(args));
  // Running inside the temporary directory lets the tests use bare file names, which then show up
  // unchanged in the expected messages.
  request.cwd = dir.path();
  request.env.emplace_back("PATH", path);
  return run_process(request);
}

// The help is compared byte for byte, so a change to an option, its note or a file type has to be
// made here too. The 2147915648 seconds in it are 2^31 plus five days of 86400.
constexpr const char* kUsageText =
    "usage: pfhmake [options] FILE\n"
    "Writes FILE's PACSAT upload file: the header, then FILE or its PKZIP archive.\n"
    "\n"
    "  -o, --output OUT        upload file to write (default: FILE's name + \".out\")\n"
    "      --source CALL       source callsign, also the AX.25 uploader (required)\n"
    "      --dest CALL         destination (default: ALL)\n"
    "      --type N            file type, see below (default: 0)\n"
    "      --title TEXT        title (default: FILE's name)\n"
    "      --keywords TEXT     keywords (default: none)\n"
    "      --user-name NAME    user file name, also the name in the archive\n"
    "                          (default: FILE's name)\n"
    "      --expire DAYS       expire time, DAYS after the create time (default: 30)\n"
    "      --expire-at DATE    expire at DATE, UTC: YYYY-MM-DD[THH:MM:SSZ]\n"
    "                          (instead of --expire)\n"
    "      --priority N        priority, 0 to 255 (default: 0)\n"
    "      --bid TEXT          bulletin id item (default: none)\n"
    "      --bbs-type C        BBS message type item, one character (default: none)\n"
    "      --description TEXT  file description item (default: none)\n"
    "      --compress WHEN     pack with pkzip: never, always or auto (default: auto)\n"
    "      --limit BYTES       auto packs a FILE larger than BYTES (default: 2000)\n"
    "      --server NAME       also warn of what server NAME would refuse or change\n"
    "                          (pi_pacsat or pacsatsw)\n"
    "      --strict            write nothing when a warning is given\n"
    "      --force             write what no reader would take (see below)\n"
    "  -h, --help              show this text and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "File types (--type):\n"
    "         0  ASCII text\n"
    "         1  BBS message body (single message)\n"
    "         2  BBS import/export file (multiple messages)\n"
    "    3 to 5  whole-orbit and CPE data\n"
    "         6  MS-DOS .exe\n"
    "         7  MS-DOS .com\n"
    "         8  Keplerian elements, NASA 2-line\n"
    "         9  Keplerian elements, AMSAT format\n"
    "        10  compressed simple ASCII text\n"
    "       255  escape: --description says what the file is\n"
    "\n"
    "Texts hold at most 255 characters. --compress auto stores FILE when its\n"
    "archive would not be smaller. OUT is written as OUT.tmp and renamed when whole;\n"
    "pkzip packs a copy of FILE in the directory .OUT.work. On success one line names\n"
    "OUT and its size. Warnings and notes of the readers go to standard error, with\n"
    "the servers' clock at the create time. Without --force, no header over 1024\n"
    "bytes is written (PacSatSW's buffers hold 1024, Falcon reads none over 1025),\n"
    "nor an expire time more than 2147915648 seconds after the create time (PacSatSW\n"
    "deletes such a file at once). Exit code: 0 written;\n"
    "1 writing failed; 2 an option or FILE refused, nothing written.\n";

TEST(PfhmakeProgram, WorkedExampleValuesGiveTheConversionsHeaderByteForByte) {
  TempDir dir;
  write_file(dir / "FF1301T1.IN", std::string(kWorkedExampleBody));
  const ProcessResult result =
      pfhmake(dir, {"--source", "Q0XYZ", "--dest", "Q9ABC", "--title", "FF1301T1.IN", "--keywords",
                    "BBS MAIL", "--user-name", "FF1301T1.IN", "--type", "2", "--expire", "2",
                    "FF1301T1.IN"});
  // The 183 bytes count the header and the body together, that is, the size of the finished file.
  EXPECT_EQ(result.out, "FF1301T1.IN.out: 183 bytes written (body stored)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  // The exact listing also shows that the temporary OUT.tmp did not stay behind.
  EXPECT_EQ(list_dir(dir.path()), (Args{"FF1301T1.IN", "FF1301T1.IN.out"}));
  EXPECT_EQ(read_file(dir / "FF1301T1.IN.out"), worked_example_file());
}

TEST(PfhmakeProgram, HelpListsEveryOptionWithItsDefault) {
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    // Neither FILE nor --source is given, so this also shows that help is answered before the
    // required arguments are looked for.
    const ProcessResult result = pfhmake(dir, {option});
    EXPECT_EQ(result.out, kUsageText);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(list_dir(dir.path()), Args{});
  }
}

// Long enough to pass the default limit, lines of CR LF and bytes above
// 127, so neither the archive nor its read-back passes by chance.
std::string bulletin() {
  std::string text;
  // The loop ends at the first whole line that reaches 17000 bytes, well past the default limit of
  // 2000, so auto packs the text.
  for (int line = 0; text.size() < 17000; ++line) {
    text += "Line " + std::to_string(line) + " de F6XYZ \xE9t\xE9 " +
            std::string(static_cast<std::size_t>(line % 37), static_cast<char>('A' + line % 26)) +
            "\r\n";
  }
  return text;
}

TEST(PfhmakeProgram, PackedBodyIsAnArchiveOfFileUnderItsUserName) {
  // The first case relies on auto packing. The last gives the entry the name that pfhmake
  // otherwise uses for its own archive in the work directory, so copy and archive must be kept
  // apart there.
  const struct {
    Args options;
    std::string entry;
  } cases[] = {
      {{}, "bulletin.txt"},
      {{"--user-name", "BULL0613.TXT", "--compress", "always"}, "BULL0613.TXT"},
      {{"--user-name", "pack.zip"}, "pack.zip"},
  };
  const std::string text = bulletin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TempDir dir;
    // Extracted bodies go to a second directory, so that they do not disturb the listing of the
    // first.
    TempDir scratch;
    write_file(dir / "bulletin.txt", text);
    Args args = {"--source", "Q0XYZ-1", "bulletin.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = pfhmake(dir, args);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    // This one is fatal: the checks below take the upload apart and mean nothing if the reader
    // rejects it.
    ASSERT_EQ(pfhinfo({dir / "bulletin.txt.out"}).exit_code, 0);
    const std::string file = read_file(dir / "bulletin.txt.out");
    EXPECT_EQ(result.out, "bulletin.txt.out: " + std::to_string(file.size()) +
                              " bytes written (body packed by pkzip)\n");
    // The copy, the archive and their directory are gone; FILE stays.
    EXPECT_EQ(list_dir(dir.path()), (Args{"bulletin.txt", "bulletin.txt.out"}));
    EXPECT_EQ(read_file(dir / "bulletin.txt"), text);

    const std::vector<HeaderItem> items = read_items(file, nullptr);
    // Item 0x19 tells how the body is stored: one byte, 2 for a packed body and 0 for a plain one.
    EXPECT_EQ(item_value(items, 0x19), std::string(1, '\2'));
    EXPECT_EQ(item_value(items, 0x26), c.entry);
    const std::string archive = scratch / "body.zip";
    // The helper both returns the body and leaves it at the given path, where unzip can open it as
    // an archive.
    const std::string body = pfhinfo_body(dir / "bulletin.txt.out", archive);
    EXPECT_LT(body.size(), text.size());
    const ProcessResult test = unzip({"-t", archive});
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
    // With -Z1 unzip prints bare entry names, one to a line, so equality proves that there is a
    // single entry as well as its name.
    EXPECT_EQ(unzip({"-Z1", archive}).out, c.entry + "\n");
    // With -p the entry goes to standard output unconverted, which keeps the CR LF pairs and the
    // bytes above 127 comparable.
    const ProcessResult content = unzip({"-p", archive, c.entry});
    EXPECT_EQ(content.exit_code, 0) << content.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 17000-byte texts; the size
    // is enough of a hint.
    EXPECT_TRUE(content.out == text) << "unpacked " << content.out.size() << " bytes";
  }
}

// The one entry's deflate stream and its compressed size field.
std::string entry_stream(const std::string& zip) {
  // Reads a little-endian number from its highest byte down: the bytes 34 12 (hex) give 0x12 first
  // and then 0x1234. The at() call throws on a position past the end, so a truncated archive fails
  // the test instead of being read beyond its bytes.
  const auto le = [&](std::size_t at, int width) {
    std::size_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(zip.at(at + static_cast<std::size_t>(i)));
    }
    return value;
  };
  // The stream starts after the 30 fixed bytes of the local header, the name (length at 26) and
  // the extra field (length at 28). For "mail.txt" without an extra field that is 30 + 8 + 0 = 38.
  // The length comes from the compressed size at 18, so that field must be filled in the local
  // header itself.
  return zip.substr(30 + le(26, 2) + le(28, 2), le(18, 4));
}

// pfhmake packs as pkzip does on its own: the best stream by default, zlib's
// default level where PKZIP_EFFORT=fast is in its environment.
TEST(PfhmakeProgram, PacksWithTheStreamPkzipMakesAtTheEffortOfItsEnvironment) {
  // At 10000 bytes or so the text is meant to lie above the default limit, so that auto reaches
  // pkzip just as the forced setting does.
  const std::string mail = mail_text(10000, 2);
  for (const char* effort : {"best", "fast"}) {
    for (const char* compress : {"auto", "always"}) {
      SCOPED_TRACE(std::string(effort) + ", --compress " + compress);
      TempDir dir;
      TempDir scratch;
      write_file(dir / "mail.txt", mail);
      // The request is built by hand because the pfhmake helper offers no way to add PKZIP_EFFORT
      // to the environment.
      ProcessSpec request =
          frozen_clock(kClock, kZone,
                       {bin("pfhmake"), "--source", "Q0XYZ-1", "--compress", compress, "mail.txt"});
      request.cwd = dir.path();
      request.env.emplace_back("PATH", "/usr/bin:/bin");
      request.env.emplace_back("PKZIP_EFFORT", effort);
      const ProcessResult result = run_process(request);
      ASSERT_EQ(result.exit_code, 0) << result.err;
      const std::string body = pfhinfo_body(dir / "mail.txt.out", scratch / "body.zip");

      write_file(scratch / "mail.txt", mail);
      // The reference run gets its effort from the argument and has the variable removed, so a
      // value inherited from the tester's shell cannot change it. The archive name "ALONE" comes
      // back as ALONE.ZIP.
      const ProcessResult alone =
          run_process({{bin("pkzip"), std::string("--effort=") + effort, "ALONE", "mail.txt"},
                       scratch.path(),
                       {},
                       {"PKZIP_EFFORT"},
                       ""});
      ASSERT_EQ(alone.exit_code, 0) << alone.err;
      // Just the deflate streams are compared, since the headers around them may differ, in their
      // time stamps for one.
      EXPECT_TRUE(entry_stream(body) == entry_stream(read_file(scratch / "ALONE.ZIP")));
    }
  }
  TempDir fast;
  TempDir best;
  // This guards the loop above: if both efforts gave the same stream for this text, the
  // comparisons there would hold even for a pfhmake that ignored the variable.
  for (const TempDir* dir : {&fast, &best}) {
    write_file(*dir / "mail.txt", mail);
    run_process({{bin("pkzip"), dir == &fast ? "--effort=fast" : "--effort=best", "A", "mail.txt"},
                 dir->path(),
                 {},
                 {},
                 ""});
  }
  EXPECT_LT(entry_stream(read_file(best / "A.ZIP")).size(),
            entry_stream(read_file(fast / "A.ZIP")).size());
}

// pkzip packs into pfhmake's own work directory, and the archive goes once
// it was read into OUT, which is synced itself: pkzip is told that the
// archive is a work file, which it then does not sync.
TEST(PfhmakeProgram, PkzipIsToldThatTheArchiveIsAWorkFile) {
  TempDir dir;
  TempDir scratch;
  write_file(dir / "bulletin.txt", bulletin());
  const std::string script = scratch / "pkzip";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"${PKZIP_WORK_ARCHIVE-unset}\" \"$@\" > '" +
                         (scratch / "args") + "'\nexec '" + bin("pkzip") + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  ProcessSpec request =
      frozen_clock(kClock, kZone,
                   {bin("pfhmake"), "--source", "Q0XYZ-1", "--compress", "always", "bulletin.txt"});
  request.cwd = dir.path();
  // The directory of the script comes first, because a pkzip found on PATH is taken before the one
  // beside pfhmake.
  request.env.emplace_back("PATH", scratch.path() + ":/usr/bin:/bin");
  // Without this, a value in the tester's own environment could supply the "1" that has to come
  // from pfhmake.
  request.unset_env.push_back("PKZIP_WORK_ARCHIVE");
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  // The names carry no directory: pkzip is started inside the work directory and finds the copy
  // there.
  EXPECT_EQ(read_file(scratch / "args"), "1\npack.zip\nbulletin.txt\n");
  EXPECT_EQ(list_dir(dir.path()), (Args{"bulletin.txt", "bulletin.txt.out"}));
  EXPECT_EQ(pfhinfo({dir / "bulletin.txt.out"}).exit_code, 0);
}

// Bytes that deflate cannot shrink, as a JPEG's are.
std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  // The fixed seed gives the same bytes in every run, so the sizes compared by the test do not
  // vary.
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is used because the low bits of a generator modulo 2^32 repeat after short
    // periods, which deflate could exploit.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A 120 KB JPEG grew by 337 bytes when packed: auto stores it, and says so.
TEST(PfhmakeProgram, AutoStoresWhatPkzipCannotShrink) {
  const std::string photo = incompressible(120000);
  // The two settings part ways here: auto makes the archive and then drops it, the forced setting
  // keeps it although it is larger.
  for (const char* compress : {"auto", "always"}) {
    SCOPED_TRACE(compress);
    TempDir dir;
    write_file(dir / "photo.jpg", photo);
    const ProcessResult result =
        pfhmake(dir, {"--source", "Q0XYZ-1", "--compress", compress, "photo.jpg"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_EQ(pfhinfo({dir / "photo.jpg.out"}).exit_code, 0);
    const std::string file = read_file(dir / "photo.jpg.out");
    const bool stored = std::string(compress) == "auto";
    EXPECT_EQ(result.out,
              "photo.jpg.out: " + std::to_string(file.size()) + " bytes written (body " +
                  (stored ? "stored: its archive would not be smaller" : "packed by pkzip") +
                  ")\n");
    const std::vector<HeaderItem> items = read_items(file, nullptr);
    EXPECT_EQ(item_value(items, 0x19), std::string(1, stored ? '\0' : '\2'));
    if (stored) {
      EXPECT_TRUE(file.ends_with(photo));
      // The 200 bytes are room for the header. It is equally long in both runs, as item 0x19 takes
      // one byte either way, so in the packed run below the growth beyond this bound belongs to
      // the archive.
      EXPECT_LT(file.size(), photo.size() + 200);
    } else {
      EXPECT_GT(file.size(), photo.size() + 200) << "the archive is larger";
    }
    EXPECT_EQ(list_dir(dir.path()), (Args{"photo.jpg", "photo.jpg.out"}));
  }
}

struct RefusalCase {
  const char* name;
  Args args;
  std::string err;
  std::function<void(const TempDir&)> setup = nullptr;
};

// What only a real file system shows: links, case, FIFOs, a huge file.
TEST(PfhmakeProgram, RefusalsOnTheFileSystemWriteNothing) {
  // The other-case row is refused on the name alone, even where the file system would keep the two
  // names apart. In the last row 49710 days are 4294944000 seconds, which still fit 32 bits, but
  // added to the create time they give 5034944000, which do not; a sum cut to 32 bits would land
  // before the create time.
  const RefusalCase cases[] = {
      {"output a hard link to FILE",
       {"-o", "up.out", "notes.txt"},
       "pfhmake: up.out, the output, is FILE itself\n",
       [](const TempDir& dir) {
         // Both names lead to the same file here, and nothing in the names gives that away; it
         // takes the identity of the files to see it.
         std::filesystem::create_hard_link(dir / "notes.txt", dir / "up.out");
       }},
      {"output a symbolic link to FILE",
       {"-o", "up.out", "notes.txt"},
       "pfhmake: up.out, the output, is FILE itself\n",
       [](const TempDir& dir) { std::filesystem::create_symlink("notes.txt", dir / "up.out"); }},
      {"output FILE in another case",
       {"-o", "NOTES.TXT", "notes.txt"},
       "pfhmake: NOTES.TXT, the output, is FILE itself\n"},
      {"temporary name a link to FILE",
       {"notes.txt"},
       "pfhmake: notes.txt.out.tmp, the temporary name, is FILE itself\n",
       [](const TempDir& dir) {
         // Here the name that pfhmake would create on its way to the output already leads to FILE,
         // so opening it for writing could destroy the input.
         std::filesystem::create_symlink("notes.txt", dir / "notes.txt.out.tmp");
       }},
      {"FILE a FIFO",
       {"fifo"},
       "pfhmake: fifo: Not a regular file\n",
       [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0); }},
      {"FILE a directory",
       {"sub"},
       "pfhmake: sub: Is a directory\n",
       [](const TempDir& dir) { std::filesystem::create_directory(dir / "sub"); }},
      {"FILE missing", {"gone.txt"}, "pfhmake: gone.txt: No such file or directory\n"},
      {"FILE too large for the file size item",
       {"--compress", "never", "huge"},
       "pfhmake: huge: 4294967296 bytes, more than the file size item holds\n",
       [](const TempDir& dir) {
         write_file(dir / "huge", "");
         // The size is 2^32, one more than the four-byte size item can hold. Growing an empty file
         // leaves a hole, so the case needs next to no disk space.
         std::filesystem::resize_file(dir / "huge", 4294967296u);  // sparse
       }},
      {"no source", {"--source"}, "pfhmake: --source needs a value CALL\n"},
      {"expire past the last time",
       {"--expire", "49710", "notes.txt"},
       "pfhmake: --expire: 49710 days after 1993-06-13 19:33:20 UTC is past 2106-02-07 06:28:15 "
       "UTC, the last time the header holds\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "notes.txt", "Notes of the net.\r\n");
    if (c.setup) c.setup(dir);
    // The listing is taken after the setup, so the links and directories made there count as
    // already present.
    const Args before = list_dir(dir.path());
    Args args = {"--source", "Q0XYZ"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = pfhmake(dir, args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(list_dir(dir.path()), before);
    // Reading FILE again catches an output written through one of the links, which the listing of
    // names would not show.
    EXPECT_EQ(read_file(dir / "notes.txt"), "Notes of the net.\r\n");
  }
}

// A pkzip on PATH that sends SIGTERM to pfhmake and then waits to be
// stopped by it.
std::string signalling_pkzip(const TempDir& scratch) {
  const std::string script = scratch / "pkzip";
  // $PPID is the process that started the script, so pfhmake has to start it directly. With exec
  // the sleep takes over the shell's process, and stopping that one process leaves no child
  // running for a minute.
  write_file(script, "#!/bin/sh\nkill -TERM $PPID\nexec sleep 60\n");
  ::chmod(script.c_str(), 0755);
  return scratch.path();
}

TEST(PfhmakeProgram, SignalWhilePackingRemovesWorkFilesAndTheirDirectory) {
  TempDir dir;
  TempDir scratch;
  const std::string text = bulletin();
  write_file(dir / "bulletin.txt", text);
  // An older upload stands at the output name, to show that an interrupted run leaves it as it
  // was.
  write_file(dir / "bulletin.txt.out", "OLDER");

  const ProcessResult stopped = pfhmake(dir, {"--source", "Q0XYZ", "bulletin.txt"},
                                        signalling_pkzip(scratch) + ":/usr/bin:/bin");
  // No signal but an exit code of 143 means that pfhmake caught SIGTERM, cleaned up and then
  // exited by itself, rather than being killed by it.
  EXPECT_EQ(stopped.signal, 0);
  EXPECT_EQ(stopped.exit_code, 128 + 15);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, "");
  EXPECT_EQ(list_dir(dir.path()), (Args{"bulletin.txt", "bulletin.txt.out"}));
  EXPECT_EQ(read_file(dir / "bulletin.txt.out"), "OLDER");

  // An ordinary run afterwards shows that the interrupted one left nothing in the way, and that it
  // can replace the older output.
  const ProcessResult next = pfhmake(dir, {"--source", "Q0XYZ", "bulletin.txt"});
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(list_dir(dir.path()), (Args{"bulletin.txt", "bulletin.txt.out"}));
  EXPECT_EQ(pfhinfo({dir / "bulletin.txt.out"}).exit_code, 0);
}

// 100 MB, in chunks: neither this test nor the program holds it whole.
void write_large_file(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  // Adding i / 251 shifts the pattern by one every 251 bytes, so it does not simply repeat every
  // 256 bytes, as i * 131 cut to a byte would.
  for (std::size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  // Whole chunks are written, so the size is rounded up to the next MiB; the 100 MiB asked for
  // below come out exact.
  for (std::size_t done = 0; done < size; done += chunk.size())
    out.write(chunk.data(), chunk.size());
}

// Compares what follows the offset in one file with the whole of the other, a MiB at a time, so
// that the test's memory stays small as well.
bool same_tail(const std::string& file, std::size_t offset, const std::string& body) {
  std::ifstream a(file, std::ios::binary), b(body, std::ios::binary);
  a.seekg(static_cast<std::streamoff>(offset));
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  for (;;) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    // The byte counts are compared first: a tail that is longer or shorter than the body shows up
    // as unequal counts in the last rounds.
    if (a.gcount() != b.gcount() || x.compare(0, a.gcount(), y, 0, b.gcount()) != 0) return false;
    // The short read at the end still counts its bytes; the round after it gets none from either
    // stream, and that ends the loop with success.
    if (a.gcount() == 0) return true;
  }
}

TEST(PfhmakeProgram, HundredMegabyteFileIsStreamedStoredOrPacked) {
  constexpr std::size_t kSize = 100u << 20;
  TempDir dir;
  write_large_file(dir / "big.bin", kSize);
  // The first setting stores the file and the second packs it, so both ways of copying a body are
  // held to the same memory bound.
  for (const char* compress : {"never", "auto"}) {
    SCOPED_TRACE(compress);
    const ProcessResult result =
        pfhmake(dir, {"--source", "Q0XYZ", "--compress", compress, "big.bin"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    // Loosely: the chunks and the header, far below the file's size.
    EXPECT_LT(result.max_rss_kb, 20 * 1024);
    EXPECT_EQ(pfhinfo({dir / "big.bin.out"}).exit_code, 0);
    std::size_t header_length = 0;
    std::ifstream head(dir / "big.bin.out", std::ios::binary);
    // The first 4096 bytes are enough to parse the items, as a header written without --force has
    // at most 1024.
    std::string first(4096, '\0');
    head.read(first.data(), static_cast<std::streamsize>(first.size()));
    ASSERT_FALSE(read_items(first, &header_length).empty());
    if (std::string(compress) == "never") {
      // The size is checked before the contents and must be the header plus FILE to the byte, with
      // no padding between or after.
      EXPECT_EQ(std::filesystem::file_size(dir / "big.bin.out"), header_length + kSize);
      EXPECT_TRUE(same_tail(dir / "big.bin.out", header_length, dir / "big.bin"));
    } else {
      TempDir scratch;
      pfhinfo_body(dir / "big.bin.out", scratch / "body.zip");
      // Testing the archive makes unzip unpack it and check its own checksum, without writing
      // another 100 MB to disk.
      const ProcessResult test = unzip({"-t", scratch / "body.zip"});
      EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out << test.err;
    }
  }
}

// Another user who can write OUT's directory plants a directory of theirs
// at the work directory's name, holding a link at the copy's name to a file
// only root may read, and keeps renaming pfhmake's own work directory away
// and planting such a one in its place while root's pfhmake packs: the
// upload holds FILE, never the secret, and nothing of theirs is removed or
// written through.
TEST(PfhmakeProgram, PlantedWorkDirectoryNeverPutsAnotherFileInTheUpload) {
  // The test needs a second user to act as, so where that cannot be had it is skipped with the
  // reason instead of failing.
  if (!why_no_other_user().empty()) GTEST_SKIP() << why_no_other_user();
  const TempDir dir;
  const TempDir scratch;
  // The directory is opened to everyone so that the other user can create and rename entries in
  // it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string secret = scratch / "secret";
  write_file(secret, "root:$6$secret:19000:0:99999:7:::\n");
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read);
  // The text has nothing in common with the secret, so a mix-up of the two files cannot pass the
  // comparison below.
  const std::string text = std::string(20000, 'n') + "\r\n";
  write_file(dir / "notes.txt", text);
  // These are the first two names pfhmake tries. The first is occupied from the start, so it moves
  // on to the second, and that is the one the racer keeps swapping.
  const std::string planted = dir / ".notes.txt.out.work";
  const std::string spare = dir / ".notes.txt.out.1.work";
  ProcessSpec plant;
  // Once the first directory exists, the mkdir at the head of this command fails and just its "&&"
  // part is dropped; the loop still runs. Each round moves whatever stands at the second name to a
  // numbered one, then puts a directory with the link in its place.
  plant.argv = {"/bin/sh", "-c",
                "mkdir -m 777 '" + planted + "' && ln -s '" + secret + "' '" + planted +
                    "/notes.txt'; i=0; while [ $i -lt 3000 ]; do "
                    "mv '" +
                    spare + "' '" + spare +
                    ".$i' 2>/dev/null; "
                    "mkdir -m 777 '" +
                    spare + "' 2>/dev/null; ln -sfn '" + secret + "' '" + spare +
                    "/notes.txt' 2>/dev/null; i=$((i+1)); done"};
  plant.timeout_seconds = 60;
  plant = as_other_user(plant);
  // The first directory is there before pfhmake starts; the racer goes on.
  ProcessSpec first = plant;
  // The planting alone is run to its end first, so that the first name is surely taken when
  // pfhmake starts.
  first.argv = {
      "/bin/sh", "-c",
      "mkdir -m 777 '" + planted + "' && ln -s '" + secret + "' '" + planted + "/notes.txt'"};
  ASSERT_EQ(run_process(first).exit_code, 0);
  GroupRun racer(plant);
  // Who gets there first is a matter of timing, so the run is repeated to let the swap fall at
  // different moments of the packing.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Last round's upload is removed, since it would otherwise satisfy the checks if this round
    // wrote none.
    std::filesystem::remove(dir / "notes.txt.out");
    const ProcessResult result =
        pfhmake(dir, {"--source", "Q0XYZ", "--compress", "always", "notes.txt"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string archive = scratch / "body.zip";
    pfhinfo_body(dir / "notes.txt.out", archive);
    const ProcessResult content = unzip({"-p", archive, "notes.txt"});
    EXPECT_TRUE(content.out == text) << "unpacked " << content.out.size() << " bytes";
  }
  // The racer is stopped before the last checks, so that what they see is no longer being changed.
  racer.kill_and_wait();
  // The link has to be there still, which shows that pfhmake did not clear away a directory it had
  // not made.
  EXPECT_TRUE(std::filesystem::is_symlink(planted + "/notes.txt"));
  EXPECT_EQ(read_file(secret), "root:$6$secret:19000:0:99999:7:::\n");
}

}  // namespace
}  // namespace tovrank::test
