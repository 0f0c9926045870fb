/*
 * Encodes events into an in-memory ByteWriter and compares the bytes as hex, along with the return
 * code and the console output. The fixture captures the console for each test. The tests go from
 * whole tracks in running status, through a long payload and variable-length numbers alone, to
 * writers with a size limit that make a chosen write fail. Expected bytes hold the events only,
 * with no chunk header and no End of Track added.
 */
#include "model/Console.h"
#include "smf/TrackEncoder.h"
#include "smf/VarLen.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

// Keeps the given order. The encoder writes each event's first number as its delta, so 96 comes
// out as 60 and a following 0 as 00.
MidiTrack trackOf(const std::vector<MidiEvent>& events)
{
    MidiTrack track;
    for (const MidiEvent& e : events)
        track.append(e);
    return track;
}

// TearDown also runs after a failed ASSERT and before the stream member is destroyed, so the sink
// does not outlive what it points to.
class TrackEncoderTest : public ::testing::Test {
protected:
    void SetUp() override { setConsoleSink(&console); }
    void TearDown() override { setConsoleSink(nullptr); }

    std::ostringstream console;
};

struct EncodeCase {
    const char* what;
    std::vector<MidiEvent> events;
    const char* bytes;
};

// A status is left out only when the event just before had the same channel status; a meta or
// system event in between forces it to be written again. Statuses C0 and D1 write only the first
// data byte, and system statuses write none: F2 with 12 34 stored puts out just its length and
// payload.
TEST_F(TrackEncoderTest, EncodesEventsWithRunningStatus)
{
    const std::vector<std::uint8_t> gmReset{0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const EncodeCase cases[] = {
        {"a track without events writes nothing", {}, ""},
        {"a repeated note-on leaves out its status",
         {{0, 0x90, 0x3C, 0x64, {}}, {96, 0x90, 0x3C, 0x00, {}}, {0, 0xFF, 0x2F, 0, {}}},
         "00 90 3C 64 60 3C 00 00 FF 2F 00"},
        {"a meta event carries its type and payload length",
         {{0, 0xFF, 0x51, 0, {0x07, 0xA1, 0x20}}},
         "00 FF 51 03 07 A1 20"},
        {"every system exclusive event carries its status",
         {{0, 0xF0, 0, 0, gmReset}, {0, 0xF0, 0, 0, gmReset}},
         "00 F0 05 7E 7F 09 01 F7 00 F0 05 7E 7F 09 01 F7"},
        {"a note-on after a meta event writes its status again",
         {{0, 0x90, 0x3C, 0x64, {}}, {0, 0xFF, 0x01, 0, {0x41}}, {0, 0x90, 0x3C, 0x00, {}}},
         "00 90 3C 64 00 FF 01 01 41 00 90 3C 00"},
        {"an empty escape between program changes breaks running status",
         {{0, 0xC0, 0x05, 0, {}}, {0, 0xF7, 0, 0, {}}, {0, 0xC0, 0x06, 0, {}}},
         "00 C0 05 00 F7 00 00 C0 06"},
        {"program changes in running status are delta and one data byte",
         {{0, 0xC0, 0x05, 0, {}}, {10, 0xC0, 0x06, 0, {}}},
         "00 C0 05 0A 06"},
        {"channel pressure has one data byte, pitch bend two",
         {{0, 0xD1, 0x40, 0, {}}, {0, 0xE1, 0x00, 0x40, {}}, {0, 0xE1, 0x7F, 0x7F, {}}},
         "00 D1 40 00 E1 00 40 00 7F 7F"},
        {"another channel is another status",
         {{0, 0x90, 0x3C, 0x64, {}}, {0, 0x91, 0x3C, 0x64, {}}},
         "00 90 3C 64 00 91 3C 64"},
        {"data bytes are written as stored, all eight bits",
         {{0, 0x90, 0x80, 0xFF, {}}, {0, 0xB0, 0x07, 0x80, {}}},
         "00 90 80 FF 00 B0 07 80"},
        {"other system statuses write a length and payload, not data bytes",
         {{0, 0xF2, 0x12, 0x34, {0x01, 0x02}}},
         "00 F2 02 01 02"},
        {"a delta of 0xFFFFFFFF takes five bytes",
         {{0xFFFFFFFFu, 0xFF, 0x2F, 0, {}}},
         "8F FF FF FF 7F FF 2F 00"},
    };
    for (const EncodeCase& c : cases) {
        ByteWriter out;
        EXPECT_EQ(encodeTrack(out, trackOf(c.events)), 0) << c.what;
        EXPECT_EQ(hexOf(out.bytes()), c.bytes) << c.what;
    }
    EXPECT_EQ(console.str(), "");
}

// 200 is 1 * 128 + 72, hence the length bytes 81 48. The total of 205 is one delta byte, FF, the
// type 7F, two length bytes and the payload.
TEST_F(TrackEncoderTest, PayloadOf200BytesHasTwoByteLength)
{
    std::vector<std::uint8_t> payload(200);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    ByteWriter out;
    ASSERT_EQ(encodeTrack(out, trackOf({{0, 0xFF, 0x7F, 0, payload}})), 0);
    // Has to be an ASSERT: taking the first five bytes and comparing 200 more from offset 5 would
    // run past a shorter buffer.
    ASSERT_EQ(out.size(), 205u);
    EXPECT_EQ(hexOf(out.bytes().first(5)), "00 FF 7F 81 48");
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.bytes().begin() + 5));
}

