#include "platform/ConsoleWindow.h"

#include <iostream>

namespace quillbeat {

// A terminal window belongs to its shell, which stays when the program ends.
bool ownsConsoleWindow()
{
    return false;
}

bool readConsoleLine(std::string& line)
{
    return static_cast<bool>(std::getline(std::cin, line));
}

} // namespace quillbeat
