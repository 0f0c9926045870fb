#include "model/Console.h"
#include "model/MidiSong.h"
#include "platform/FileSystem.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

using Tracks = std::vector<std::string>;

Tracks describe(const MidiSong& song)
{
    Tracks tracks;
    for (const MidiTrack& track : song.tracks)
        tracks.push_back(dump(track));
    return tracks;
}

std::string line(Text t)
{
    return std::string(text(t)) + "\n";
}

std::string headerTrace(unsigned length, unsigned format, unsigned count, unsigned division)
{
    return "; Main Header Size " + std::to_string(length) + " byte.\n; midi format " + std::to_string(format) +
           "\n; track count " + std::to_string(count) + "\n; Time base   " + std::to_string(division) + "\n";
}

std::string trackTrace(unsigned index, unsigned length)
{
    return "; Track " + std::to_string(index) + "\tTrack Data Size " + std::to_string(length) + " byte.\n";
}

std::string trackFailure(unsigned index, Text failure)
{
    return "; Track " + std::to_string(index) + "\t" + line(failure);
}

class ConsoleCapture {
public:
    ConsoleCapture() { setConsoleSink(&out_); }
    ~ConsoleCapture() { setConsoleSink(nullptr); }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
};

struct FileCase {
    const char* name;
    std::string file;
    std::string console;
    Tracks tracks;
    int result;
    std::uint16_t format;
    std::uint16_t division;
};

void expectLoads(const std::vector<FileCase>& cases)
{
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = bytesOf(c.file);
        MidiSong song;
        int result = 0;
        std::string console;
        {
            ConsoleCapture capture;
            result = song.loadSmf(file);
            console = capture.str();
        }
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(describe(song), c.tracks);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(song.format, c.format);
        EXPECT_EQ(song.division, c.division);
        EXPECT_EQ(song.timingMode, TimingMode::Delta);
    }
}

constexpr const char* kEndOfTrackChunk = " 4D 54 72 6B 00 00 00 04 00 FF 2F 00";

TEST(SmfReader, ReadsTheHeaderAndEveryAnnouncedTrackWithItsTrace)
{
    expectLoads({
        {"a format 1 song of two tracks",
         "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 4D 54 72 6B 00 00 00 1D 00 FF 58 04 04 02 18 08 00 FF 51 03 "
         "07 A1 20 00 FF 03 05 54 69 74 6C 65 9E 00 FF 2F 00 4D 54 72 6B 00 00 00 16 00 C0 00 00 90 3C 64 8F 00 "
         "3C 00 00 40 64 8F 00 40 00 00 FF 2F 00",
         headerTrace(6, 1, 2, 480) + trackTrace(0, 29) + std::string(text(Text::LabelTrackName)) + ":\"Title\"\n" +
             trackTrace(1, 22),
         {"0 FF 58 00 [04 02 18 08] | 0 FF 51 00 [07 A1 20] | 0 FF 03 00 [54 69 74 6C 65] | 3840 FF 2F 00 []",
          "0 C0 00 00 | 0 90 3C 64 | 1920 90 3C 00 | 0 90 40 64 | 1920 90 40 00 | 0 FF 2F 00 []"},
         0, 1, 480},
        {"any format and division are stored unchanged", "4D 54 68 64 00 00 00 06 FF FF 00 01 E7 28 4D 54 72 6B 00 00 00 00",
         headerTrace(6, 65535, 1, 59176) + trackTrace(0, 0), {}, 0, 65535, 0xE728},
        {"a header of 4096 bytes is accepted", "4D 54 68 64 00 00 10 00 00 00 00 01 00 60 00*4090" + std::string(kEndOfTrackChunk),
         headerTrace(4096, 0, 1, 96) + trackTrace(0, 4), {"0 FF 2F 00 []"}, 0, 0, 96},
        {"a header of 10 bytes has its last four skipped",
         "4D 54 68 64 00 00 00 0A 00 00 00 01 00 60 4D 54 72 6B" + std::string(kEndOfTrackChunk),
         headerTrace(10, 0, 1, 96) + trackTrace(0, 4), {"0 FF 2F 00 []"}, 0, 0, 96},
        {"a track count of 0 reads nothing more", "4D 54 68 64 00 00 00 06 00 00 00 00 00 60" + std::string(kEndOfTrackChunk),
         headerTrace(6, 0, 0, 96), {}, 0, 0, 96},
        {"chunks beyond the track count are not read",
         "4D 54 68 64 00 00 00 06 00 01 00 01 00 60" + std::string(kEndOfTrackChunk) + " 4D 54 72 6B 00 00 00 03 00 C0 05",
         headerTrace(6, 1, 1, 96) + trackTrace(0, 4), {"0 FF 2F 00 []"}, 0, 1, 96},
        {"a chunk shorter than its last event: the next chunk header follows that event",
         "4D 54 68 64 00 00 00 06 00 01 00 02 00 60 4D 54 72 6B 00 00 00 03 00 90 3C 64" + std::string(kEndOfTrackChunk),
         headerTrace(6, 1, 2, 96) + trackTrace(0, 3) + trackTrace(1, 4), {"0 90 3C 64", "0 FF 2F 00 []"}, 0, 1, 96},
    });
}

