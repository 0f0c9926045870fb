#pragma once

#include "model/Console.h"

#include <ostream>

namespace quillbeat {

// Keeps the console quiet while it lives: a file read a second time prints
// nothing.
class QuietConsole {
public:
    QuietConsole() : previous_(consoleSink()), nowhere_(nullptr) { setConsoleSink(&nowhere_); }
    ~QuietConsole() { setConsoleSink(previous_); }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    std::ostream* previous_;
    std::ostream nowhere_;
};

} // namespace quillbeat
