#include "model/Console.h"
#include "model/MidiSong.h"
#include "smf/SmfWriter.h"
#include "smf/TrackEncoder.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace quillbeat {
namespace {

using namespace test;

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

MidiTrack trackOf(const std::vector<MidiEvent>& events)
{
    MidiTrack track;
    for (const MidiEvent& e : events)
        track.append(e);
    return track;
}

MidiSong songOf(std::uint16_t format, std::uint16_t division, std::vector<std::vector<MidiEvent>> tracks)
{
    MidiSong song;
    song.format = format;
    song.division = division;
    for (const auto& events : tracks)
        song.tracks.push_back(trackOf(events));
    return song;
}

const MidiEvent kEndOfTrack{0, 0xFF, 0x2F, 0, {}};

// What the platform layer reports for a path through a file as if it were a
// directory, and for a file that is to replace a directory.
#ifdef _WIN32
constexpr SystemError kNotADirectory = 3; // ERROR_PATH_NOT_FOUND
constexpr SystemError kIsADirectory = 5;  // ERROR_ACCESS_DENIED
#else
constexpr SystemError kNotADirectory = ENOTDIR;
constexpr SystemError kIsADirectory = EISDIR;
#endif

std::string line(Text t)
{
    return std::string(text(t)) + "\n";
}

class SmfWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        dir = fs::temp_directory_path() /
              ("quillbeat-writer-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "-" + std::to_string(random()));
        fs::create_directories(dir);
        setConsoleSink(&console);
    }
    void TearDown() override
    {
        setConsoleSink(nullptr);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir;
    std::ostringstream console;
};

// A two-track song of format 1, held with absolute ticks as the time
// stages leave it; saved unchanged it must give back the file it came from.
TEST_F(SmfWriterTest, WritesASongInDeltaTicksWithRunningStatus)
{
    MidiSong song = songOf(1, 480,
                           {{{0, 0xFF, 0x58, 0, {0x04, 0x02, 0x18, 0x08}},
                             {0, 0xFF, 0x51, 0, {0x07, 0xA1, 0x20}},
                             {0, 0xFF, 0x03, 0, {'T', 'i', 't', 'l', 'e'}},
                             {3840, 0xFF, 0x2F, 0, {}}},
                            {{0, 0xC0, 0x00, 0, {}},
                             {0, 0x90, 0x3C, 0x64, {}},
                             {1920, 0x90, 0x3C, 0x00, {}},
                             {1920, 0x90, 0x40, 0x64, {}},
                             {3840, 0x90, 0x40, 0x00, {}},
                             {3840, 0xFF, 0x2F, 0, {}}}});
    song.timingMode = TimingMode::Absolute;
    const fs::path path = dir / "song_.mid";

    ASSERT_EQ(song.saveSmf(path.string().c_str()), 0);

    EXPECT_EQ(song.timingMode, TimingMode::Delta);
    EXPECT_EQ(hexOf(bytesIn(path)),
              "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 "
              "4D 54 72 6B 00 00 00 1D 00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20 00 FF 03 05 54 69 74 6C 65 "
              "9E 00 FF 2F 00 "
              "4D 54 72 6B 00 00 00 16 00 C0 00 00 90 3C 64 8F 00 3C 00 00 40 64 8F 00 40 00 00 FF 2F 00");
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"song_.mid"});

    ByteWriter memory;
    ASSERT_EQ(writeSmf(song, memory), 0);
    EXPECT_EQ(hexOf(memory.bytes()), hexOf(bytesIn(path)));
}