TEST(SmfReader, HeaderFailuresStopTheLoadWithTheirMessage)
{
    expectLoads({
        {"an empty file", "", line(Text::FileHeaderReadFailed), {}, -1, 0, 0},
        {"a file shorter than 8 bytes", "4D 54 68 64 00 00 00", line(Text::FileHeaderReadFailed), {}, -1, 0, 0},
        {"a file that is not MIDI", "52 49 46 46 00 00 00 06 00 01 00 02 01 E0", line(Text::NotMThd), {}, -1, 0, 0},
        {"a header of 5 bytes", "4D 54 68 64 00 00 00 05 00 00 00 01 00 60 00" + std::string(kEndOfTrackChunk),
         "; Main Header Size 5 byte.\n" + std::string(text(Text::BadMainHeaderSize)) + "5" +
             line(Text::BadMainHeaderSizeEnd),
         {}, -1, 0, 0},
        {"a header of 4097 bytes", "4D 54 68 64 00 00 10 01 00 00 00 01 00 60 00*4091" + std::string(kEndOfTrackChunk),
         "; Main Header Size 4097 byte.\n" + std::string(text(Text::BadMainHeaderSize)) + "4097" +
             line(Text::BadMainHeaderSizeEnd),
         {}, -1, 0, 0},
        {"the six header bytes cut off", "4D 54 68 64 00 00 00 06 00 01 00",
         "; Main Header Size 6 byte.\n" + line(Text::MainHeaderReadFailed), {}, -1, 0, 0},
        {"a file that ends inside the skipped header bytes", "4D 54 68 64 00 00 00 0A 00 01 00 01 01 E0 00 00",
         headerTrace(10, 1, 1, 480) + trackFailure(0, Text::TrackHeaderReadFailed), {}, -1, 1, 480},
    });
}

TEST(SmfReader, TrackChunkFailuresCompleteTheTrackLineAndKeepWhatWasRead)
{
    const std::string twoTracks = "4D 54 68 64 00 00 00 06 00 01 00 02 00 60";
    expectLoads({
        {"fewer chunks than announced", twoTracks + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + trackTrace(0, 4) + trackFailure(1, Text::TrackHeaderReadFailed),
         {"0 FF 2F 00 []"}, -1, 1, 96},
        {"a chunk header cut off", twoTracks + kEndOfTrackChunk + " 4D 54 72 6B 00 00",
         headerTrace(6, 1, 2, 96) + trackTrace(0, 4) + trackFailure(1, Text::TrackHeaderReadFailed),
         {"0 FF 2F 00 []"}, -1, 1, 96},
        // The declared length 16 takes in the whole next chunk: its header
        // 4D 54 72 6B 00 00 00 04 is decoded as eight data bytes without a
        // status (their deltas 77 + 84 + 114 + 107 + 0 + 0 + 0 + 4 go to the
        // End of Track that follows), and no chunk is left for track 1.
        {"a chunk longer than its events decodes the bytes that follow",
         twoTracks + " 4D 54 72 6B 00 00 00 10 00 FF 2F 00" + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + trackTrace(0, 16) +
             [] {
                 std::string warnings;
                 for (int i = 0; i < 8; ++i)
                     warnings += std::string(text(Text::NoStatusWarning)) + "0" + line(Text::NoStatusWarningEnd);
                 return warnings;
             }() +
             trackFailure(1, Text::TrackHeaderReadFailed),
         {"0 FF 2F 00 []", "386 FF 2F 00 []"}, -1, 1, 96},
        {"a chunk that runs past the end of the file",
         twoTracks + " 4D 54 72 6B 00 00 00 09 00 90 3C 64 00 FF 2F 00",
         headerTrace(6, 1, 2, 96) + trackTrace(0, 9) + line(Text::DeltaTimeReadFailed) + line(Text::StatusReadFailed),
         {"0 90 3C 64 | 0 FF 2F 00 []"}, -1, 1, 96},
        {"a huge chunk and payload length in a tiny file end as a payload read failure",
         twoTracks + " 4D 54 72 6B FF FF FF FF 00 90 3C 64 00 FF 01 FF FF FF 7F 41 42" + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + trackTrace(0, 4294967295u) + line(Text::ReadFailed), {"0 90 3C 64"}, -1, 1, 96},
    });
}

