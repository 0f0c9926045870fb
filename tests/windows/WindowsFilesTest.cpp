// What only Windows can get wrong: names outside the ANSI code page, the
// console's UTF-16 text, replacing an output that another process holds open,
// and runs that overlap on one input.
#include "model/Console.h"
#include "platform/windows/WideText.h"
#include "tests/ProgramRun.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

TEST(WideText, ShiftJisToUtf16KeepsEveryCharacterAndEscapesTheRest)
{
    struct Case {
        std::string_view bytes;
        std::wstring_view utf16;
    };
    const Case cases[] = {
        {"; Track 0\tTrack Data Size 29 byte.\n", L"; Track 0\tTrack Data Size 29 byte.\n"},
        {text(Text::LabelTrackName), L"\u66F2\u540D/\u30C8\u30E9\u30C3\u30AF\u540D"},
        {text(Text::NoArguments), L"midi\u30D5\u30A1\u30A4\u30EB \u3068 \u500D\u7387 \u3092\u6307\u5B9A\u3057\u3066\u4E0B\u3055\u3044\u3002"},
        {"Caf\xE9", L"Caf\\xE9"},
        {"Caf\xE9\":x\n", L"Caf\\xE9\":x\n"},
        {"\x82\x20ok\n", L"\\x82 ok\n"},
        {"\\", L"\\"},
        {"", L""},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(shiftJisToUtf16(c.bytes) == c.utf16) << hexOf(c.bytes);
}

TEST(WideText, Utf8AndUtf16NamesRoundTrip)
{
    for (std::wstring_view name : {L"\u66F2.mid", L"\uD55C.mid", L"d.\u00E9\\song", L"\U0001D11E.mid"}) {
        EXPECT_TRUE(widen(narrow(name)) == name);
    }
    EXPECT_EQ(narrow(L"\u66F2"), "\xE6\x9B\xB2");
}

// The 81-byte example and what "2:2" makes of it.
constexpr std::string_view kSongHex =
    "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0"
    " 4D 54 72 6B 00 00 00 1D 00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20 00 FF 03 05 54 69 74 6C 65"
    " 9E 00 FF 2F 00"
    " 4D 54 72 6B 00 00 00 16 00 C0 00 00 90 3C 64 8F 00 3C 00 00 40 64 8F 00 40 00 00 FF 2F 00";
constexpr std::string_view kStretchedHex =
    "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0"
    " 4D 54 72 6B 00 00 00 25 00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20"
    " 00 FF 03 05 54 69 74 6C 65 8F 00 FF 51 03 03 D0 90 9E 00 FF 2F 00"
    " 4D 54 72 6B 00 00 00 16 00 C0 00 00 90 3C 64 8F 00 3C 00 00 40 64"
    " 9E 00 40 00 00 FF 2F 00";

std::size_t entriesIn(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class WindowsFiles : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    ScratchDirectory dir;
};

// Japanese, Korean and accented Latin: each outside one ANSI code page or
// another. The output name is built from the same name, and a '.' in a
// directory name before a '\' separator stays where it is.
TEST_F(WindowsFiles, UnicodeNamesAreReadAndWritten)
{
    struct Case {
        const char8_t* input;
        const char8_t* output;
    };
    for (const Case& c : {Case{u8"曲.mid", u8"曲_.mid"}, Case{u8"한.mid", u8"한_.mid"},
                          Case{u8"d.é\\song", u8"d.é\\song_"}, Case{u8"Ça fait été.mid", u8"Ça fait été_.mid"}}) {
        const fs::path input = dir.path() / c.input;
        SCOPED_TRACE(utf8Of(input));
        fs::create_directories(input.parent_path());
        writeFile(input, bytesOf(kSongHex));
        const ProgramRun run = runProgram(QUILLBEAT_EXE, {utf8Of(input), "2:2"});
        EXPECT_EQ(run.status, 0) << run.printed;
        EXPECT_EQ(bytesIn(dir.path() / c.output), bytesOf(kStretchedHex));
    }
}

TEST_F(WindowsFiles, ExistingOutputIsReplaced)
{
    writeFile(dir / "song.mid", bytesOf(kSongHex));
    writeFile(dir / "song_.mid", "an older, longer result that must go entirely");
    const ProgramRun run = runProgram(QUILLBEAT_EXE, {utf8Of(dir / "song.mid"), "2:2"});
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_EQ(bytesIn(dir / "song_.mid"), bytesOf(kStretchedHex));
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

// The handle shares reading and writing but not deletion, as an editor or a
// player holds a file: the output cannot be replaced while it is open.
TEST_F(WindowsFiles, OutputHeldOpenKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    writeFile(dir / "song.mid", bytesOf(kSongHex));
    writeFile(dir / "song_.mid", "old");
    const HANDLE held = CreateFileW((dir / "song_.mid").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ProgramRun run = runProgram(QUILLBEAT_EXE, {utf8Of(dir / "song.mid"), "2:2"});
    CloseHandle(held);

    EXPECT_EQ(run.status, 255);
    // The reason is the system's (access denied or a sharing violation,
    // depending on the version), after the output path.
    const std::string failure = std::string(text(Text::OutputFinishFailed)) + "\n" +
                                std::string(text(Text::FileErrorReason)) + '"' + utf8ToCp932(utf8Of(dir / "song_.mid")) + "\": ";
    const std::size_t at = run.printed.find(failure);
    ASSERT_NE(at, std::string::npos) << run.printed;
    const std::string rest = run.printed.substr(at + failure.size());
    EXPECT_TRUE(rest.size() > 7 && rest.find('\n') == rest.size() - 7 && rest.ends_with("\ndone.\n")) << run.printed;
    EXPECT_EQ(contentsOf(dir / "song_.mid"), "old");
    EXPECT_EQ(entriesIn(dir.path()), 2u) << "a temporary file was left behind";
}

// Runs that overlap on one input each write a temporary file of their own
// and replace the output whole, so it is always one complete result.
TEST_F(WindowsFiles, OverlappingRunsOnOneInputEachLeaveACompleteResult)
{
    const fs::path source = fs::path(QUILLBEAT_TEST_DATA) / "blupi__music000.mid";
    const fs::path input = dir / "big.mid";
    fs::copy_file(source, input);
    ASSERT_EQ(runProgram(QUILLBEAT_EXE, {utf8Of(input), "3:1.5"}).status, 0);
    const Bytes expected = bytesIn(dir / "big_.mid");
    ASSERT_FALSE(expected.empty());

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<StartedProgram>> runs;
        for (int i = 0; i < 3; ++i)
            runs.push_back(std::make_unique<StartedProgram>(fs::path(QUILLBEAT_EXE), std::vector<std::string>{utf8Of(input), "3:1.5"}));
        for (auto& started : runs) {
            const ProgramRun run = started->wait();
            // A run may lose the race to replace the output while another
            // moves its own over it; it then says so and keeps nothing.
            EXPECT_TRUE(run.status == 0 || run.printed.find(text(Text::OutputFinishFailed)) != std::string::npos)
                << run.status << run.printed;
        }
        EXPECT_EQ(bytesIn(dir / "big_.mid"), expected);
        EXPECT_EQ(entriesIn(dir.path()), 2u) << "a temporary file was left behind";
    }
}

} // namespace
} // namespace quillbeat