// The header's count is the number of tracks in the list; format and
// division are written as stored, even where they disagree with it.
TEST_F(SmfWriterTest, LayoutFollowsTheTrackList)
{
    const struct {
        const char* what;
        MidiSong song;
        const char* bytes;
    } cases[] = {
        {"no tracks", songOf(2, 480, {}), "4D 54 68 64 00 00 00 06 00 02 00 00 01 E0"},
        {"one End of Track",
         songOf(0, 96, {{kEndOfTrack}}),
         "4D 54 68 64 00 00 00 06 00 00 00 01 00 60 4D 54 72 6B 00 00 00 04 00 FF 2F 00"},
        {"three tracks, one empty, in list order, under format 0",
         songOf(0, 0xE728, {{{0, 0xC1, 0x07, 0, {}}}, {}, {{5, 0x91, 0x40, 0x7F, {}}, kEndOfTrack}}),
         "4D 54 68 64 00 00 00 06 00 00 00 03 E7 28 "
         "4D 54 72 6B 00 00 00 03 00 C1 07 "
         "4D 54 72 6B 00 00 00 00 "
         "4D 54 72 6B 00 00 00 08 05 91 40 7F 00 FF 2F 00"},
    };
    for (auto& c : cases) {
        const fs::path path = dir / "out.mid";
        MidiSong song = c.song;
        EXPECT_EQ(song.saveSmf(path.string().c_str()), 0) << c.what;
        EXPECT_EQ(hexOf(bytesIn(path)), c.bytes) << c.what;
    }
    EXPECT_EQ(console.str(), "");
}

TEST_F(SmfWriterTest, ReplacesTheContentOfAnExistingFile)
{
    const fs::path path = dir / "out.mid";
    writeFile(path, std::string(1000, 'x'));
    MidiSong song = songOf(0, 96, {{kEndOfTrack}});

    ASSERT_EQ(song.saveSmf(path.string().c_str()), 0);

    EXPECT_EQ(bytesIn(path).size(), 26u);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.mid"});
}

// Paths that cannot be created even by a user that permission bits do not
// stop; the output path is named with the system's reason.
TEST_F(SmfWriterTest, FailedOpenCreatesNothingAndStillSwitchesToDelta)
{
    writeFile(dir / "plain", "not a directory");
    for (const auto& [path, error] : {std::pair{dir / "missing" / "out.mid", kPathNotFound},
                                      std::pair{dir / "plain" / "out.mid", kNotADirectory}}) {
        console.str("");
        MidiSong song = songOf(1, 480, {{{10, 0x90, 0x3C, 0x64, {}}, {30, 0xFF, 0x2F, 0, {}}}});
        song.timingMode = TimingMode::Absolute;

        EXPECT_EQ(song.saveSmf(path.string().c_str()), -1) << path;

        EXPECT_EQ(console.str(), line(Text::FileOpenFailed) + reasonLine(path.string(), error)) << path;
        EXPECT_EQ(song.timingMode, TimingMode::Delta) << path;
        EXPECT_EQ(song.tracks[0][song.tracks[0].last()].tick, 20u) << path;
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"plain"});
    EXPECT_EQ(bytesIn(dir / "plain").size(), 15u);
}

// Everything is written, but the finished file cannot take the place of a
// directory: the directory stays and the temporary file is gone.
TEST_F(SmfWriterTest, FailedRenameLeavesNoTemporaryFile)
{
    const fs::path path = dir / "out.mid";
    fs::create_directory(path);
    writeFile(path / "keep", "k");
    MidiSong song = songOf(0, 96, {{kEndOfTrack}});

    EXPECT_EQ(song.saveSmf(path.string().c_str()), -1);

    EXPECT_EQ(console.str(), line(Text::OutputFinishFailed) + reasonLine(path.string(), kIsADirectory));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.mid"});
    EXPECT_EQ(namesIn(path), std::vector<std::string>{"keep"});
}

#ifndef _WIN32
// Holds the process's file size limit low for as long as it lives, so that
// writes past it fail as they would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool active() const { return active_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

TEST_F(SmfWriterTest, FailedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile)
{
    const fs::path path = dir / "out.mid";
    writeFile(path, "previous result");
    MidiSong song = songOf(1, 96,
                           {{kEndOfTrack},
                            {{0, 0x90, 0x3C, 0x64, {}}, kEndOfTrack},
                            {{0, 0xF0, 0, 0, std::vector<std::uint8_t>(8192, 0x7F)}, kEndOfTrack}});
    int result = 0;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        result = song.saveSmf(path.string().c_str());
    }

    EXPECT_EQ(result, -1);
    EXPECT_EQ(console.str(), line(Text::TrackDataWriteFailed) + reasonLine(path.string(), EFBIG));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.mid"});
    const std::vector<std::uint8_t> kept = bytesIn(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous result");
}
#endif