std::string skippedChunk(unsigned index, std::string_view id, unsigned length)
{
    return "; Track " + std::to_string(index) + "\t" + std::string(text(Text::SkippedChunk)) + std::string(id) +
           std::string(text(Text::SkippedChunkSize)) + std::to_string(length) + line(Text::SkippedChunkEnd);
}

// Chunks of types the reader does not know are skipped where a track chunk
// is due, and the next chunk is read for the same track index. Only four
// printable ASCII characters and a length within the file make a chunk.
TEST(SmfReader, UnknownChunksAreSkippedAndBytesThatAreNoChunkStopTheLoad)
{
    const std::string twoTracks = "4D 54 68 64 00 00 00 06 00 01 00 02 00 60";
    expectLoads({
        {"an unknown chunk before the tracks", twoTracks + " 58 46 49 4E 00 00 00 02 00 00" + kEndOfTrackChunk + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + skippedChunk(0, "XFIN", 2) + trackTrace(0, 4) + trackTrace(1, 4),
         {"0 FF 2F 00 []", "0 FF 2F 00 []"}, 0, 1, 96},
        // 'MTrK' is not 'MTrk': its events are not read.
        {"two unknown chunks between two tracks, one of them empty",
         twoTracks + kEndOfTrackChunk + " 4D 54 72 4B 00 00 00 03 00 C0 05  20 7E 21 7D 00 00 00 00" + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + trackTrace(0, 4) + skippedChunk(1, "MTrK", 3) + skippedChunk(1, " ~!}", 0) +
             trackTrace(1, 4),
         {"0 FF 2F 00 []", "0 FF 2F 00 []"}, 0, 1, 96},
        {"an unknown chunk that ends with the file", twoTracks + kEndOfTrackChunk + " 4A 75 6E 6B 00 00 00 02 00 00",
         headerTrace(6, 1, 2, 96) + trackTrace(0, 4) + skippedChunk(1, "Junk", 2) +
             trackFailure(1, Text::TrackHeaderReadFailed),
         {"0 FF 2F 00 []"}, -1, 1, 96},
        {"an unknown chunk longer than the rest of the file", twoTracks + kEndOfTrackChunk + " 4A 75 6E 6B 00 00 00 03 00 00",
         headerTrace(6, 1, 2, 96) + trackTrace(0, 4) + trackFailure(1, Text::NotMTrk), {"0 FF 2F 00 []"}, -1, 1, 96},
        {"an ID with a byte below 0x20", twoTracks + " 4D 54 72 00 00 00 00 04 00 FF 2F 00" + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + trackFailure(0, Text::NotMTrk), {}, -1, 1, 96},
        {"an ID with a byte above 0x7E", twoTracks + kEndOfTrackChunk + " 4A 75 6E 7F 00 00 00 00" + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + trackTrace(0, 4) + trackFailure(1, Text::NotMTrk), {"0 FF 2F 00 []"}, -1, 1, 96},
        // The program change takes the next chunk's first byte as its data
        // byte, and the reader goes on from "Trk" and a zero byte: no chunk.
        {"a chunk whose last event ran into the next chunk's header",
         twoTracks + " 4D 54 72 6B 00 00 00 02 00 C0" + kEndOfTrackChunk,
         headerTrace(6, 1, 2, 96) + trackTrace(0, 2) + trackFailure(1, Text::NotMTrk), {"0 C0 4D 00"}, -1, 1, 96},
    });
}

