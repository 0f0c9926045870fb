#include "platform/ConsoleOutput.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <algorithm>

namespace quillbeat {

std::string shiftJisToUtf8(std::string_view bytes)
{
    return narrow(shiftJisToUtf16(bytes));
}

void writeConsoleBytes(std::string_view bytes)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == INVALID_HANDLE_VALUE || error == nullptr)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode)) {
        const std::wstring text = shiftJisToUtf16(bytes);
        std::wstring_view left = text;
        while (!left.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 8192));
            if (!WriteConsoleW(error, left.data(), chunk, &written, nullptr) || written == 0)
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
        if (!WriteFile(error, bytes.data(), chunk, &written, nullptr) || written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

} // namespace quillbeat
