#pragma once

#include "model/MidiSong.h"
#include "smf/ByteReader.h"
#include "timing/SongSkeleton.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillbeat {

class InputFile;
class SmfOutput;
class TimeMap;

// The two passes of a run over a file that can be read twice. They stand
// above smf/ (which reads and writes events and knows no time map) and
// timing/ (which plans and moves positions and knows no file format), and
// put the two together: the first pass (FirstPass.cpp) reads the file with
// the reader and fills a SongSkeleton (timing/SongSkeleton.h) with what the
// stages of a run need; the second (SecondPass.cpp) reads it again, moves
// what the skeleton's song does not hold by the stages' time map and hands
// everything to the writer.

// A piece: the events a track holds before the first pass reduces it and
// the second pass passes it on, a few hundred kilobytes. A run may ask for
// tiny pieces (ScanOptions::pieceEvents), and a build for comparing whole
// programs may set them tiny, so that every track of a small file takes
// that path.
#ifndef QUILLBEAT_PIECE_EVENTS
#define QUILLBEAT_PIECE_EVENTS 65536
#endif
inline constexpr std::size_t kPieceEvents = QUILLBEAT_PIECE_EVENTS;

// A run reads its file twice. The first pass keeps each track whole while it
// is small (up to a piece), and the first track and every track of a format
// 2 file always. A larger track of a format 0 or 1 file is reduced: the
// skeleton's song holds of it only the events the stages of a run look at,
// every one of them an event of the file: its tempo events, its first track
// name (by which a beat map finds its tap track) and its last event, which
// in a track in order is also its latest (a track found out of order has
// the song read again whole). The stages change such a track only by moving
// its ticks, each by itself, and by rewriting its tempo events; so the
// second pass moves every other event itself (notes, controllers, texts,
// markers, system exclusive and sequencer-specific events alike) and takes
// each tempo event, as the stages left it, from the song.
//
// A beat map reads the note-ons of every track, as taps or as the onsets
// the taps move onto, and the first note-on before the first tap of each.
// The first pass of such a run puts every note-on, of a whole track or a
// reduced one, into the skeleton's played notes as it reads it (six bytes a
// note, where the song's tracks would hold seven and move them all through
// the stretch for nothing), and where the beats are found in the notes, with
// each note-off the length of the note it ends (two bytes more a note); the
// song holds none of a reduced track's.
//
// In a run of ratios the first track is reduced too, differently: it keeps
// the events the stages change (its tempos, its time signatures and its End
// of Track), the event last before each of them, and its last event, each
// with its number as read. The stages move its time signatures onto bar
// lines, sort it and put tempos in; the order they leave is the order of the
// events' ticks before the stretch, then of their numbers (see
// orderFirstTrack), in which the second pass merges the other events it
// reads back in.
//
// Also in a run of ratios, a track other than the first that holds only
// channel events and a closing End of Track, in order, is plain: the stages
// would only move each of its ticks, which the second pass does itself, so
// the song holds of it only its End of Track, at its latest tick. A run of
// plain tracks shares one such End of Track, at the latest tick of them
// all: a file of millions of tiny tracks costs a few bits a track.
struct ScanOptions {
    std::size_t pieceEvents = kPieceEvents; // tests and the fuzzer read in tinier pieces
    bool notes = false;      // a beat map: every note-on into the skeleton's played notes
    bool noteLengths = false; // and how long each is held (beats found in the notes)
    bool firstTrack = false; // a run of ratios: the first track may be reduced, tracks be plain
    // A beat map: the division the run changes the ticks to, 0 for the
    // file's. What stands at a track's start is what stands at tick 0 in it
    // (a tick of the file below one of a coarser division is tick 0 too).
    std::uint16_t division = 0;
};

// The first pass: skeleton as the stages of a run with options need it. A
// reduced track found out of order later on (its positions ran past 32
// bits) has the song read again whole, silently, and the skeleton filled
// from it as from a song loaded whole.
int scanSmf(std::span<const std::uint8_t> bytes, SongSkeleton& skeleton, const ScanOptions& options);
int scanSmfFile(InputFile& file, const char* path, SongSkeleton& skeleton, const ScanOptions& options);

// Where an event of the first track stands after the stages of a run of
// ratios: by its tick before the stretch (after the division change and
// the locator), then by its number as read, counted from 1. A tempo put in
// at a segment's start has the segment's start and 0: before every event
// from that tick on. The End of Track stays last.
struct OrderKey {
    std::uint32_t tick = 0;
    std::uint64_t number = 0;
    friend auto operator<=>(const OrderKey&, const OrderKey&) = default;
};

// A tick of a file at division `from`, at division `to`: scaled exactly and
// rounded down, as a change of division moves every position.
inline std::uint32_t tickAtDivision(std::uint32_t tick, std::uint16_t from, std::uint16_t to)
{
    return static_cast<std::uint32_t>(std::uint64_t{tick} * to / from);
}

// How the stages moved the ticks: the division change, then the time map.
struct TickMove {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::uint16_t fromDivision = 1;
    std::uint16_t toDivision = 1;
    const TimeMap* map = nullptr;
    std::size_t droppedTrack = npos; // by its number as read
    std::vector<OrderKey> firstTrackOrder; // of each event of a reduced first track after the stretch
};

// Just before the skeleton's song (located, not yet stretched) is stretched
// by map, a map of ratios: the order keys of its reduced first track as the
// stretch will leave it, into move. Only the time signatures have moved
// since the first pass, each onto a bar line at or after the one before it,
// and the sort that followed kept them, and the other events, in their
// order as read.
void orderFirstTrack(SongSkeleton& skeleton, const TimeMap& map, TickMove& move);

// The second pass: reads the file again, silently, and writes the
// skeleton's song (as the stages left it) to out, the reduced and plain
// tracks from the file. False after a
// write failure's message; readFailed tells a file that could no longer be
// read, for which nothing has been printed.
bool replaySmf(ByteReader& in, SongSkeleton& skeleton, const TickMove& move, SmfOutput& out);
bool replaySmfFile(InputFile& file, SongSkeleton& skeleton, const TickMove& move, SmfOutput& out, bool& readFailed);

} // namespace quillbeat