// What one load gives: the result, the console, and the song.
struct Loading {
    int result = 0;
    std::string console;
    std::uint16_t format = 0;
    std::uint16_t division = 0;
    std::vector<std::vector<MidiEvent>> tracks;
    bool operator==(const Loading&) const = default;
};

template <class Source> Loading loadingOf(const Source& source)
{
    ConsoleCapture capture;
    MidiSong song;
    Loading l;
    l.result = song.loadSmf(source);
    l.console = capture.str();
    l.format = song.format;
    l.division = song.division;
    EXPECT_EQ(song.timingMode, TimingMode::Delta);
    for (const MidiTrack& track : song.tracks)
        l.tracks.push_back(track.toEvents());
    return l;
}

// A file is read piece by piece (1 MiB at a time), and pieces that end
// inside an event, an event that runs past its chunk, a payload longer than
// a piece, a chunk length beyond the file and positions past its end must
// all come out as they do from a file held in memory whole.
TEST(SmfReaderFiles, ReadingAFileInPiecesGivesWhatReadingItWholeGives)
{
    const std::string header = "4D 54 68 64 00 00 00 06 00 01 00 02 00 60";
    // A system exclusive event of 3,000,000 bytes whose chunk claims 5
    // bytes: decoding runs on into the bytes after the chunk.
    Bytes longPayload = bytesOf(header + " 4D 54 72 6B 00 00 00 05 00 F0 81 B7 8D 40");
    longPayload.insert(longPayload.end(), 3000000, 0x11);
    for (std::uint8_t b : bytesOf(kEndOfTrackChunk))
        longPayload.push_back(b);
    // Chunks of up to half a megabyte, 6.5 MB in all, so that pieces end at
    // many places inside events; every other chunk claims one byte less than
    // it holds, and its End of Track runs past its end.
    Bytes manyChunks = bytesOf("4D 54 68 64 00 00 00 06 00 01 00 18 00 60");
    for (std::size_t i = 0; i < 24; ++i) {
        const std::size_t notes = (i * 7919) % 200000;
        const auto length = static_cast<std::uint32_t>(4 + notes * 3 + 4 - i % 2);
        for (std::uint8_t b : bytesOf("4D 54 72 6B"))
            manyChunks.push_back(b);
        for (int shift = 24; shift >= 0; shift -= 8)
            manyChunks.push_back(static_cast<std::uint8_t>(length >> shift));
        for (std::uint8_t b : bytesOf("00 90 3C 40"))
            manyChunks.push_back(b);
        for (std::size_t n = 0; n < notes; ++n) {
            manyChunks.push_back(static_cast<std::uint8_t>(n % 0x80));
            manyChunks.push_back(0x3C);
            manyChunks.push_back(static_cast<std::uint8_t>(i));
        }
        for (std::uint8_t b : bytesOf("00 FF 2F 00"))
            manyChunks.push_back(b);
    }

    // An unknown chunk of 3,000,000 bytes between the tracks is skipped.
    Bytes skippedChunk = bytesOf(header + std::string(kEndOfTrackChunk) + " 4A 75 6E 6B 00 2D C6 C0");
    skippedChunk.insert(skippedChunk.end(), 3000000, 0x33);
    for (std::uint8_t b : bytesOf(kEndOfTrackChunk))
        skippedChunk.push_back(b);

    std::vector<std::pair<std::string, Bytes>> files = {
        {"a large unknown chunk between the tracks", skippedChunk},
        {"an event running past its chunk", bytesOf(header + " 4D 54 72 6B 00 00 00 03 00 90 3C 64" + kEndOfTrackChunk)},
        {"a payload running far past its chunk", longPayload},
        {"chunks of many sizes", manyChunks},
        {"a chunk length beyond the file", bytesOf(header + " 4D 54 72 6B FF FF FF FF 00 90 3C 64 00 FF 2F 00")},
        {"a payload length beyond the file", bytesOf(header + " 4D 54 72 6B 00 00 00 10 00 FF 01 87 FF FF FF 7F 41")},
        {"a header that reaches past the file", bytesOf("4D 54 68 64 00 00 10 00 00 00 00 01 00 60 00*100")},
        {"an empty file", {}},
    };
    for (const char* name : {"freedink__104.mid", "gh-jazz__test-track-length.mid", "gh-jazz__test-corrupt-file-extra-byte.mid",
                             "npm-midifile__MIDIOkFormat2.mid", "mma__lullaby2.mid"})
        files.emplace_back(name, bytesIn(fs::path(QUILLBEAT_TEST_DATA) / name));

    ScratchDirectory dir;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const fs::path path = dir / "song.mid";
        writeFile(path, bytes);
        const Loading whole = loadingOf(std::span<const std::uint8_t>(bytes));
        EXPECT_EQ(loadingOf(path.string().c_str()), whole);
    }
}