// The same code writes into memory, so the destination can be made to fail
// after any number of bytes: each write has its own message, and a track
// that fails to encode leaves the chunks before it complete.
TEST_F(SmfWriterTest, EachFailedWriteStopsWithItsMessage)
{
    const std::string header = "4D 54 68 64 00 00 00 06 00 01 00 03 00 60";
    const std::string endChunk = "4D 54 72 6B 00 00 00 04 00 FF 2F 00";
    const struct {
        std::size_t outputLimit;
        std::size_t trackLimit;
        std::string bytes;
        std::string messages;
    } cases[] = {
        {0, 100, "", line(Text::FileHeaderWriteFailed)},
        {13, 100, header.substr(0, 23), line(Text::MainHeaderWriteFailed)},
        {21, 100, header, line(Text::TrackHeaderWriteFailed)},
        {25, 100, header + " " + endChunk.substr(0, 23), line(Text::TrackDataWriteFailed)},
        // Third track 00 C0 05 00 06 81 00 FF 2F 00 fails on its second delta byte.
        {1000, 6, header + " " + endChunk + " " + endChunk,
         line(Text::DeltaTimeWriteFailed) + line(Text::TrackEncodeFailed)},
    };
    for (const auto& c : cases) {
        console.str("");
        MidiSong song = songOf(1, 96,
                               {{kEndOfTrack},
                                {kEndOfTrack},
                                {{0, 0xC0, 0x05, 0, {}}, {0, 0xC0, 0x06, 0, {}}, {0x80, 0xFF, 0x2F, 0, {}}}});
        ByteWriter out(c.outputLimit);
        EXPECT_EQ(writeSmf(song, out, c.trackLimit), -1) << c.outputLimit;
        EXPECT_EQ(hexOf(out.bytes()), c.bytes) << c.outputLimit;
        EXPECT_EQ(console.str(), c.messages) << c.outputLimit;
    }
}

// Tracks of a few megabytes leave the writer's buffer in pieces, so each
// chunk's length is written once its events are out. Holds a small track,
// a track of 700,000 notes and a track with a 3 MB system exclusive event.
MidiSong songWithLargeTracks()
{
    MidiTrack notes;
    for (std::uint32_t i = 0; i < 700000; ++i)
        notes.append({i % 3 == 0 ? 200u : 0u, 0x90, static_cast<std::uint8_t>(i % 128), 0x40, {}});
    notes.append(kEndOfTrack);
    MidiSong song = songOf(1, 96, {{kEndOfTrack}, {}, {{0, 0xF0, 0, 0, std::vector<std::uint8_t>(3 << 20, 0x22)}, kEndOfTrack}});
    song.tracks[1] = std::move(notes);
    return song;
}

TEST_F(SmfWriterTest, LargeTracksAreWrittenInPiecesWithTheirLengths)
{
    MidiSong song = songWithLargeTracks();
    ByteWriter expected;
    for (std::uint8_t b : bytesOf("4D 54 68 64 00 00 00 06 00 01 00 03 00 60"))
        expected.put(b);
    for (const MidiTrack& track : song.tracks) {
        ByteWriter events;
        ASSERT_EQ(encodeTrack(events, track), 0);
        for (std::uint8_t b : bytesOf("4D 54 72 6B"))
            expected.put(b);
        writeU32be(expected, static_cast<std::uint32_t>(events.size()));
        expected.write(events.bytes());
    }
    ASSERT_GT(expected.size(), 5u << 20);

    ByteWriter memory;
    ASSERT_EQ(writeSmf(song, memory), 0);
    EXPECT_TRUE(std::ranges::equal(memory.bytes(), expected.bytes()));
    const fs::path path = dir / "out.mid";
    ASSERT_EQ(song.saveSmf(path.string().c_str()), 0);
    EXPECT_TRUE(std::ranges::equal(bytesIn(path), expected.bytes()));
    EXPECT_EQ(console.str(), "");
}

