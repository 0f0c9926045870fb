#pragma once

// A console window that the program has to itself: on Windows, the window
// that opens when a file is dropped on the program or it is started from
// Explorer, and that closes as soon as the program ends. Such a run asks for
// what it lacks and waits before it ends, so its lines can be read.

#include <string>

namespace quillbeat {

// True when the program is the only process attached to its console
// window. Always false on POSIX systems and when run from a command
// prompt or a script.
bool ownsConsoleWindow();

// Reads one line typed on the console, without its line end, as UTF-8.
// False when nothing can be read.
bool readConsoleLine(std::string& line);

} // namespace quillbeat
