// The formatted-input conversions "%s", "%2c" and "%d" of the C library,
// as a 16-bit MS-DOS compiler gives them, on a text held in memory. A
// conversion that finds nothing leaves its target unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrank {

// C isspace in the "C" locale: blank, \t, \n, \v, \f, \r.
bool is_c_space(char c);

// "%s": skips white space, takes the word up to the next white space.
bool scan_word(std::string_view text, std::string& word);

// "%2c": the first two characters exactly as they stand, stored one by one
// into field[0] and field[1]. Returns how many were stored (0 to 2).
int scan_two_chars(std::string_view text, std::string& field);

// "%d": skips white space, takes an optional sign and decimal digits. The
// value wraps to 16 bits as on a 16-bit int. False when there is no digit.
bool scan_int16(std::string_view text, std::int16_t& value);

// The part of a C buffer before its first NUL.
std::string_view c_text(const std::string& buffer);

}  // namespace tovrank
