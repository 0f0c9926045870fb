#include "platform/ConsoleOutput.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <algorithm>

namespace quillbeat {

std::string shiftJisToUtf8(std::string_view bytes)
{
    return narrow(shiftJisToUtf16(bytes));
}

namespace {

// bytes to the standard handle which: as UTF-16 to a console, unchanged to
// anything else.
void writeShown(DWORD which, std::string_view bytes)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring text = shiftJisToUtf16(bytes);
        std::wstring_view left = text;
        while (!left.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 8192));
            if (!WriteConsoleW(handle, left.data(), chunk, &written, nullptr) || written == 0)
                return;
            left.remove_prefix(written);
        }
        return;
    }
    // A file or a pipe: the bytes as they are, written past the C runtime so
    // that no "\r" is added before a "\n".
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

} // namespace

void writeConsoleBytes(std::string_view bytes)
{
    writeShown(STD_ERROR_HANDLE, bytes);
}

void writeOutputBytes(std::string_view bytes)
{
    writeShown(STD_OUTPUT_HANDLE, bytes);
}

} // namespace quillbeat
