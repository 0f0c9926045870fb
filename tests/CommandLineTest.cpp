/*
 * Checks the command line driver from the outside: how an output path is derived from an input
 * path, and what a given argument list prints and returns. The driver tests go through run(),
 * which calls runCommandLine() in this process while both console sinks point at string streams,
 * then hands back the error text, the status and, on request, the output text. Expected texts are
 * built with lines() from the same text table the program prints from, so a reworded message does
 * not break them. The sinks are shared by the whole process, so runs must not overlap.
 */
#include "app/CommandLine.h"
#include "model/Console.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

struct PathCase {
    const char* input;
    const char* output;
};

class OutputPathTest : public ::testing::TestWithParam<PathCase> {};

// Only a dot in the last path component counts: "old.takes/song" has its dot in the directory, so
// the underscore goes at the end. A name that begins with its only dot still gets one before it,
// "/tmp/.mid" giving "/tmp/_.mid".
TEST_P(OutputPathTest, InsertsUnderscoreBeforeTheFileNamesLastDot)
{
    EXPECT_EQ(makeOutputPath(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputPathTest,
                         ::testing::Values(PathCase{"song.mid", "song_.mid"}, PathCase{"a.b.mid", "a.b_.mid"},
                                           PathCase{"old.takes/song", "old.takes/song_"},
                                           PathCase{"dir/song", "dir/song_"}, PathCase{"song", "song_"},
                                           PathCase{"../x/t.mid", "../x/t_.mid"},
                                           PathCase{"/tmp/.mid", "/tmp/_.mid"}));

// Runs the driver in-process and returns what it printed on the standard
// error stream; what it printed on the standard output goes to *output.
std::string run(std::vector<std::string> args, int& status, std::string* output = nullptr)
{
    // The pointers refer to the strings in args, which is taken by value so that they are writable
    // and outlive the call. No null pointer follows the last one, so the driver has to go by the
    // count.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::ostringstream err;
    std::ostringstream out;
    setConsoleSink(&err);
    setOutputSink(&out);
    status = runCommandLine(static_cast<int>(argv.size()), argv.data());
    // Both sinks must be reset before returning, or they would point at destroyed streams.
    setConsoleSink(nullptr);
    setOutputSink(nullptr);
    // A caller that passes no output pointer thereby asserts that nothing reached the standard
    // output.
    if (output)
        *output = out.str();
    else
        EXPECT_EQ(out.str(), "");
    return err.str();
}

// Ends each text with a newline, the last one included, as the driver prints them.
std::string lines(std::initializer_list<std::string_view> texts)
{
    std::string out;
    for (std::string_view t : texts)
        (out += t) += '\n';
    return out;
}

TEST(CommandLine, NoArgumentPrintsBannerMessageAndUsage)
{
    // Starts at the value the test does not expect, so a status left unset fails.
    int status = 0;
    EXPECT_EQ(run({"Quillbeat"}, status),
              lines({"; Quillbeat v2.0", text(Text::NoArguments), text(Text::Usage)}));
    EXPECT_EQ(status, -1);
}

TEST(CommandLine, OnlyTheFilePrintsBannerRatioMessageAndUsage)
{
    int status = 0;
    EXPECT_EQ(run({"Quillbeat", "song.mid"}, status),
              lines({"; Quillbeat v2.0", text(Text::NoRatio), text(Text::Usage)}));
    EXPECT_EQ(status, -1);
}

TEST(CommandLine, MissingFileEndsWithoutOutputAndFailureStatus)
{
    int status = 0;
    const std::string printed = run({"Quillbeat", "/nonexistent/dir/song.mid", "2"}, status);
    EXPECT_EQ(printed, lines({"; Quillbeat v2.0", text(Text::FileOpenFailed)}) +
                           test::reasonLine("/nonexistent/dir/song.mid", test::kPathNotFound) +
                           lines({text(Text::NoTracks)}));
    EXPECT_EQ(status, -1);
}

// Help and version go to the standard output with status 0, as options
// before the file; anything after the file is a piece.
TEST(CommandLine, HelpAndVersionAnswerOnTheStandardOutput)
{
    std::string help;
    for (const Text t : helpTexts())
        (help += text(t)) += '\n';
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"Quillbeat", "--help"}, help},
        {{"Quillbeat", "-h"}, help},
        {{"Quillbeat", "--help", "2"}, help},
        {{"Quillbeat", "--beats=1", "--help", "song.mid"}, help},
        {{"Quillbeat", "--version"}, lines({"; Quillbeat v2.0"})},
        {{"Quillbeat", "--version", "song.mid", "2"}, lines({"; Quillbeat v2.0"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        int status = -1;
        std::string output;
        EXPECT_EQ(run(c.args, status, &output), "");
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(status, 0);
    }
}

// An option that is not known, or whose value cannot be used, is refused
// with the usage line before anything is read; "--" ends the options, so a
// file named like one stays reachable.
TEST(CommandLine, OptionsAreCheckedBeforeAnythingIsRead)
{
    const auto refusal = [](Text why, std::string_view option) {
        // The joined string is a temporary that lives until the end of this statement, so the view
        // of it is still valid while lines() copies it.
        return lines({"; Quillbeat v2.0", std::string(text(why)) + " \"" + std::string(option) + "\"",
                      text(Text::Usage)});
    };
    // The last two rows pass the option check: "-x" after "--" is opened as a file and fails with
    // ENOENT, and a valid "--beats=1" alone leaves no file to read.
    const struct {
        std::vector<std::string> args;
        std::string printed;
    } cases[] = {
        {{"Quillbeat", "-x", "2"}, refusal(Text::UnknownOption, "-x")},
        {{"Quillbeat", "--help=x"}, refusal(Text::BadOptionValue, "--help=x")},
        {{"Quillbeat", "--beats=", "song.mid"}, refusal(Text::BadOptionValue, "--beats=")},
        {{"Quillbeat", "--beat=3", "song.mid"}, refusal(Text::BadOptionValue, "--beat=3")},
        {{"Quillbeat", "--beat=4..", "song.mid"}, refusal(Text::BadOptionValue, "--beat=4..")},
        {{"Quillbeat", "--first=0", "song.mid"}, refusal(Text::BadOptionValue, "--first=0")},
        {{"Quillbeat", "--division=32768", "song.mid", "2"}, refusal(Text::BadOptionValue, "--division=32768")},
        {{"Quillbeat", "--drop-beats=yes", "song.mid"}, refusal(Text::BadOptionValue, "--drop-beats=yes")},
        {{"Quillbeat", "--write-beats=1", "song.mid"}, refusal(Text::BadOptionValue, "--write-beats=1")},
        {{"Quillbeat", "--tempo=9", "song.mid"}, refusal(Text::BadOptionValue, "--tempo=9")},
        {{"Quillbeat", "--tempo=100.5", "song.mid"}, refusal(Text::BadOptionValue, "--tempo=100.5")},
        {{"Quillbeat", "--", "-x", "2"},
         lines({"; Quillbeat v2.0", text(Text::FileOpenFailed)}) + test::reasonLine("-x", ENOENT) +
             lines({text(Text::NoTracks)})},
        {{"Quillbeat", "--beats=1"}, lines({"; Quillbeat v2.0", text(Text::NoArguments), text(Text::Usage)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        int status = 0;
        EXPECT_EQ(run(c.args, status), c.printed);
        EXPECT_EQ(status, -1);
    }
}

} // namespace
} // namespace quillbeat
