#include "model/Cp932.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define QUILLBEAT_HAVE_ICONV 1
#endif

namespace quillbeat {
namespace {

using test::hexOf;

TEST(Cp932, ConvertsWhatCodePage932HasAndEscapesEveryOtherByte)
{
    struct Case {
        std::string_view utf8;
        std::string_view cp932;
    };
    const Case cases[] = {
        {"song.mid 3:1.5 a\\b~", "song.mid 3:1.5 a\\b~"},
        {"", ""},
        {"\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x95", "\x82\x50\x81\x44\x82\x54"},       // １．５
        {"\xE6\x9B\xB2/nosuch.mid", "\x8B\xC8/nosuch.mid"},                          // 曲
        {"\xEF\xBD\xB6\xEF\xBE\x85\xE3\x81\x8B\xE3\x81\xAA", "\xB6\xC5\x82\xA9\x82\xC8"}, // ｶﾅかな: half-width kana are one byte
        {"\xE3\x80\x9C\xEF\xBD\x9E", "\x81\x60\x81\x60"},                            // 〜 as typed on Linux, ～ as on Windows
        {"\xC2\xA5", "\\"},                                                          // ¥ is the code page's 5C
        // Characters code page 932 lacks: each of their bytes, as escapes.
        {"Stra\xC3\x9F" "e", "Stra\\xC3\\x9F" "e"},                                 // ß
        {"\xED\x95\x9C.mid", "\\xED\\x95\\x9C.mid"},                                 // 한
        {"\xF0\x9F\x8E\xB5!", "\\xF0\\x9F\\x8E\\xB5!"},                              // 🎵, outside the BMP
        // Bytes that are not UTF-8: each escaped, and what follows converted.
        {"\xE9t\xE9", "\\xE9t\\xE9"},                                                // Latin-1
        {"\x80\xBF", "\\x80\\xBF"},                                                  // stray continuation bytes
        {"\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},                       // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                                         // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                                // past U+10FFFF
        {"\xE6\x9B", "\\xE6\\x9B"},                                                  // cut short at the end
        {"\xE6\xE6\x9B\xB2", "\\xE6\x8B\xC8"},                                       // cut short before 曲
        {"\xF0\x9F\x8E/", "\\xF0\\x9F\\x8E/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexOf(utf8ToCp932(c.utf8)), hexOf(c.cp932)) << hexOf(c.utf8);
}

#ifdef QUILLBEAT_HAVE_ICONV
// The table is generated from the system's converter; this holds every code
// point to it, so a table edited by hand or generated from another iconv
// cannot drift. A character iconv cannot convert must come out escaped.
TEST(Cp932, EveryCodePointConvertsAsTheSystemsConverterDoes)
{
    const iconv_t toCp932 = iconv_open("CP932", "UTF-8");
    if (toCp932 == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "iconv has no CP932 here";
    std::size_t converted = 0;
    int failures = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string utf8;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
        char buffer[8];
        char* in = utf8.data();
        std::size_t inLeft = utf8.size();
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(toCp932, nullptr, nullptr, nullptr, nullptr);
        std::string expected;
        // glibc's converter drops the tag characters (U+E0000 to U+E007F) without
        // a word; like every character the code page lacks, they are escaped.
        if (iconv(toCp932, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) && out != buffer) {
            expected.assign(buffer, static_cast<std::size_t>(out - buffer));
            ++converted;
        } else {
            for (char byte : utf8)
                expected += "\\x" + hexOf(std::string_view(&byte, 1));
        }
        const std::string actual = utf8ToCp932(utf8);
        if (actual != expected) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": " << hexOf(actual)
                          << " instead of " << hexOf(expected);
            if (++failures == 20)
                break;
        }
    }
    iconv_close(toCp932);
    // ASCII and the code page's own characters, not an empty table.
    EXPECT_GT(converted, 9000u);
}
#endif

} // namespace
} // namespace quillbeat
