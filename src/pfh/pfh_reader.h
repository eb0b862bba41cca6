// Reads a PACSAT upload file back: every header item decoded, and the
// checks an uploader relies on (magic, item structure, both checksums, body
// offset, file size). Works on any RawFile, so tests and fuzz targets can
// feed it files from memory. Memory does not grow with the body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pfh/pfh.h"
#include "platform/platform.h"

namespace tovrank::pfhinfo {

// One item as it stands in the file.
struct FileItem {
  long offset = 0;  // of its id
  std::uint16_t id = 0;
  std::uint8_t length = 0;
  std::string value;  // its value bytes, as stored
};

enum class Verdict { pass, fail, not_checked };

struct Check {
  std::string name;
  Verdict verdict = Verdict::not_checked;
  // Passed: the value found. Failed: the fault, with its offset.
  std::string detail;
};

// "pass", "fail", "not checked": the words of the text and the JSON report.
std::string verdict_name(Verdict verdict);

struct FileReport {
  // 64 bits wherever long is narrower, and compared so: a file 4 GiB longer
  // than its file size item says must not pass for the size it claims.
  std::int64_t file_size = 0;
  std::string magic;  // the first two bytes, fewer in a shorter file
  // File order, the end item last when one was found.
  std::vector<FileItem> items;
  // Bytes up to and including the end item; -1 when the items could not be
  // read to one.
  long header_length = -1;
  // In this order: magic, item structure, header checksum, body offset,
  // file size, body checksum.
  std::vector<Check> checks;

  bool passed() const;
};

// Reads `file` from its first byte. A file that is not a sound PACSAT file
// is a report with failed checks, not an error: -1 (with `error` set) only
// when the file cannot be read at all.
int inspect_file(RawFile& file, FileReport& report, std::string& error);
// The same without the body: every check but the body checksum, which is
// left not checked. Reads at most the largest header there can be.
int inspect_header(RawFile& file, FileReport& report, std::string& error);

// The items of a header held in memory, as inspect_file reads them, for a
// writer that checks its header before writing the file: the magic and item
// structure checks only, the file size the header's own length. 0, or -1
// when the items cannot be read to an end item.
int inspect_header(std::string_view header, FileReport& report);

// The item of the header table, or one that other software writes; nullptr
// for an item this reader does not know.
const PfhItemDef* find_def(std::uint16_t id);
// "file size", "BID", ... or "unknown item".
std::string item_name(std::uint16_t id);
// The value as an operator reads it: numbers in decimal, checksums also in
// hex, times in UTC, texts quoted and escaped, compression by name.
std::string describe_value(const FileItem& item);
// Text quoted, with '"', '\' and non-printing bytes escaped.
std::string quote(std::string_view text);
// "1993-06-13 19:33:20 UTC".
std::string utc_text(std::uint32_t seconds);

// Item lines, check lines and the verdict line "NAME: PASS" or
// "NAME: FAIL (check, ...)".
std::string format_report(std::string_view name, const FileReport& report);
// The same in two parts, so that warnings and notes can stand between them: the item
// and check lines, then the verdict line. `warned`: warnings count as a
// failure, and "warnings" is named last among the failed checks.
std::string format_details(std::string_view name, const FileReport& report);
std::string format_verdict(std::string_view name, const FileReport& report, bool warned);
// The names the verdict line gives: the failed checks, then "warnings".
std::vector<std::string> failed_list(const FileReport& report, bool warned);

// Copies everything after the header (from `header_length`) to `out`.
// Bytes copied, or -1 on a failed read, seek or write.
std::int64_t copy_body(RawFile& file, long header_length, RawFile& out);

// The program (program.cc): "pfhinfo [OPTIONS] FILE..." and "pfhinfo
// [OPTIONS] --body OUT FILE", the options --server NAME, --strict and
// --json; -h, --help and --version alone. Returns the exit code: 0 all
// files pass, 1 a check failed (or, with --strict, a warning was given), 2
// usage or a file that cannot be read or written.
int pfhinfo_main(Platform& os, const std::vector<std::string>& args);

}  // namespace tovrank::pfhinfo