// A destination that fails while a large track goes out in pieces stops
// the write with the message of the part that failed, and nothing else.
TEST_F(SmfWriterTest, LargeTrackFailuresStopWithTheMessageOfThePartThatFailed)
{
    const std::size_t secondChunk = 14 + 8 + 4;
    const struct {
        std::size_t outputLimit;
        Text message;
    } cases[] = {
        {secondChunk + 4, Text::TrackHeaderWriteFailed},        // the header ahead of the first piece
        {secondChunk + 8 + 1000, Text::TrackDataWriteFailed},   // the first piece
        {secondChunk + 8 + (3u << 20), Text::TrackDataWriteFailed}, // a piece of the third track's payload
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputLimit);
        console.str("");
        MidiSong song = songWithLargeTracks();
        ByteWriter out(c.outputLimit);
        EXPECT_EQ(writeSmf(song, out), -1);
        EXPECT_EQ(console.str(), line(c.message));
        EXPECT_LE(out.size(), c.outputLimit);
    }

#ifndef _WIN32
    const fs::path path = dir / "out.mid";
    writeFile(path, "previous result");
    console.str("");
    MidiSong song = songWithLargeTracks();
    int result = 0;
    {
        FileSizeLimit limit(2 << 20);
        ASSERT_TRUE(limit.active());
        result = song.saveSmf(path.string().c_str());
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(console.str(), line(Text::TrackDataWriteFailed) + reasonLine(path.string(), EFBIG));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.mid"});
    EXPECT_EQ(bytesIn(path).size(), 15u);
#endif
}

TEST_F(SmfWriterTest, RefusesMoreTracksThanTheHeaderCanCount)
{
    MidiSong song;
    song.tracks.resize(65535);
    ByteWriter out;
    ASSERT_EQ(writeSmf(song, out), 0);
    EXPECT_EQ(out.size(), 14u + 65535u * 8u);
    EXPECT_EQ(hexOf(out.bytes().subspan(10, 2)), "FF FF");

    song.tracks.emplace_back();
    song.timingMode = TimingMode::Absolute;
    const fs::path path = dir / "out.mid";
    EXPECT_EQ(song.saveSmf(path.string().c_str()), -1);
    EXPECT_EQ(console.str(), line(Text::TooManyTracks));
    EXPECT_EQ(song.timingMode, TimingMode::Delta);
    EXPECT_TRUE(namesIn(dir).empty());
}

// Loading, saving and loading again gives the same song. Only files whose
// channel data bytes are all below 0x80 qualify: such a byte is written back
// as stored and then reads back as a status byte.
TEST_F(SmfWriterTest, SavedFilesLoadBackToTheSameEvents)
{
    for (const char* name : {"mma__lullaby2.mid", "gh-noteseq__example_is_drum.mid", "gh-m21__test02.mid",
                             "freedink__1003.mid", "npm-midifile__MIDIOkFormat2.mid", "liquidwar__colossus.mid",
                             "gh-jazz__test-running-status-sysex.mid", "gh-jazz__test-vlq-4-byte.mid",
                             "crimson__default.mid"}) {
        SCOPED_TRACE(name);
        MidiSong original;
        ASSERT_EQ(original.loadSmf((fs::path(QUILLBEAT_TEST_DATA) / name).string().c_str()), 0);
        for (const MidiTrack& track : original.tracks)
            for (const MidiTrack::Event& e : track)
                ASSERT_TRUE(e.status >= 0xF0 || (e.data1 < 0x80 && e.data2 < 0x80));

        const fs::path saved = dir / name;
        ASSERT_EQ(original.saveSmf(saved.string().c_str()), 0);
        MidiSong reloaded;
        ASSERT_EQ(reloaded.loadSmf(saved.string().c_str()), 0);

        EXPECT_EQ(reloaded.format, original.format);
        EXPECT_EQ(reloaded.division, original.division);
        ASSERT_EQ(reloaded.tracks.size(), original.tracks.size());
        for (std::size_t i = 0; i < original.tracks.size(); ++i)
            EXPECT_EQ(reloaded.tracks[i].toEvents(), original.tracks[i].toEvents()) << "track " << i;
        ByteWriter again;
        ASSERT_EQ(writeSmf(reloaded, again), 0);
        EXPECT_EQ(hexOf(again.bytes()), hexOf(bytesIn(saved)));
    }
}

} // namespace
} // namespace quillbeat
