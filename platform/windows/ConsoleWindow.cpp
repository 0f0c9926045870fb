#include "platform/ConsoleWindow.h"

#include "platform/windows/WideText.h"

#include <windows.h>

namespace quillbeat {

// A console opened by cmd.exe or a script lists the shell as well; one that
// Explorer opened for the program lists the program alone.
bool ownsConsoleWindow()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

bool readConsoleLine(std::string& line)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring typed;
    for (;;) {
        wchar_t buffer[256];
        DWORD got = 0;
        if (!ReadConsoleW(input, buffer, 256, &got, nullptr) || got == 0) {
            if (typed.empty())
                return false;
            break;
        }
        typed.append(buffer, got);
        if (typed.back() == L'\n')
            break;
    }
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r'))
        typed.pop_back();
    line = narrow(typed);
    return true;
}

} // namespace quillbeat
