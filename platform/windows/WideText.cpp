#include "platform/windows/WideText.h"

#include <windows.h>

#include <climits>

namespace quillbeat {
namespace {

constexpr UINT kShiftJis = 932;

// MultiByteToWideChar takes int lengths; every text here is far shorter,
// and a longer one is converted piece by piece by the caller's loop anyway.
int lengthOf(std::size_t size)
{
    return size > static_cast<std::size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(size);
}

// Appends the conversion of bytes from code page to out; false when flags
// hold MB_ERR_INVALID_CHARS and bytes are not valid in that code page.
bool appendDecoded(UINT codePage, DWORD flags, std::string_view bytes, std::wstring& out)
{
    if (bytes.empty())
        return true;
    const int length = lengthOf(bytes.size());
    const int needed = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(needed));
    MultiByteToWideChar(codePage, flags, bytes.data(), length, out.data() + at, needed);
    return true;
}

void appendEscape(unsigned char byte, std::wstring& out)
{
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    out += L"\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

} // namespace

std::wstring widen(std::string_view utf8)
{
    std::wstring out;
    appendDecoded(CP_UTF8, 0, utf8, out);
    return out;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int length = lengthOf(utf16.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring shiftJisToUtf16(std::string_view bytes)
{
    std::wstring out;
    // The program's own texts are always valid: one call converts them.
    if (appendDecoded(kShiftJis, MB_ERR_INVALID_CHARS, bytes, out))
        return out;

    // Text from a file may not be: one character at a time, with the code
    // page's own lead-byte rule saying how long each is.
    out.clear();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = IsDBCSLeadByteEx(kShiftJis, lead) ? 2 : 1;
        if (i + length <= bytes.size() &&
            appendDecoded(kShiftJis, MB_ERR_INVALID_CHARS, bytes.substr(i, length), out)) {
            i += length;
            continue;
        }
        appendEscape(lead, out);
        ++i;
    }
    return out;
}

} // namespace quillbeat