// A file that cannot be read to the end of its length is not a damaged
// file to salvage: nothing of it is kept, as when it cannot be opened, so a
// run writes nothing. Here the file shrinks after it was opened, past the
// first piece read.
TEST(SmfReaderFiles, AFileThatFailsWhileItIsReadLeavesTheSongEmpty)
{
    constexpr std::uint32_t kNotes = 400000;
    Bytes bytes = bytesOf("4D 54 68 64 00 00 00 06 00 01 00 02 00 60" + std::string(kEndOfTrackChunk) + " 4D 54 72 6B");
    const std::uint32_t length = 4 + kNotes * 3 + 4;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(length >> shift));
    for (std::uint8_t b : bytesOf("00 90 3C 40"))
        bytes.push_back(b);
    for (std::uint32_t n = 0; n < kNotes; ++n)
        bytes.insert(bytes.end(), {0x01, 0x3C, static_cast<std::uint8_t>(n % 0x80)});
    for (std::uint8_t b : bytesOf("00 FF 2F 00"))
        bytes.push_back(b);

    ScratchDirectory dir;
    const fs::path path = dir / "song.mid";
    writeFile(path, bytes);
    InputFile file;
    ASSERT_TRUE(file.open(path.string().c_str()));
    fs::resize_file(path, bytes.size() - 1000);

    ConsoleCapture capture;
    MidiSong song;
    EXPECT_EQ(song.loadSmf(file, path.string().c_str()), -1);
    EXPECT_NE(file.error(), SystemError{0});
    EXPECT_EQ(capture.str(), headerTrace(6, 1, 2, 96) + trackTrace(0, 4) + trackTrace(1, length) +
                                 line(Text::FileOpenFailed) + reasonLine(path.string(), file.error()));
    EXPECT_TRUE(song.tracks.empty());
}

TEST(SmfReader, AFileThatCannotBeOpenedLeavesTheSongEmpty)
{
    ConsoleCapture capture;
    const MidiSong song(QUILLBEAT_TEST_DATA "/no such file.mid");
    EXPECT_EQ(capture.str(), line(Text::FileOpenFailed) + reasonLine(QUILLBEAT_TEST_DATA "/no such file.mid", kFileNotFound));
    EXPECT_EQ(song.loadResult(), -1);
    EXPECT_TRUE(song.tracks.empty());
}

struct TrackCounts {
    std::size_t events;
    std::size_t noteOns;          // note-on events with a velocity above 0
    std::uint64_t sumOfTicks;     // of every event's absolute tick
    std::uint32_t endTick;        // the absolute tick of the last event
};

std::vector<TrackCounts> countsOf(const MidiSong& song)
{
    std::vector<TrackCounts> counts;
    for (const MidiTrack& track : song.tracks) {
        TrackCounts c{};
        std::uint32_t tick = 0;
        for (const MidiTrack::Event& e : track) {
            tick += e.tick;
            ++c.events;
            c.noteOns += (e.status & 0xF0) == 0x90 && e.data2 != 0;
            c.sumOfTicks += tick;
        }
        c.endTick = tick;
        counts.push_back(c);
    }
    return counts;
}

