#include "model/Console.h"
#include "platform/ConsoleOutput.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define QUILLBEAT_HAVE_ICONV 1
#endif

namespace quillbeat {
namespace {

using test::hexOf;

// The texts must leave the program as code page 932 bytes; a build that
// loses the execution character set would print UTF-8 here.
TEST(ConsoleText, JapaneseTextsAreShiftJisBytes)
{
    EXPECT_EQ(hexOf(text(Text::NoRatio)), "94 7B 97 A6 82 F0 8E 77 92 E8 82 B5 82 C4 89 BA 82 B3 82 A2");
    EXPECT_EQ(hexOf(text(Text::LabelTrackName)), "8B C8 96 BC 2F 83 67 83 89 83 62 83 4E 96 BC");
    EXPECT_EQ(hexOf(text(Text::BadMainHeaderSizeEnd)), "42 59 54 45 29 82 AA 88 D9 8F ED 82 BE 82 E6 81 48");
    EXPECT_EQ(hexOf(text(Text::NoArguments)).substr(hexOf(text(Text::NoArguments)).size() - 5), "81 42");
}

#ifdef QUILLBEAT_HAVE_ICONV
// The table holds each text twice: as escaped Shift-JIS bytes and as the
// UTF-8 text beside them. The system's converter must turn the one into the
// other, so an edited text cannot drift from its bytes.
TEST(ConsoleText, EveryTextsBytesAreItsSourceTextInCodePage932)
{
    const iconv_t toShiftJis = iconv_open("CP932", "UTF-8");
    ASSERT_NE(toShiftJis, reinterpret_cast<iconv_t>(-1));
    for (std::size_t i = 0; i < textCount(); ++i) {
        const auto t = static_cast<Text>(i);
        std::string source(reinterpret_cast<const char*>(sourceText(t).data()), sourceText(t).size());
        std::string converted(source.size() * 2, '\0');
        char* in = source.data();
        std::size_t inLeft = source.size();
        char* out = converted.data();
        std::size_t outLeft = converted.size();
        ASSERT_NE(iconv(toShiftJis, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1)) << "text " << i;
        converted.resize(converted.size() - outLeft);
        EXPECT_EQ(hexOf(converted), hexOf(text(t))) << "text " << i << ": " << source;
    }
    iconv_close(toShiftJis);
}
#endif

TEST(ConsoleText, UsageLineIsThreeTabSeparatedFields)
{
    const std::string_view usage = text(Text::Usage);
    EXPECT_EQ(usage.substr(0, 10), "Quillbeat\t");
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\t'), 2);
    EXPECT_NE(usage.find("(\"*.mid\")\t[") , std::string_view::npos);
}

// The conversion a UTF-8 terminal (and, as UTF-16, a Windows console) gets:
// the system's converter for code page 932, with every byte that begins no
// valid character shown as an escape and the rest of the text kept.
TEST(ConsoleText, ShiftJisToUtf8KeepsEveryCharacterAndEscapesTheRest)
{
    struct Case {
        std::string_view bytes;
        std::string_view utf8;
    };
    const Case cases[] = {
        {"; Track 0\tTrack Data Size 29 byte.\n", "; Track 0\tTrack Data Size 29 byte.\n"},
        {text(Text::LabelTrackName), "\xE6\x9B\xB2\xE5\x90\x8D/\xE3\x83\x88\xE3\x83\xA9\xE3\x83\x83\xE3\x82\xAF\xE5\x90\x8D"},
        {"Caf\xE9", "Caf\\xE9"},                                 // a lead byte at the end
        {"Caf\xE9\":x\n", "Caf\\xE9\":x\n"},                   // one that no trail byte follows
        {"\x82\x20ok\n", "\\x82 ok\n"},                         // a lead byte before a byte that ends no character
        {"\x82\xA0\x82\xA0", "\xE3\x81\x82\xE3\x81\x82"},  // あ twice
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexOf(shiftJisToUtf8(c.bytes)), hexOf(c.utf8)) << hexOf(c.bytes);
}

TEST(ConsoleLine, GathersPiecesAndEndsWithNewline)
{
    std::ostringstream out;
    setConsoleSink(&out);
    ConsoleLine line;
    line << Text::MainHeaderSize;
    line.number(4294967295u) << Text::ByteSuffix;
    line.end();
    ConsoleLine open;
    open << Text::Track;
    open.number(3) << '\t';
    open.endWithoutNewline();
    say(Text::Done);
    setConsoleSink(nullptr);
    EXPECT_EQ(out.str(), "; Main Header Size 4294967295 byte.\n; Track 3\tdone.\n");
}

// An argument is converted to code page 932; the bytes of a text read from
// the file (a Shift-JIS track name, or one that is not) stay as they are.
TEST(ConsoleLine, ArgumentsAreConvertedAndOtherBytesAreNot)
{
    std::ostringstream out;
    setConsoleSink(&out);
    ConsoleLine line;
    line << Text::UnclearRatio << '"';
    line.argument("\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x95") << "\" " << "\x8B\xC8\x96\xBC Caf\xE9"; // １．５
    line.end();
    sayFileReason("\xE6\x9B\xB2.mid", "reason"); // 曲.mid
    setConsoleSink(nullptr);
    EXPECT_EQ(hexOf(out.str()), hexOf(std::string(text(Text::UnclearRatio)) + "\"\x82\x50\x81\x44\x82\x54\" \x8B\xC8\x96\xBC Caf\xE9\n" +
                                      std::string(text(Text::FileErrorReason)) + "\"\x8B\xC8.mid\": reason\n"));
}

} // namespace
} // namespace quillbeat