// Each byte carries seven bits, highest group first, with the top bit set on all but the last:
// 0x80 is 1 * 128 + 0, so 81 00. The values sit in pairs on both sides of each step in byte count,
// up to the five bytes that a full 32-bit number needs.
TEST_F(TrackEncoderTest, VariableLengthQuantities)
{
    const struct {
        std::uint32_t value;
        const char* bytes;
    } cases[] = {
        {0, "00"},
        {0x7F, "7F"},
        {0x80, "81 00"},
        {0x3FFF, "FF 7F"},
        {0x4000, "81 80 00"},
        {0x1FFFFF, "FF FF 7F"},
        {0x200000, "81 80 80 00"},
        {0x0FFFFFFF, "FF FF FF 7F"},
        {0x10000000, "81 80 80 80 00"},
        {0xFFFFFFFF, "8F FF FF FF 7F"},
    };
    for (const auto& c : cases) {
        ByteWriter out;
        EXPECT_EQ(writeVarLen(out, c.value), 0) << c.value;
        EXPECT_EQ(hexOf(out.bytes()), c.bytes) << c.value;
    }
    EXPECT_EQ(console.str(), "");
}

// The buffer refuses to grow past its limit, so each limit fails one write
// of this track: 81 00 90 3C 64 | 00 F0 03 01 02 03. Only a variable-length
// number prints a line; the encoder stops at the failed write and keeps
// what came before.
TEST_F(TrackEncoderTest, StopsAtTheFirstFailedWrite)
{
    // The delta 0x80 takes two bytes, so a limit of 1 can stop the encoder in the middle of a
    // number. Both events together take 5 + 6 = 11 bytes.
    const MidiTrack track = trackOf({{0x80, 0x90, 0x3C, 0x64, {}}, {0, 0xF0, 0, 0, {0x01, 0x02, 0x03}}});
    const std::string deltaMessage = std::string(text(Text::DeltaTimeWriteFailed)) + "\n";
    // With limit 10, eight bytes are out and two are free, yet none of the three payload bytes
    // appears, because a write that doesn't fit as a whole adds nothing.
    const struct {
        std::size_t limit;
        const char* bytes;
        bool printsDeltaMessage;
    } cases[] = {
        {0, "", true},
        {1, "81", true}, // second byte of a two-byte delta
        {2, "81 00", false},
        {4, "81 00 90 3C", false},
        {5, "81 00 90 3C 64", true},
        {7, "81 00 90 3C 64 00 F0", true},          // payload length
        {10, "81 00 90 3C 64 00 F0 03", false},     // the payload is one write
    };
    for (const auto& c : cases) {
        // The stream is shared by all rows; without emptying it, the message from limit 1 would
        // still be there when limit 2 expects silence.
        console.str("");
        ByteWriter out(c.limit);
        EXPECT_EQ(encodeTrack(out, track), -1) << c.limit;
        EXPECT_EQ(hexOf(out.bytes()), c.bytes) << c.limit;
        EXPECT_EQ(console.str(), c.printsDeltaMessage ? deltaMessage : "") << c.limit;
    }
    // A limit equal to the encoded size is enough, so the failures above come from the limit and
    // not from the track.
    ByteWriter exact(11);
    EXPECT_EQ(encodeTrack(exact, track), 0);
    EXPECT_EQ(exact.size(), 11u);
}

} // namespace
} // namespace quillbeat