// Every line is either a trace line or the text of a text event: no warning
// and no error.
void expectOnlyTraceAndTexts(const std::string& console)
{
    std::istringstream lines(console);
    for (std::string l; std::getline(lines, l);) {
        bool isText = false;
        for (Text label : {Text::LabelText, Text::LabelCopyright, Text::LabelTrackName, Text::LabelInstrument,
                           Text::LabelLyric, Text::LabelProgramName, Text::LabelDeviceName})
            isText = isText || l.starts_with(std::string(text(label)) + ":\"");
        EXPECT_TRUE(l.starts_with("; ") || isText) << l;
    }
}

// The counts come from a separate scan of each file written for these tests:
// ardour__click.mid was also counted by hand (eight notes and End of Track).
TEST(SmfReaderFiles, RealFilesLoadWithoutWarningsAndWithEveryEvent)
{
    struct RealFile {
        const char* name;
        std::uint16_t division;
        std::vector<std::size_t> events;
        std::vector<std::size_t> noteOns;
        std::vector<std::uint64_t> sumsOfTicks;
    };
    const std::vector<RealFile> files = {
        {"ardour__click.mid", 19200, {9}, {4}, {336000}},
        {"pinball__freesoftwaresong.mid", 480, {88}, {40}, {749740}},
        {"freewheeling__bcf2000-preset.mid", 384, {473}, {0}, {2484068}},
        {"freedink__104.mid", 480, {11, 700, 678, 2710}, {0, 332, 321, 1275}, {32160, 63171760, 59733400, 215161200}},
    };
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.name);
        ConsoleCapture capture;
        MidiSong song;
        EXPECT_EQ(song.loadSmf((std::string(QUILLBEAT_TEST_DATA "/") + f.name).c_str()), 0);
        expectOnlyTraceAndTexts(capture.str());
        EXPECT_EQ(song.division, f.division);
        std::vector<std::size_t> events, noteOns;
        std::vector<std::uint64_t> sums;
        for (const TrackCounts& c : countsOf(song)) {
            events.push_back(c.events);
            noteOns.push_back(c.noteOns);
            sums.push_back(c.sumOfTicks);
        }
        EXPECT_EQ(events, f.events);
        EXPECT_EQ(noteOns, f.noteOns);
        EXPECT_EQ(sums, f.sumsOfTicks);
    }
}

// The file continues running status right after empty text events
// (FF 01 00 followed by 00 3D 64), and its Violin track holds an empty text
// event 4320 ticks after the event before it (A1 60 FF 01 00).
TEST(SmfReaderFiles, NotesAfterAMetaEventSurviveAndDroppedTextsKeepEveryEventAtItsTick)
{
    ConsoleCapture capture;
    MidiSong song;
    ASSERT_EQ(song.loadSmf(QUILLBEAT_TEST_DATA "/freedink__104.mid"), 0);
    ASSERT_EQ(song.tracks.size(), 4u);

    const std::vector<TrackCounts> counts = countsOf(song);
    // All instruments end together, as they do in the file.
    EXPECT_EQ(counts[0].endTick, 5760u);
    for (std::size_t t = 1; t < 4; ++t)
        EXPECT_EQ(counts[t].endTick, 162720u) << "track " << t;
    EXPECT_EQ(counts[3].noteOns, 1275u);
    for (const MidiTrack& track : song.tracks)
        for (const MidiTrack::Event& e : track)
            EXPECT_FALSE(e.status == 0xFF && e.data1 == 0x3D) << "a note taken for a meta event";

    // Violin: name, program, two controllers, then the text that followed
    // the empty one 480 ticks later.
    const MidiTrack& violin = song.tracks[2];
    MidiTrack::Position p = violin.first();
    for (int i = 0; i < 4; ++i)
        p = violin.next(p);
    EXPECT_EQ(violin[p].tick, 4320u + 480u);
    EXPECT_EQ(violin[p].status, 0xFF);
    EXPECT_EQ(violin[p].data1, 0x01);
    EXPECT_EQ(violin.payload(p).size(), 7u);
}

} // namespace
} // namespace quillbeat
