// What tovrank prints whatever the run: the banner, usage and help, and the
// fixed lines of its refusals. The run tests on the in-memory platform and
// the end-to-end tests expect the same bytes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tovrank::test {

// The banner up to its credit, for the tests that look at the rest apart.
inline constexpr std::string_view kBannerHead =
    "\n\nBBS Export program TovRank for Marlisk PacSat protocol\nVersion 2.26 - June 1993 - ";
inline const std::string kBanner =
    std::string(kBannerHead) + "for amateur packet-radio satellite gateways\n";

inline constexpr const char* kUsage =
    "\nUsage: TOVRANK [message file name] </k> or /h for Help"
    "\nOption /k to kill input file after processing.\n";

// The example tovrank.cfg that the help shows, a line each.
inline constexpr std::array<std::string_view, 10> kHelpExample = {
    "q0xyz              ;marlisk callsign",
    "ff                 ;state prefix = first two letters of OUT file name",
    "2000               ;bytes length limit for unZIPped files",
    "T                  ;letter T for Traffic",
    "1                  ;satellite ID i.e. 1 for UO-22",
    "2                  ;number of days for message validity",
    "0                  ;file priority",
    "FRENCH BBS MAIL    ;key words message file",
    "c:\\ZRV\\SYSTEM\\FWD ; disk and directory of *.IN  export files",
    "c:\\SATELLIT\\UO5   ; disk and directory of *.OUT export files",
};

inline const std::string kHelp = [] {
  std::string text = "\nNeeds a configuration file TOVRANK.CFG like the following example:\n\n";
  for (const std::string_view line : kHelpExample) text.append(line).append("\n");
  return text +
         "\n\tMessage file name is destination call sign with extention .IN\n"
         "\n\tPKZIP is called if message length is more than specified\n"
         "\tProgram can be called in a DOS batch file like the following:\n"
         "\t\tfor %%e in (*.IN) do TOVRANK.EXE %%e\n";
}();

inline constexpr const char* kLongName = "\nMessage file name longer than 39 characters\n";
inline constexpr const char* kNoConfig =
    "\ntovrank.cfg file not found !\ntovrank.cfg file not found\n";
inline constexpr const char* kNotValid =
    "\nMessage file format is not valid\nIt should be a standard BBS EXPORT format\n";
inline constexpr const char* kFatal = "\nError while running TOVRANK program!\n";

}  // namespace tovrank::test
