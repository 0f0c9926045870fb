#pragma once

// Text from outside the program (an argument, a path) joined to the
// program's console lines, which are code page 932 (Shift-JIS) bytes.

#include <string>
#include <string_view>

namespace quillbeat {

// UTF-8 text as code page 932 bytes. ASCII stays as it is. Each byte of a
// character that code page 932 does not have, and each byte that does not
// begin a valid UTF-8 character, is written as \xNN (upper-case hexadecimal),
// as the console shows a byte it cannot decode, and conversion goes on with
// the next character or byte. Where code page 932 has one code for several
// characters (U+301C WAVE DASH, what a Linux input method types, and U+FF5E
// FULLWIDTH TILDE are both 81 60), each is converted to it, as iconv does.
std::string utf8ToCp932(std::string_view utf8);

} // namespace quillbeat
