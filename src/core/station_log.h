// What the station's programs share on their command lines and in their
// logs: an AX.25 callsign's form, and one log line as the journal takes it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tovrank {

class Platform;

// 1 to 6 letters and digits, then optionally "-" and an SSID of 0 to 15
// (one or two digits); any case.
bool is_callsign(std::string_view call);

// "2026-12-23T10:49:25Z".
std::string utc_stamp(const std::tm& utc);

// "<N>" (the sd-daemon priority) when `journal`, then the stamp, the text
// and a newline. Bytes of the text below 0x20 and DEL are written as \xNN,
// so one event stays one line.
std::string journal_line(const std::tm& utc, int priority, std::string_view text, bool journal);

// Whether standard output is the stream $JOURNAL_STREAM names
// ("DEVICE:INODE"): the journal's, so that lines get their priority. Not a
// terminal or a file the output was sent to, with the variable inherited.
bool output_is_journal(Platform& os);

}  // namespace tovrank
