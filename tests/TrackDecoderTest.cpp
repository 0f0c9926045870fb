/*
 * Decodes short track chunks written as hex and compares the return value, the console output and
 * a text dump of each resulting track with what is expected. Most tests are tables whose rows
 * expectDecodes passes to decode, which sends console output to a string for the length of one
 * call. Two tests go without a table, one because it reads two chunks from the same reader, the
 * other because it checks where reading stopped. The console sink outlasts a single call, so it is
 * set before decoding and cleared before its stream goes away.
 */
#include "smf/TrackDecoder.h"

#include "model/Console.h"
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

std::string line(Text t)
{
    return std::string(text(t)) + "\n";
}

// Puts shown between the quotes without escaping, so a quote or line feed in it appears unchanged
// in the expected output. The caller passes the text already cut at its first zero byte.
std::string textLine(Text label, std::string_view shown)
{
    return std::string(text(label)) + ":\"" + std::string(shown) + "\"\n";
}

const std::string kNoStatusWarning =
    std::string(text(Text::NoStatusWarning)) + "0" + std::string(text(Text::NoStatusWarningEnd)) + "\n";

std::string repeated(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// A 32-bit chunk length held in a signed 64-bit value can't be -1, so every real length, 0
// included, can still be passed explicitly.
constexpr std::int64_t kWholeInput = -1;

struct Decoded {
    int result = 0;
    std::string console;
    Tracks tracks;
    // Reader offset after the call; against the declared length it shows how far the last event
    // ran past the chunk's end.
    std::uint64_t stoppedAt = 0;
};

Decoded decode(std::string_view hex, std::int64_t length = kWholeInput)
{
    const std::vector<std::uint8_t> input = bytesOf(hex);
    ByteReader in(input);
    MidiSong song;
    std::ostringstream console;
    // The sink is given the address of a local stream, so it has to be cleared before this
    // function returns.
    setConsoleSink(&console);
    Decoded out;
    out.result = decodeTrack(in, song, static_cast<std::uint32_t>(length == kWholeInput ? input.size() : length));
    setConsoleSink(nullptr);
    out.console = console.str();
    for (const MidiTrack& track : song.tracks)
        out.tracks.push_back(dump(track));
    out.stoppedAt = in.position();
    return out;
}

// Rows are filled by position: a row that decodes without error can leave out the last two fields,
// and one that sets length has to give result as well.
struct DecoderCase {
    const char* name;
    const char* chunk;
    std::string console;
    Tracks tracks;
    int result = 0;
    std::int64_t length = kWholeInput; // the chunk's declared length when it differs from its bytes
};

void expectDecodes(const std::vector<DecoderCase>& cases)
{
    for (const DecoderCase& c : cases) {
        // Adds the row's name to a failure, since all rows report from the same three checks.
        // These are EXPECT, not ASSERT, so the remaining rows still run.
        SCOPED_TRACE(c.name);
        const Decoded got = decode(c.chunk, c.length);
        EXPECT_EQ(got.console, c.console);
        EXPECT_EQ(got.tracks, c.tracks);
        EXPECT_EQ(got.result, c.result);
    }
}

// End of Track closes its track, and a new one begins only when another event follows. In the row
// with three tracks, 10 FF 2F 00 becomes a whole track and 20 90 3C 64 one without End of Track.
// Deltas stay as read, 16 and 32, not a running total.
TEST(TrackDecoder, EndOfTrackClosesATrackAndLaterEventsStartTheNext)
{
    expectDecodes({
        {"a chunk of length 0 adds no track", "", "", {}},
        {"a chunk holding only End of Track adds a track of that one event", "00 FF 2F 00", "", {"0 FF 2F 00 []"}},
        {"a chunk ending with End of Track at its end yields one track", "00 90 3C 64 60 80 3C 40 00 FF 2F 00", "",
         {"0 90 3C 64 | 96 80 3C 40 | 0 FF 2F 00 []"}},
        {"events after the last End of Track form a track of their own",
         "00 C0 05 00 FF 2F 00 10 FF 2F 00 20 90 3C 64", "",
         {"0 C0 05 00 | 0 FF 2F 00 []", "16 FF 2F 00 []", "32 90 3C 64"}},
        {"a chunk without End of Track still yields its track", "00 90 3C 64", "", {"0 90 3C 64"}},
    });
}

// Where a status is due, a byte below 80 counts as the first data byte of the latest channel
// message: after 00 90 3C 64, the bytes 10 3C 00 are delta 16 and a note-on 3C 00. FF and F0
// events leave the remembered status in force. The encoder's tests are stricter and expect the
// status to be written again after such events.
TEST(TrackDecoder, DataBytesContinueTheLastChannelStatus)
{
    expectDecodes({
        {"a note continues the note status before it", "00 90 3C 64 10 3C 00", "", {"0 90 3C 64 | 16 90 3C 00"}},
        {"a one-byte message continues its status", "00 C0 05 10 06", "", {"0 C0 05 00 | 16 C0 06 00"}},
        {"the status survives End of Track", "00 B0 07 64 00 FF 2F 00 05 0A 40", "",
         {"0 B0 07 64 | 0 FF 2F 00 []", "5 B0 0A 40"}},
        {"a meta event in between does not replace the status", "00 90 3C 64 00 FF 51 03 07 A1 20 00 3C 00", "",
         {"0 90 3C 64 | 0 FF 51 00 [07 A1 20] | 0 90 3C 00"}},
        {"a text event in between does not replace the status", "00 90 3C 64 00 FF 01 01 41 00 3C 00",
         textLine(Text::LabelText, "A"), {"0 90 3C 64 | 0 FF 01 00 [41] | 0 90 3C 00"}},
        {"a system-exclusive event in between does not replace the status", "00 E0 00 40 00 F0 02 7E F7 05 00 41",
         "", {"0 E0 00 40 | 0 F0 00 00 [7E F7] | 5 E0 00 41"}},
        // 00 3C: warning, 3C read as a delta; 3C 40: warning; 40 00: warning;
        // the End of Track then gets 0 + 60 + 64 + 0.
        {"a data byte after a meta event with no channel status yet is the Status(0) case",
         "00 FF 51 03 07 A1 20 00 3C 40 00 FF 2F 00", repeated(kNoStatusWarning, 3),
         {"0 FF 51 00 [07 A1 20] | 124 FF 2F 00 []"}},
    });
}

// A status left over from the first chunk would turn 3C 00 in the second into a note. Without one,
// 3C gives a warning and is read again as delta 60, the next 00 gives the second warning and is
// read again as delta 0, and End of Track gets 0 + 60 + 0 = 60.
TEST(TrackDecoder, EveryChunkStartsWithoutARememberedStatus)
{
    const std::vector<std::uint8_t> input = bytesOf("00 90 3C 64" "00 3C 00 FF 2F 00");
    ByteReader in(input);
    MidiSong song;
    std::ostringstream console;
    setConsoleSink(&console);
    // Both calls share one reader and one song: the second starts at byte 4, where the first
    // stopped, and adds its track behind the first.
    EXPECT_EQ(decodeTrack(in, song, 4), 0);
    EXPECT_EQ(decodeTrack(in, song, 6), 0);
    setConsoleSink(nullptr);
    EXPECT_EQ(console.str(), repeated(kNoStatusWarning, 2));
    ASSERT_EQ(song.tracks.size(), 2u);
    EXPECT_EQ(dump(song.tracks[1]), "60 FF 2F 00 []");
}

// Printing and storing cut differently: 41 00 00 prints A but stores 41 00. An event with nothing
// left to store is dropped altogether. Types 06 and 07 are exempt, so a marker holding a single
// zero byte is stored as [00].
TEST(TrackDecoder, TextEventsArePrintedUpToTheirFirstZeroByteAndStoredWithoutOneTrailingZero)
{
    expectDecodes({
        {"one trailing zero byte is neither printed nor stored", "00 FF 03 02 41 00",
         textLine(Text::LabelTrackName, "A"), {"0 FF 03 00 [41]"}},
        {"of two trailing zero bytes one is stored", "00 FF 05 03 41 00 00", textLine(Text::LabelLyric, "A"),
         {"0 FF 05 00 [41 00]"}},
        {"a zero byte in the middle ends only the printed text", "00 FF 01 03 41 00 42",
         textLine(Text::LabelText, "A"), {"0 FF 01 00 [41 00 42]"}},
        {"an empty text is neither printed nor stored", "00 FF 01 00 00 FF 2F 00", "", {"0 FF 2F 00 []"}},
        {"a text of one zero byte is neither printed nor stored", "00 FF 02 01 00 00 FF 2F 00", "",
         {"0 FF 2F 00 []"}},
        {"text bytes are written as they are, quotes and line feeds included", "00 FF 04 04 82 A0 22 0A",
         textLine(Text::LabelInstrument, "\x82\xA0\"\n"), {"0 FF 04 00 [82 A0 22 0A]"}},
        {"copyright, program and device names are printed with their labels",
         "00 FF 02 01 43 00 FF 08 01 50 00 FF 09 01 44",
         textLine(Text::LabelCopyright, "C") + textLine(Text::LabelProgramName, "P") +
             textLine(Text::LabelDeviceName, "D"),
         {"0 FF 02 00 [43] | 0 FF 08 00 [50] | 0 FF 09 00 [44]"}},
        {"markers and cue points are stored unprinted, even when empty", "00 FF 06 01 4D 00 FF 07 00 00 FF 06 01 00",
         "", {"0 FF 06 00 [4D] | 0 FF 07 00 [] | 0 FF 06 00 [00]"}},
    });
}

// A top bit matters only in status position, so 80 and FF after 90 are plain data. For long
// deltas, 9F FF FF FF 7F is 0x1FFFFFFFF and keeps 0xFFFFFFFF, while the leading 1 of the six-byte
// number lands at bit 35 and is lost, leaving 1.
TEST(TrackDecoder, SystemAndMetaEventsKeepTheirPayload)
{
    expectDecodes({
        {"a system-exclusive event keeps its bytes, F7 included", "00 F0 05 7E 7F 09 01 F7", "",
         {"0 F0 00 00 [7E 7F 09 01 F7]"}},
        {"every other system status reads a length and that many bytes", "00 F4 01 11 00 F7 00", "",
         {"0 F4 00 00 [11] | 0 F7 00 00 []"}},
        {"a meta event keeps its type and payload", "00 FF 00 02 00 01 00 FF 51 03 07 A1 20", "",
         {"0 FF 00 00 [00 01] | 0 FF 51 00 [07 A1 20]"}},
        {"data bytes are stored as read, top bit and all", "00 90 80 FF", "", {"0 90 80 FF"}},
        {"a delta time of five bytes keeps its low 32 bits", "9F FF FF FF 7F 90 3C 64", "",
         {"4294967295 90 3C 64"}},
        {"a delta time of six bytes keeps its low 32 bits", "81 80 80 80 80 01 C0 05", "", {"1 C0 05 00"}},
    });
}

// Carrying the delta over keeps later events at their place in time: 16 + 32 = 48. Without a
// status, 3C and 64 are themselves read as deltas, hence 0 + 60 + 100 + 0 = 160. An oversized
// length skips no payload, so the byte after it is already the next delta: 5 + 16 = 21.
TEST(TrackDecoder, ADroppedEventPassesItsDeltaTimeToTheNextEventKept)
{
    expectDecodes({
        {"an empty text", "10 FF 01 00 20 90 3C 64", "", {"48 90 3C 64"}},
        {"several dropped events add up", "10 FF 01 00 20 FF 03 01 00 30 90 3C 64", "", {"96 90 3C 64"}},
        // 00 3C: warning; 3C 64: warning; 64 00: warning; then 00 FF 2F 00.
        {"data bytes before any status", "00 3C 64 00 FF 2F 00", repeated(kNoStatusWarning, 3),
         {"160 FF 2F 00 []"}},
        {"a meta length with its top bit set is dropped silently", "05 FF 7F 88 80 80 80 00 10 90 3C 64", "",
         {"21 90 3C 64"}},
        {"a system length of 0xFFFFFFFF is dropped, not taken for a read error", "05 F0 8F FF FF FF 7F 10 C0 05", "",
         {"21 C0 05 00"}},
        {"the sum wraps modulo 2^32", "8F FF FF FF 7F FF 01 00 02 FF 2F 00", "", {"1 FF 2F 00 []"}},
        {"a dropped event after End of Track belongs to the next track", "00 FF 2F 00 10 FF 01 00 20 90 3C 64", "",
         {"0 FF 2F 00 []", "48 90 3C 64"}},
        {"a dropped event at the end of the chunk adds nothing", "00 90 3C 64 10 FF 01 00", "", {"0 90 3C 64"}},
    });
}

// The failing event is lost, and a track is added only if a complete event came before it. With a
// declared length of 10 and four bytes present, another event is expected at offset 4, so its
// delta fails.
TEST(TrackDecoder, ReadFailuresPrintTheirMessagesInOrderAndKeepTheEventsBefore)
{
    // Deltas and payload lengths share this message; the line after it tells them apart,
    // statusFailed following a delta and readFailed a length.
    const std::string deltaFailed = line(Text::DeltaTimeReadFailed);
    const std::string statusFailed = line(Text::StatusReadFailed);
    const std::string readFailed = line(Text::ReadFailed);
    expectDecodes({
        {"a delta time cut off", "00 90 3C 64 81", deltaFailed + statusFailed, {"0 90 3C 64"}, -1},
        {"a declared length past the end of the input", "00 90 3C 64", deltaFailed + statusFailed, {"0 90 3C 64"},
         -1, 10},
        {"a status byte missing", "00 90 3C 64 00", statusFailed, {"0 90 3C 64"}, -1},
        {"a second data byte missing", "00 90 3C 64 00 80 3C", readFailed, {"0 90 3C 64"}, -1},
        {"the data byte of a program change missing", "00 C0", readFailed, {}, -1},
        {"a meta type byte missing", "00 FF", readFailed, {}, -1},
        {"a length missing", "00 F0", deltaFailed + readFailed, {}, -1},
        {"a length cut off", "00 FF 01 81", deltaFailed + readFailed, {}, -1},
        {"a payload shorter than its length, not printed", "00 90 3C 64 00 FF 01 05 41 42", readFailed,
         {"0 90 3C 64"}, -1},
        {"a payload length far beyond the input", "00 FF 01 FF FF FF 7F 41", readFailed, {}, -1},
        {"a failure after End of Track keeps both tracks", "00 FF 2F 00 00 90 3C 64 00 90", readFailed,
         {"0 FF 2F 00 []", "0 90 3C 64"}, -1},
    });
}

// The declared length is checked only between events. With length 2 the note starts at offset 0,
// is read to its end at 4, and decoding then stops without an error.
TEST(TrackDecoder, AnEventThatStartsBeforeTheChunkEndIsReadWhole)
{
    const Decoded shorter = decode("00 90 3C 64 00 FF 2F 00", 2);
    EXPECT_EQ(shorter.result, 0);
    EXPECT_EQ(shorter.tracks, Tracks{"0 90 3C 64"});
    EXPECT_EQ(shorter.stoppedAt, 4u);

    // End of Track starts at offset 4, inside length 5, and ends at 8. The trailing 00 90 must
    // stay unread, as it is an unfinished event.
    const Decoded overrun = decode("00 90 3C 64 00 FF 2F 00 00 90", 5);
    EXPECT_EQ(overrun.tracks, Tracks{"0 90 3C 64 | 0 FF 2F 00 []"});
    EXPECT_EQ(overrun.stoppedAt, 8u);
}

} // namespace
} // namespace quillbeat
