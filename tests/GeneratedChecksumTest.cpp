// Pins the bytes of a whole run on a generated file, so that work on speed
// and memory cannot change what the program writes.

#include "bench/SmfGenerator.h"
#include "model/Console.h"
#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "smf/SmfWriter.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

std::vector<std::size_t> eventCounts(const MidiSong& song)
{
    std::vector<std::size_t> counts;
    for (const MidiTrack& track : song.tracks)
        counts.push_back(track.size());
    return counts;
}

// The trace of a load: 4 header lines, one line per track chunk, and the 18
// text events of the generated file (three in the first track, a name in
// each other); any warning or error would add to them.
constexpr std::size_t kTraceLines = 4 + 16 + 18;

std::size_t lineCount(const std::string& console)
{
    return static_cast<std::size_t>(std::count(console.begin(), console.end(), '\n'));
}

class GeneratedFile : public testing::Test {
protected:
    void TearDown() override { setConsoleSink(nullptr); }
};

// The recorded values were taken once the whole pipeline was in place and
// its output checked: it loads back without a message, with the same events
// plus the one tempo event inserted at the start measure.
TEST_F(GeneratedFile, RunKeepsItsOutputByteForByte)
{
    const std::vector<std::uint8_t> input = bench::generateSmf(200u << 10);
    // The generator is pinned first, so a change there is not taken for a
    // change of the program's output.
    EXPECT_EQ(input.size(), 203114u);
    EXPECT_EQ(test::checksum(input), 0x2B6D89B16471056Fu);

    std::ostringstream console;
    setConsoleSink(&console);
    MidiSong song;
    ASSERT_EQ(song.loadSmf(input), 0);
    EXPECT_EQ(lineCount(console.str()), kTraceLines);
    const std::vector<std::size_t> loaded = eventCounts(song);

    const std::optional<std::uint32_t> startTick = song.measureToTick(3.0f);
    ASSERT_TRUE(startTick);
    EXPECT_EQ(*startTick, 2u * 1920u); // two bars of 4/4, then the 3/4 bar
    ASSERT_EQ(song.stretchTime(1.5f, *startTick), 0);
    ByteWriter out;
    ASSERT_EQ(writeSmf(song, out), 0);

    EXPECT_EQ(out.size(), 205491u);
    EXPECT_EQ(test::checksum(out.bytes()), 0x1246DAF564E379EBu);

    console.str("");
    MidiSong reloaded;
    ASSERT_EQ(reloaded.loadSmf(out.bytes()), 0);
    EXPECT_EQ(lineCount(console.str()), kTraceLines);
    std::vector<std::size_t> expected = loaded;
    ++expected[0];
    EXPECT_EQ(eventCounts(reloaded), expected);
}

TEST(ByteSize, ReadsBytesAndBinaryMultiples)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {"123456", 123456},   {"200K", 200u << 10}, {"10M", 10u << 20},   {"1G", 1u << 30},
        {"100m", 100u << 20}, {"", std::nullopt},   {"M", std::nullopt}, {"10MB", std::nullopt},
        {"-1", std::nullopt}, {"1.5M", std::nullopt}, {"99999999999999999G", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bench::parseByteSize(c.text), c.bytes) << c.text;
}

} // namespace
} // namespace quillbeat
