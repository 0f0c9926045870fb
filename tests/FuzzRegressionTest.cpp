// Replays through the fuzzer's pipeline check every input the fuzzer ever
// failed on, and the test fixtures under a few parameters, so each stays
// checked in every build, the sanitizer build included.
#include "fuzz/PipelineCheck.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

std::vector<fs::path> filesIn(const fs::path& directory, bool midiOnly)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const fs::path& p = it->path();
        if (!it->is_regular_file() || p.extension() == ".md")
            continue;
        if (midiOnly && p.extension().string().rfind(".mid", 0) != 0 && p.extension() != ".kar")
            continue;
        files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegression, EverySavedFuzzerInputPassesThePipelineCheck)
{
    for (const fs::path& input : filesIn(fs::path(QUILLBEAT_TEST_DATA) / ".." / "fuzz-regressions", false)) {
        EXPECT_EQ(checkPipeline(bytesIn(input)), "") << input;
    }
}

struct ParameterPair {
    float startMeasure;
    float ratio;
};

TEST(FuzzRegression, EveryFixturePassesThePipelineCheck)
{
    const std::vector<fs::path> fixtures = filesIn(QUILLBEAT_TEST_DATA, true);
    ASSERT_FALSE(fixtures.empty());
    constexpr ParameterPair kParameters[] = {{0, 1}, {2, 2}, {2.5f, 0.9f}, {3, 0.5f}, {1, 1e-3f}, {-4, 7}};
    int compared = 0;
    for (const fs::path& fixture : fixtures) {
        const Bytes smf = bytesIn(fixture);
        for (const ParameterPair& p : kParameters) {
            PipelineStage reached{};
            EXPECT_EQ(checkPipeline(makePipelineInput(p.startMeasure, p.ratio, smf), &reached), "")
                << fixture << " at " << p.startMeasure << ':' << p.ratio;
            compared += reached == PipelineStage::Compared;
        }
    }
    // A check that skips every run proves nothing: most fixtures are
    // well-formed and must get as far as the comparison.
    EXPECT_GT(compared, static_cast<int>(fixtures.size()));
}

// The beat maps of the argument lists (indices into the table of
// PipelineCheck.cpp) on every fixture, and on the example take, whose
// fourth track holds a tap a beat.
TEST(FuzzRegression, BeatMapsPassThePipelineCheck)
{
    constexpr std::uint8_t kLists[] = {1, 9, 10, 11};
    int compared = 0;
    for (const fs::path& fixture : filesIn(QUILLBEAT_TEST_DATA, true)) {
        const Bytes smf = bytesIn(fixture);
        for (const std::uint8_t list : kLists) {
            PipelineStage reached{};
            EXPECT_EQ(checkPipeline(makeOptionsInput(list, smf), &reached), "") << fixture << " list " << int{list};
            compared += reached == PipelineStage::Compared;
        }
    }
    EXPECT_GT(compared, 20);

    const Bytes take = bytesIn(fs::path(QUILLBEAT_TEST_DATA) / ".." / ".." / "examples" / "take.mid");
    constexpr std::uint8_t kTapLists[] = {3, 15, 31, 36, 37};
    for (const std::uint8_t list : kTapLists) {
        PipelineStage reached{};
        EXPECT_EQ(checkPipeline(makeOptionsInput(list, take), &reached), "") << int{list};
        EXPECT_EQ(reached, PipelineStage::Compared) << int{list};
    }
}

// The parameter bytes reach the command line's refusals: a ratio of zero or
// one that overflows single precision is refused before anything is written,
// an unreadable one keeps the default and the run goes through.
TEST(FuzzRegression, ParameterBytesFollowTheCommandLineRules)
{
    // Two tracks: a time signature, a tempo and a name; a program change and two notes.
    const Bytes smf = bytesOf("4D 54 68 64 00 00 00 06 00 01 00 02 01 E0"
                              " 4D 54 72 6B 00 00 00 1D 00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20"
                              " 00 FF 03 05 54 69 74 6C 65 9E 00 FF 2F 00"
                              " 4D 54 72 6B 00 00 00 16 00 C0 00 00 90 3C 64 8F 00 3C 00 00 40 64 8F 00 40 00"
                              " 00 FF 2F 00");
    struct Case {
        std::uint8_t startSelector;
        std::uint8_t ratioSelector;
        PipelineStage reached;
    };
    // Selectors index the parameter table of PipelineCheck.cpp.
    constexpr Case kCases[] = {
        {0, 0, PipelineStage::Compared},  // "" : ""
        {3, 3, PipelineStage::Compared},  // "2" : "2"
        {0, 1, PipelineStage::Refused},   // ratio "0"
        {0, 9, PipelineStage::Refused},   // ratio "-3"
        {0, 16, PipelineStage::Refused},  // ratio "1e39"
        {16, 2, PipelineStage::Refused},  // start measure "1e39"
        {0, 24, PipelineStage::Compared}, // ratio "nan" is no number: ratio 1
    };
    for (const Case& c : kCases) {
        Bytes input{c.startSelector, c.ratioSelector};
        input.insert(input.end(), smf.begin(), smf.end());
        PipelineStage reached{};
        EXPECT_EQ(checkPipeline(input, &reached), "");
        EXPECT_EQ(reached, c.reached) << int{c.startSelector} << ':' << int{c.ratioSelector};
    }
    PipelineStage reached{};
    EXPECT_EQ(checkPipeline(Bytes{0x80, 0, 1}, &reached), "");
    EXPECT_EQ(reached, PipelineStage::NoParameters);

    // A first byte from 0x40 on picks an argument list; byte 1 counts the
    // pieces after it, two parameter bytes each.
    struct ArgumentCase {
        Bytes prefix;
        PipelineStage reached;
        const char* what;
    };
    const ArgumentCase kArgumentCases[] = {
        {{0x41, 0}, PipelineStage::Compared, "--beats=1: two taps"},
        {{0x40, 0}, PipelineStage::Refused, "--beats=0: no taps"},
        {{0x52, 0}, PipelineStage::Refused, "--beats=4: no such track"},
        {{0x5C, 0}, PipelineStage::Refused, "an unknown option"},
        {{0x51, 0}, PipelineStage::Refused, "no option, no piece"},
        {{0x51, 1, 3, 3}, PipelineStage::Compared, "the piece 2:2"},
        {{0x4D, 2, 3, 3, 4, 5}, PipelineStage::Compared, "--division=1, pieces 2:2 and 3:0.5"},
        {{0x51, 2, 4, 5, 3, 3}, PipelineStage::Refused, "pieces whose measures fall"},
        {{0x41, 1, 3, 3}, PipelineStage::Refused, "a beat map with a piece"},
        {{0x51, 2, 3, 3}, PipelineStage::NoParameters, "the input ends in the second piece"},
    };
    for (const ArgumentCase& c : kArgumentCases) {
        Bytes input = c.prefix;
        input.insert(input.end(), smf.begin(), smf.end());
        if (c.reached == PipelineStage::NoParameters)
            input = c.prefix;
        PipelineStage argumentReached{};
        EXPECT_EQ(checkPipeline(input, &argumentReached), "") << c.what;
        EXPECT_EQ(argumentReached, c.reached) << c.what;
    }
}

} // namespace
} // namespace quillbeat
