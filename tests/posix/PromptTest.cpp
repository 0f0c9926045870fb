// A run in a console window of its own, given only the file, asks for the
// parameter text and reads the line typed (from the standard input here).
#include "app/CommandLine.h"
#include "app/Run.h"
#include "model/Console.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

// The bundled example: two 4/4 bars, one whole note in each.
constexpr std::string_view kSongHex =
    "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0"
    " 4D 54 72 6B 00 00 00 1D 00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20 00 FF 03 05 54 69 74 6C 65"
    " 9E 00 FF 2F 00"
    " 4D 54 72 6B 00 00 00 16 00 C0 00 00 90 3C 64 8F 00 3C 00 00 40 64 8F 00 40 00 00 FF 2F 00";

struct PromptedRun {
    int status = 0;
    std::string console;
};

PromptedRun runTyping(std::vector<std::string> args, const std::string& typed)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::istringstream in(typed);
    std::streambuf* const keyboard = std::cin.rdbuf(in.rdbuf());
    std::ostringstream console;
    setConsoleSink(&console);
    PromptedRun run;
    run.status = runStages(static_cast<int>(argv.size()), argv.data(), true);
    setConsoleSink(nullptr);
    std::cin.rdbuf(keyboard);
    run.console = console.str();
    return run;
}

// What is typed is the one piece after the file, read as one parameter
// text is (a line with a blank in it too); nothing typed is no ratio.
TEST(Prompt, TheLineTypedIsTheOnePieceAfterTheFile)
{
    ScratchDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const Bytes song = bytesOf(kSongHex);
    writeFile(dir / "song.mid", song);
    const std::string path = (dir / "song.mid").string();
    const std::string banner = std::string(text(Text::Banner)) + '\n';
    const std::string prompted = banner + std::string(text(Text::AskParameters));

    for (const std::string typed : {"2:2x", "1:2 5:0.5"}) {
        SCOPED_TRACE(typed);
        fs::remove(dir / "song_.mid");
        const PromptedRun run = runTyping({"Quillbeat", path}, typed + "\n");
        const BytesRun expected = runOnBytes(song, typed);
        ASSERT_EQ(expected.console.substr(0, banner.size()), banner);
        EXPECT_EQ(run.console, prompted + expected.console.substr(banner.size()));
        EXPECT_EQ(run.status, expected.status);
        EXPECT_EQ(bytesIn(dir / "song_.mid"), expected.output);
    }
    for (const std::string typed : {"\n", ""}) {
        fs::remove(dir / "song_.mid");
        const PromptedRun run = runTyping({"Quillbeat", path}, typed);
        EXPECT_EQ(run.console,
                  prompted + std::string(text(Text::NoRatio)) + '\n' + std::string(text(Text::Usage)) + '\n');
        EXPECT_EQ(run.status, -1);
        EXPECT_FALSE(fs::exists(dir / "song_.mid"));
    }
    // A beat map needs no parameter text: nothing is asked.
    const PromptedRun beats = runTyping({"Quillbeat", "--beats=1", path}, "2\n");
    EXPECT_EQ(beats.console.find(text(Text::AskParameters)), std::string::npos);
}

} // namespace
} // namespace quillbeat
