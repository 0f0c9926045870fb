#pragma once

#include <cstdint>
#include <vector>

namespace quillbeat {

// Meta event types the program acts on (the type byte after status 0xFF).
inline constexpr std::uint8_t kMetaStatus = 0xFF;
inline constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
inline constexpr std::uint8_t kMetaTempo = 0x51;
inline constexpr std::uint8_t kMetaTimeSignature = 0x58;

// Status bytes from here on are system and meta events; below it channel
// messages, the only ones that running status continues.
inline constexpr std::uint8_t kFirstSystemStatus = 0xF0;

// Program change and channel pressure carry one data byte, the other
// channel messages two.
inline constexpr bool hasOneDataByte(std::uint8_t status)
{
    return (status & 0xE0) == 0xC0;
}

// In the header's division word: the division counts frames of a second
// (SMPTE time code) rather than ticks per quarter note.
inline constexpr std::uint16_t kTimeCodeDivisionFlag = 0x8000;

// The format's tempo before a track's first tempo event: 120 quarter notes a minute.
inline constexpr std::uint32_t kDefaultMicrosecondsPerQuarter = 500000;

// One event as a value: what is handed to a track to store, and what tests build.
// Inside a track the same fields live in plain arrays (see MidiTrack).
struct MidiEvent {
    std::uint32_t tick = 0;  // delta or absolute, as the song's timing mode says
    std::uint8_t status = 0; // full status byte, running status already resolved
    std::uint8_t data1 = 0;  // first data byte; the meta type for status 0xFF
    std::uint8_t data2 = 0;  // second data byte of two-byte channel messages
    std::vector<std::uint8_t> payload; // bytes after the length of a 0xF0-0xFF event

    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

inline bool isMeta(std::uint8_t status, std::uint8_t data1, std::uint8_t type)
{
    return status == kMetaStatus && data1 == type;
}

// A note-on that sounds: one of velocity 0 is a note-off.
inline bool isNoteOn(std::uint8_t status, std::uint8_t velocity)
{
    return (status & 0xF0) == 0x90 && velocity != 0;
}

} // namespace quillbeat
