// Helpers shared by the steps of a run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/text_stream.h"

namespace tovrank {

// Exit code of a message file that is missing or not valid: the low byte
// of -1.
inline constexpr int kExitNotValid = 255;

// The C99 printf on every system: mingw checks "printf" against the
// Windows C runtime's older conversions, "gnu_printf" against its own C99
// ones, which __USE_MINGW_ANSI_STDIO puts behind vsnprintf.
#ifdef _WIN32
#define TOVRANK_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define TOVRANK_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif

// printf into a std::string.
std::string format(const char* fmt, ...) TOVRANK_PRINTF(1, 2);

// ASCII a to z become A to Z, in place; nothing else changes.
char upper_case(char c);
void upper_case(std::string& text);

// Opens `path` for reading as text. On failure prints
// "\n%s file not found !" with `shown` (default: path) and returns -1.
int open_text_file(Platform& os, std::string_view path, std::unique_ptr<TextStream>& stream,
                   std::string_view shown = {});

// Opens `path` for reading as raw bytes. On failure prints
// "\nfile %s not found !" with `shown` (default: path) and returns -1.
int open_binary_file(Platform& os, std::string_view path, std::unique_ptr<RawFile>& file,
                     std::string_view shown = {});

// Appends the rest of `source` to `output` through one 8192-byte buffer.
// Returns the number of bytes copied, or kCopyFailed when a read failed or
// a write fell short. A caught signal ends the run in between.
constexpr std::int64_t kCopyFailed = -2;
std::int64_t copy_file_chunks(Platform& os, RawFile& source, RawFile& output);
// The same, but at most `limit` bytes.
std::int64_t copy_file_chunks(Platform& os, RawFile& source, RawFile& output, std::int64_t limit);

// The last name of a host or MS-DOS path.
std::string_view leaf_name(std::string_view path);

// Prints "\nError while running TOVRANK program!\n" and ends with exit code 1.
[[noreturn]] void fatal_error(Platform& os);

}  // namespace tovrank
