// Replays through the fuzzer's pipeline check every input the fuzzer ever
// failed on, and the test fixtures under a few parameters, so each stays
// checked in every build, the sanitizer build included.
#include "fuzz/PipelineCheck.h"
#include "smf/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

namespace fs = std::filesystem;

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

std::vector<std::uint8_t> bytesOf(const fs::path& path)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(readWholeFile(path.c_str(), bytes)) << path;
    return bytes;
}

TEST(FuzzRegression, EverySavedFuzzerInputPassesThePipelineCheck)
{
    for (const fs::path& input : filesIn(fs::path(QUILLBEAT_TEST_DATA) / ".." / "fuzz-regressions", false)) {
        EXPECT_EQ(checkPipeline(bytesOf(input)), "") << input;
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
        const std::vector<std::uint8_t> smf = bytesOf(fixture);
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

// The parameter bytes reach the command line's refusals: a ratio of zero or
// one that overflows single precision is refused before anything is written,
// an unreadable one keeps the default and the run goes through.
TEST(FuzzRegression, ParameterBytesFollowTheCommandLineRules)
{
    // Two tracks: a time signature, a tempo and a name; a program change and two notes.
    const std::vector<std::uint8_t> smf{
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x01, 0xE0, 0x4D, 0x54, 0x72,
        0x6B, 0x00, 0x00, 0x00, 0x1D, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03,
        0x07, 0xA1, 0x20, 0x00, 0xFF, 0x03, 0x05, 0x54, 0x69, 0x74, 0x6C, 0x65, 0x9E, 0x00, 0xFF, 0x2F, 0x00,
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x16, 0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x8F, 0x00,
        0x3C, 0x00, 0x00, 0x40, 0x64, 0x8F, 0x00, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00};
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
        std::vector<std::uint8_t> input{c.startSelector, c.ratioSelector};
        input.insert(input.end(), smf.begin(), smf.end());
        PipelineStage reached{};
        EXPECT_EQ(checkPipeline(input, &reached), "");
        EXPECT_EQ(reached, c.reached) << int{c.startSelector} << ':' << int{c.ratioSelector};
    }
    PipelineStage reached{};
    EXPECT_EQ(checkPipeline(std::vector<std::uint8_t>{0x80, 0, 1}, &reached), "");
    EXPECT_EQ(reached, PipelineStage::NoParameters);
}

} // namespace
} // namespace quillbeat
