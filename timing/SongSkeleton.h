#pragma once

#include "model/MidiSong.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillbeat {

// How the song of a skeleton holds a track of the file.
enum class TrackHold : std::uint8_t {
    // Every event of the track, as read.
    Whole,
    // A large track: only the events the stages change or look at (its
    // tempos, its first name, its last event; of a first track in a run of
    // ratios, see passes/TwoPasses.h). Its other events are the file's, and
    // the second pass moves them as it reads them again.
    Reduced,
    // A track of channel events and a closing End of Track, in a run of
    // ratios: the song holds only that End of Track, at the track's latest
    // tick, and a run of such tracks shares one.
    Plain,
};

// How each track is held, by its number as read: two bits a track, so that
// a file of millions of tiny tracks costs little more than its song.
class TrackHolds {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    TrackHold operator[](std::size_t track) const
    {
        return static_cast<TrackHold>((bits_[track / 4] >> (track % 4 * 2)) & 3u);
    }
    void push_back(TrackHold hold);
    void set(std::size_t track, TrackHold hold);
    // Whether any track is held otherwise than whole.
    bool anyPart() const;

private:
    std::vector<std::uint8_t> bits_;
    std::size_t size_ = 0;
};

// A note-on of the file (a note-on of velocity 0 is a note-off): where it
// stands, its key and velocity, and the track it came from, by its number
// as read. A beat map reads its taps and the onsets they move onto from
// these; the seconds each is heard at come from the song's tempos, later.
struct TrackNote {
    std::uint32_t tick = 0; // the position from the track's start, as read (at the song's division)
    std::uint32_t track = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
};

// What a run's stages start from: the song of the events they change or
// look at, how it holds each track of the file, and the note-ons a beat map
// reads. The first pass of a run over a file fills it as it reads (see
// passes/TwoPasses.h), holding of a large track only what the stages need;
// a run that holds the song whole fills it from the whole song
// (holdWhole()). Either way the stages see the same skeleton, and what they
// leave of it is what the second pass, or the writer, writes.
struct SongSkeleton {
    // Every event in it is an event of the file: every tempo of every track,
    // the first track's time signatures, each track's first name and latest
    // tick (its last event, in a track in order), and where a damaged file
    // stops (its last track ends with the last event read). The stages
    // change it in place.
    MidiSong song;
    // By track as read. A reduced track is in order: the first pass reads
    // the song again whole when one turns out not to be.
    TrackHolds holds;
    // Of a run that makes a beat map, every note-on of every track, track
    // by track and, within one, in the file's order (in a track whose
    // positions ran past 32 bits, not in the order of their ticks); empty
    // otherwise. Only the beat map reads them, before the stretch: they do
    // not move with the song.
    std::vector<TrackNote> notes;

    // What the second pass needs to put the file's other events back.
    // Of a reduced first track, each event the song holds: its number in
    // the track as read, and whether it is a time signature the locator
    // moves.
    std::vector<std::uint64_t> firstKept;
    std::vector<bool> firstKeptSignature;
    std::size_t joined = 0;      // plain tracks that share the song's track of the one before
    std::size_t pieceEvents = 0; // as the first pass read, so the second reads alike

    // The tracks the output holds: the song's, and the plain ones joined to them.
    std::size_t trackCount() const { return song.tracks.size() + joined; }

    // The song as loaded whole: every track whole, and with notes, their
    // note-ons gathered.
    void holdWhole(bool withNotes);
};

// The note-ons of track, the track numbered `number`, appended to notes in
// the track's order.
void appendNoteOns(const MidiTrack& track, std::uint32_t number, std::vector<TrackNote>& notes);

} // namespace quillbeat
