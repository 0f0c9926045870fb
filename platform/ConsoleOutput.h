#pragma once

// Where the program's console lines leave the process: the standard error
// stream, as text a person can read where a person reads it, and as the
// Shift-JIS bytes unchanged where a program does.

#include <string>
#include <string_view>

namespace quillbeat {

// Writes bytes (Shift-JIS text, whole lines or the start of one) to the
// standard error stream.
// - POSIX: to a terminal whose locale's character set (LC_ALL, else
//   LC_CTYPE, else LANG) is UTF-8, as UTF-8; anywhere else unchanged.
// - Windows: to a console, as UTF-16 through the console's own call, so any
//   console code page shows it; redirected, unchanged, "\n" line ends kept.
void writeConsoleBytes(std::string_view bytes);

// The same for the standard output, where the answer to --help goes.
void writeOutputBytes(std::string_view bytes);

// Shift-JIS (code page 932) bytes as UTF-8, decoded by the system's own
// converter. A byte that does not begin a valid character (a Latin-1 track
// name, say) is shown as \xNN and decoding goes on with the next byte.
std::string shiftJisToUtf8(std::string_view bytes);

} // namespace quillbeat
