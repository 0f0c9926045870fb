#pragma once

#include "model/MidiSong.h"
#include "smf/ByteReader.h"
#include "smf/TrackDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillbeat {

class InputFile;
class SmfOutput;
class TimeMap;

// Reads a Standard MIDI File from in, printing the trace; the tracks go to
// target, or into song.tracks whole when it is nullptr.
int readSmf(MidiSong& song, ByteReader& in, DecodeTarget* target);
// The same on a file; a file that cannot be read to the end of its length
// leaves no tracks, after the message (see MidiSong::loadSmf). readFailed,
// when given, tells that case from a damaged file.
int readSmfFile(InputFile& file, const char* path, MidiSong& song, DecodeTarget* target, bool* readFailed = nullptr);

// A run reads its file twice. The first pass keeps each track whole while
// it is small, and the first track and every track of a format 2 file
// always. A larger track of a format 0 or 1 file keeps, in the song, only
// the events the stages of a run look at: its meta and system events, the
// note-ons of a tap track, its last event, and events that stand for the
// rest (the latest tick, the latest tick before the first note-on past
// tick 0), written as note-offs of velocity 0 so that no stage takes them
// for notes. The stages change such a track only by moving its ticks, each
// by itself, and by rewriting its tempo events; so the second pass can move
// every channel event itself and take each meta and system event, as the
// stages left it, from the song.
struct ScanOptions {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t noteOnTrack = npos; // the tap track by its number
    bool noteOnsOfEvery = false;    // the tap track by its name
};

struct SongPlan {
    std::vector<bool> reduced; // by track as read: only a part of it is in the song
    bool outOfOrder = false;   // a reduced track's positions ran past 32 bits
    bool anyReduced() const;
};

// A reduced track found out of order later on (its positions ran past 32
// bits) has the song read again whole, silently.
int scanSmf(std::span<const std::uint8_t> bytes, MidiSong& song, SongPlan& plan, const ScanOptions& options);
int scanSmfFile(InputFile& file, const char* path, MidiSong& song, SongPlan& plan, const ScanOptions& options);

// How the stages moved the ticks: the division change, then the time map.
struct TickMove {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::uint16_t fromDivision = 1;
    std::uint16_t toDivision = 1;
    const TimeMap* map = nullptr;
    std::size_t droppedTrack = npos; // by its number as read
};

// The second pass: reads the file again, silently, and writes song (as the
// stages left it) to out, the reduced tracks from the file. False after a
// write failure's message; readFailed tells a file that could no longer be
// read, for which nothing has been printed.
bool replaySmf(ByteReader& in, MidiSong& song, const SongPlan& plan, const TickMove& move, SmfOutput& out);
bool replaySmfFile(InputFile& file, MidiSong& song, const SongPlan& plan, const TickMove& move, SmfOutput& out,
                   bool& readFailed);

} // namespace quillbeat
