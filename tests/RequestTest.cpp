#include "app/Request.h"
#include "model/Console.h"

#include <gtest/gtest.h>

#include <bit>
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

// What arguments settle into, as the page gives them (options, then the
// pieces): the pieces as numbers, or the first refusal in the order the
// checks are made, before anything is read.
TEST(Request, ArgumentsSettleIntoPiecesOrTheFirstRefusal)
{
    using Why = Refusal::Why;
    struct Piece {
        float startMeasure;
        float ratio;
    };
    const struct {
        std::vector<std::string_view> arguments;
        std::optional<Why> why;
        std::string named;
        std::vector<Piece> pieces;
    } cases[] = {
        {{"1:2", "5:0.5", "9:1.25"}, {}, "", {{1, 2}, {5, 0.5f}, {9, 1.25f}}},
        {{"--", "-2:2", " 5:1 "}, {}, "", {{-2, 2}, {5, 1}}}, // blanks at the ends aside
        {{"0.8", "9:0.85"}, {}, "", {{0, 0.8f}, {9, 0.85f}}},
        {{"--beats=auto", "--write-beats"}, {}, "", {}},
        {{}, Why::NoRatio, "", {}},
        {{"--write-beats", "--division=960"}, Why::NoRatio, "", {}},
        {{"--beats=1", "--", "2"}, Why::BeatsWithRatio, "", {}},
        {{"2", "3:2x"}, Why::PieceNotNumbers, "3:2x", {}},
        {{"2", "3:"}, Why::PieceNotNumbers, "3:", {}},
        {{"1.5.2", "3:2"}, Why::PieceNotNumbers, "1.5.2", {}},
        {{"2", "3:0"}, Why::PieceNotNumbers, "3:0", {}},
        {{"5:2", "3:1", "x"}, Why::PieceNotRising, "3:1", {}}, // the first fault is named
        {{"0:2", "1:3"}, Why::PieceNotRising, "1:3", {}},       // 0 and 1 are both the first measure
        {{"-2:2"}, Why::UnknownOption, "-2:2", {}},             // options end at "--"
        {{"--help", "-x", "2"}, Why::UnknownOption, "-x", {}},
        {{"--beat=3", "--beats=1"}, Why::BadOptionValue, "--beat=3", {}},
        {{"--beats=auto", "--tempo=5"}, Why::BadOptionValue, "--tempo=5", {}},
        {{"--first=0", "x", "y"}, Why::BadOptionValue, "--first=0", {}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string_view a : c.arguments)
            (shown += a) += ' ';
        SCOPED_TRACE(shown);
        const ParsedArguments parsed = parseArguments(c.arguments, false);
        EXPECT_FALSE(parsed.help);
        ASSERT_EQ(parsed.refusal.has_value(), c.why.has_value());
        if (c.why) {
            EXPECT_EQ(parsed.refusal->why, *c.why);
            EXPECT_EQ(parsed.refusal->named, c.named);
            continue;
        }
        ASSERT_EQ(parsed.request.pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(parsed.request.pieces[i].startMeasure, c.pieces[i].startMeasure);
            EXPECT_EQ(parsed.request.pieces[i].ratio, c.pieces[i].ratio);
        }
        EXPECT_TRUE(parsed.request.warnings.empty());
        EXPECT_FALSE(parsed.request.refusalAfterLoading);
    }
}

// The command line's file comes before the pieces, and without it nothing
// else is judged.
TEST(Request, TheCommandLineNeedsTheFileFirst)
{
    using Why = Refusal::Why;
    const std::vector<std::string_view> noFile{"--beats=1"};
    EXPECT_EQ(parseArguments(noFile, true).refusal->why, Why::NoFile);
    const std::vector<std::string_view> onlyFile{"--division=960", "song.mid"};
    const ParsedArguments parsed = parseArguments(onlyFile, true);
    EXPECT_EQ(parsed.file, "song.mid");
    EXPECT_EQ(parsed.refusal->why, Why::NoRatio);
    const std::vector<std::string_view> withPieces{"--", "-take.mid", "1:2", "2:1"};
    const ParsedArguments take = parseArguments(withPieces, true);
    EXPECT_EQ(take.file, "-take.mid");
    EXPECT_FALSE(take.refusal);
    EXPECT_EQ(take.request.pieces.size(), 2u);
}

// One piece is never refused before the file is read: what is wrong with
// it is said after the file's trace, the warnings first, and a value the
// run cannot use ends it there.
TEST(Request, OnePieceKeepsWhatItSaysForAfterLoading)
{
    const auto warning = [](Text label, std::string_view piece, std::string_view used) {
        return std::string(text(label)) + '"' + std::string(piece) + '"' + std::string(text(Text::UnclearNumberUsed)) +
               std::string(used) + std::string(text(Text::UnclearNumberEnd)) + '\n';
    };
    const struct {
        std::string_view text;
        std::string said;
        bool goesOn;
    } cases[] = {
        {"3:", "", true},
        {"1.5.2", warning(Text::UnclearRatio, "1.5.2", "1.5"), true},
        {" x :0.5y", warning(Text::UnclearStartMeasure, "x", "0") + warning(Text::UnclearRatio, "0.5y", "0.5"), true},
        {"2x:0", warning(Text::UnclearStartMeasure, "2x", "2") + std::string(text(Text::BadRatio)) + '\n', false},
        {"1e39:-1", std::string(text(Text::BadStartMeasure)) + '\n', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string_view> arguments{c.text};
        const ParsedArguments parsed = parseArguments(arguments, false);
        ASSERT_FALSE(parsed.refusal);
        ASSERT_EQ(parsed.request.pieces.size(), 1u);
        std::ostringstream said;
        setConsoleSink(&said);
        const bool goesOn = sayAfterLoading(parsed.request);
        setConsoleSink(nullptr);
        EXPECT_EQ(said.str(), c.said);
        EXPECT_EQ(goesOn, c.goesOn);
    }
}

} // namespace
} // namespace quillbeat
