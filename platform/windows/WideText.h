#pragma once

// Conversions between the program's byte strings and the UTF-16 text that
// the Windows calls take.

#include <string>
#include <string_view>

namespace quillbeat {

// UTF-8 to UTF-16, for paths and other text handed to the system. A byte
// that is not valid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 from the system (arguments, typed text) to UTF-8.
std::string narrow(std::wstring_view utf16);

// Shift-JIS (code page 932) bytes as UTF-16 for the console: each byte that
// does not begin a valid character is shown as \xNN and decoding goes on
// with the next byte, so nothing is lost and the line always ends.
std::wstring shiftJisToUtf16(std::string_view bytes);

} // namespace quillbeat
