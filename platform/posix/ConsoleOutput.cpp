#include "platform/ConsoleOutput.h"

#include <iconv.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace quillbeat {
namespace {

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The character set of the locale that the environment names, as setlocale
// would choose it: LC_ALL, then LC_CTYPE, then LANG, the first that is set
// and not empty. Read from the variables, so no locale is installed.
bool environmentLocaleIsUtf8()
{
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name && *name)
            break;
        name = nullptr;
    }
    if (!name)
        return false;
    // language_TERRITORY.charset@modifier
    std::string_view locale(name);
    const auto dot = locale.find('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view charset = locale.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    std::string folded;
    for (char c : charset)
        if (c != '-' && c != '_')
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded == "utf8";
}

void appendEscape(unsigned char byte, std::string& out)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

} // namespace

std::string shiftJisToUtf8(std::string_view bytes)
{
    static const iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::string(bytes);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);

    std::string out;
    // A Shift-JIS character of at most two bytes becomes at most three in
    // UTF-8, and an escape takes four bytes for one.
    char buffer[256];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &inLeft, &to, &toLeft);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a lead byte at the end: that byte is shown
        // as an escape and the rest is decoded on.
        appendEscape(static_cast<unsigned char>(*in), out);
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

namespace {

// bytes to fd: as UTF-8 when fd is a terminal whose locale is UTF-8,
// unchanged anywhere else.
void writeShown(int fd, bool toUtf8Terminal, std::string_view bytes)
{
    if (toUtf8Terminal)
        writeAll(fd, shiftJisToUtf8(bytes));
    else
        writeAll(fd, bytes);
}

} // namespace

void writeConsoleBytes(std::string_view bytes)
{
    static const bool toUtf8Terminal = isatty(STDERR_FILENO) == 1 && environmentLocaleIsUtf8();
    writeShown(STDERR_FILENO, toUtf8Terminal, bytes);
}

void writeOutputBytes(std::string_view bytes)
{
    static const bool toUtf8Terminal = isatty(STDOUT_FILENO) == 1 && environmentLocaleIsUtf8();
    writeShown(STDOUT_FILENO, toUtf8Terminal, bytes);
}

} // namespace quillbeat
