#include "app/CommandLine.h"
#include "app/Run.h"
#include "bench/SmfGenerator.h"
#include "bench/TakeGenerator.h"
#include "model/Console.h"
#include "smf/SmfWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

// The ends of a run that holds the song whole from loading to saving, as
// every run did before runs read their file twice.
class WholeEnds final : public RunEnds {
public:
    explicit WholeEnds(std::span<const std::uint8_t> input) : input_(input) {}
    int load(MidiSong& song) override { return song.loadSmf(input_); }
    int save(MidiSong& song) override
    {
        out.clear();
        written = writeSmf(song, out) == 0;
        return written ? 0 : -1;
    }

    ByteWriter out;
    bool written = false;

private:
    std::span<const std::uint8_t> input_;
};

BytesRun wholeRun(std::span<const std::uint8_t> input, const std::vector<std::string>& arguments)
{
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    BytesRun run;
    std::ostringstream console;
    setConsoleSink(&console);
    WholeEnds ends(input);
    say(Text::Banner);
    run.status = runParsedArguments(ends, parseArguments(views, false));
    setConsoleSink(nullptr);
    run.written = ends.written;
    if (ends.written)
        run.output.assign(ends.out.bytes().begin(), ends.out.bytes().end());
    run.console = std::move(console).str();
    return run;
}

// Files whose tracks are large enough to be read in pieces and held in
// part: a generated song and the same played as a take with a tap track
// (track 16, "Taps"), whole, cut short and with a byte changed. Every run
// that streams them gives the bytes, the console and the status of a run
// that holds them whole.
TEST(StreamedRun, WritesWhatARunHoldingTheWholeSongWrites)
{
    const std::vector<std::uint8_t> song = bench::generateSmf(6u << 20);
    bench::TakeOptions options;
    options.recordNotes = false;
    std::string error;
    const std::optional<bench::Take> take = bench::makeTake(song, options, error);
    ASSERT_TRUE(take) << error;
    std::vector<std::uint8_t> cut(take->bytes.begin(), take->bytes.begin() + take->bytes.size() * 3 / 5);
    std::vector<std::uint8_t> changed = song;
    changed[changed.size() / 3] = 0xF7;

    const std::vector<std::pair<const char*, const std::vector<std::uint8_t>*>> inputs{
        {"song", &song}, {"take", &take->bytes}, {"take cut short", &cut}, {"song with a byte changed", &changed}};
    const std::vector<std::vector<std::string>> argumentLists{
        {"3:1.5"},
        {"1:2", "5:0.5", "9:1.25"},
        {"--division=960", "0.75"},
        {"--beats=16"},
        {"--beats=Taps", "--drop-beats"},
        {"--division=240", "--beats=16", "--beat=8", "--first=3"},
    };
    for (const auto& [name, input] : inputs) {
        for (const std::vector<std::string>& arguments : argumentLists) {
            SCOPED_TRACE(std::string(name) + " " + arguments.front());
            const BytesRun streamed = runOnBytes(*input, arguments);
            const BytesRun whole = wholeRun(*input, arguments);
            EXPECT_EQ(streamed.status, whole.status);
            EXPECT_EQ(streamed.console, whole.console);
            EXPECT_EQ(streamed.written, whole.written);
            EXPECT_TRUE(streamed.output == whole.output);
        }
    }
}

} // namespace
} // namespace quillbeat
