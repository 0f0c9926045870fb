#include "platform/Arguments.h"

#include "platform/windows/WideText.h"

#include <windows.h>
#include <shellapi.h>

namespace quillbeat {

// argv holds the arguments in the ANSI code page, where a character outside
// it is already "?"; the UTF-16 command line still holds them all.
std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace quillbeat
