#include "app/CommandLine.h"
#include "model/Console.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

struct ParameterCase {
    const char* text;
    float startMeasure;
    float ratio;
    bool startMeasureValid;
    bool ratioValid;
    // The pieces the program warns about, as quoted in the warning.
    const char* unclearStartMeasure = nullptr;
    const char* unclearRatio = nullptr;
};

std::optional<std::string_view> piece(const char* text)
{
    return text ? std::optional<std::string_view>(text) : std::nullopt;
}

class ParameterTextTest : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ParameterTextTest, ReadsStartMeasureAndRatio)
{
    const ParameterCase& c = GetParam();
    const Parameters p = parseParameterText(c.text);
    EXPECT_EQ(p.startMeasureValid, c.startMeasureValid);
    EXPECT_EQ(p.ratioValid, c.ratioValid);
    if (c.startMeasureValid) {
        EXPECT_EQ(p.startMeasure, c.startMeasure);
    }
    if (c.ratioValid) {
        EXPECT_EQ(p.ratio, c.ratio);
    }
    EXPECT_EQ(p.unclearStartMeasure, piece(c.unclearStartMeasure));
    EXPECT_EQ(p.unclearRatio, piece(c.unclearRatio));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterTextTest,
    ::testing::Values(
        ParameterCase{"2", 0, 2, true, true},             // no ':'
        ParameterCase{"3:1.5", 3, 1.5f, true, true},      // split at the ':'
        ParameterCase{":2", 0, 2, true, true},            // empty start piece
        ParameterCase{"4:", 4, 1, true, true},            // empty ratio piece
        ParameterCase{"1:2:3", 1, 2, true, true, nullptr, "2:3"}, // ratio piece "2:3" read up to its ':'
        ParameterCase{"abc", 0, 1, true, true, nullptr, "abc"},   // no number, defaults kept
        ParameterCase{" 1.5", 0, 1.5f, true, true},       // leading blank skipped
        ParameterCase{"\t\n2.5", 0, 2.5f, true, true},
        ParameterCase{"1.5x", 0, 1.5f, true, true, nullptr, "1.5x"}, // trailing text ignored
        ParameterCase{"1.5e", 0, 1, true, true, nullptr, "1.5e"},    // exponent without digits: unreadable
        ParameterCase{"1.5e+", 0, 1, true, true, nullptr, "1.5e+"},
        ParameterCase{"2e1", 0, 20, true, true},
        ParameterCase{"+.5", 0, 0.5f, true, true},
        ParameterCase{"3.", 0, 3, true, true},
        ParameterCase{".", 0, 1, true, true, nullptr, "."},
        ParameterCase{"-", 0, 1, true, true, nullptr, "-"},
        ParameterCase{"inf", 0, 1, true, true, nullptr, "inf"}, // not a decimal number
        ParameterCase{"nan", 0, 1, true, true, nullptr, "nan"},
        ParameterCase{"0x10", 0, 0, true, false, nullptr, "0x10"}, // reads "0"
        ParameterCase{"1,5", 0, 1, true, true, nullptr, "1,5"},    // no digit groups: reads 1
        ParameterCase{"1/1.2", 0, 1, true, true, nullptr, "1/1.2"}, // no fractions: reads 1
        ParameterCase{"2x", 0, 2, true, true, nullptr, "2x"},
        ParameterCase{"\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x95", 0, 1, true, true, nullptr, // full-width 1.5
                      "\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x95"},
        ParameterCase{" 2 ", 0, 2, true, true},           // blanks at the ends are no typo
        ParameterCase{"+2", 0, 2, true, true},
        ParameterCase{" 2x\t: 1.5e ", 2, 1, true, true, "2x", "1.5e"}, // quoted without the end blanks
        ParameterCase{" : ", 0, 1, true, true},           // blank pieces are deliberate
        ParameterCase{"1e39x", 0, 0, true, false},        // overflow is refused, not warned about
        ParameterCase{"0.9", 0, 0.9f, true, true},        // single precision, as typed
        ParameterCase{"-3:2", -3, 2, true, true},         // the sign of the measure is the locator's business
        ParameterCase{"-2", 0, 0, true, false},           // negative ratio refused
        ParameterCase{"0", 0, 0, true, false},            // zero ratio refused
        ParameterCase{"-0", 0, 0, true, false},
        ParameterCase{"1e39", 0, 0, true, false},         // overflows single precision
        ParameterCase{"1e-50", 0, 0, true, false},        // reads as zero
        ParameterCase{"1e39:2", 0, 2, false, true},       // start measure overflows
        ParameterCase{"1e-50:2", 0, 2, true, true}));     // start measure reads as zero

// A line of tests/parameter-texts.tsv: the text and the bits of the values it gives.
struct SharedParameterCase {
    std::string text;
    std::string startMeasure; // eight hex digits, or "refused"
    std::string ratio;
    std::string why;
};

std::string unescaped(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

std::vector<SharedParameterCase> parameterCases()
{
    std::ifstream in(QUILLBEAT_PARAMETER_TEXTS);
    std::vector<SharedParameterCase> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        fields.push_back(line.substr(from));
        EXPECT_EQ(fields.size(), 4u) << line;
        if (fields.size() == 4)
            cases.push_back({unescaped(fields[0]), fields[1], fields[2], fields[3]});
    }
    return cases;
}

std::string bitsOf(float value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", std::bit_cast<std::uint32_t>(value));
    return text;
}

TEST(ParameterText, ReadsEveryTextOfTheSharedTable)
{
    const std::vector<SharedParameterCase> cases = parameterCases();
    ASSERT_GE(cases.size(), 30u);
    for (const SharedParameterCase& c : cases) {
        const Parameters p = parseParameterText(c.text);
        EXPECT_EQ(p.startMeasureValid ? bitsOf(p.startMeasure) : "refused", c.startMeasure) << c.text << ": " << c.why;
        EXPECT_EQ(p.ratioValid ? bitsOf(p.ratio) : "refused", c.ratio) << c.text << ": " << c.why;
    }
}

struct PathCase {
    const char* input;
    const char* output;
};

class OutputPathTest : public ::testing::TestWithParam<PathCase> {};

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
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::ostringstream err;
    std::ostringstream out;
    setConsoleSink(&err);
    setOutputSink(&out);
    status = runCommandLine(static_cast<int>(argv.size()), argv.data());
    setConsoleSink(nullptr);
    setOutputSink(nullptr);
    if (output)
        *output = out.str();
    else
        EXPECT_EQ(out.str(), "");
    return err.str();
}

std::string lines(std::initializer_list<std::string_view> texts)
{
    std::string out;
    for (std::string_view t : texts)
        (out += t) += '\n';
    return out;
}

TEST(CommandLine, NoArgumentPrintsBannerMessageAndUsage)
{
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
        return lines({"; Quillbeat v2.0", std::string(text(why)) + " \"" + std::string(option) + "\"",
                      text(Text::Usage)});
    };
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
