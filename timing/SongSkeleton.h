#pragma once

#include "model/GrowingArray.h"
#include "model/MidiEvent.h"
#include "model/MidiSong.h"

#include <algorithm>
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
// a file of millions of tiny tracks costs little more than its song. The
// bits stand in two lists, each growing by half the bits at a time: one
// list of them all would, as it doubles, hold a copy of twice as much.
class TrackHolds {
public:
    std::size_t size() const { return reduced_.size(); }
    bool empty() const { return reduced_.empty(); }
    TrackHold operator[](std::size_t track) const
    {
        return reduced_[track] ? TrackHold::Reduced : plain_[track] ? TrackHold::Plain : TrackHold::Whole;
    }
    void push_back(TrackHold hold);
    void set(std::size_t track, TrackHold hold);
    // Whether any track is held otherwise than whole.
    bool anyPart() const;

private:
    std::vector<bool> reduced_;
    std::vector<bool> plain_;
};

// A note-on of the file (one of velocity 0 is a note-off): where it
// stands, at the song's division, and its key and velocity. The seconds it
// is heard at come from the song's tempos, later. Six bytes: a take holds
// tens of millions of them, so the tick is kept as two halves, which need
// no more than two-byte alignment.
class TrackNote {
public:
    TrackNote() = default;
    TrackNote(std::uint32_t at, std::uint8_t noteKey, std::uint8_t noteVelocity) : key(noteKey), velocity(noteVelocity)
    {
        setTick(at);
    }
    std::uint32_t tick() const { return std::uint32_t{tickHigh_} << 16 | tickLow_; }
    void setTick(std::uint32_t tick)
    {
        tickHigh_ = static_cast<std::uint16_t>(tick >> 16);
        tickLow_ = static_cast<std::uint16_t>(tick);
    }

private:
    std::uint16_t tickHigh_ = 0;
    std::uint16_t tickLow_ = 0;

public:
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
};
static_assert(sizeof(TrackNote) == 6);

// The note-ons a beat map reads: the taps, the onsets the taps move onto
// (or the beats are found in) and the first note of each track's lead-in.
// Track by track, the tracks in rising order, and within a track in the
// file's order (in a track whose positions ran past 32 bits, not in the
// order of their ticks); each knows the track it came from by its number
// as read. Six bytes a note, in one block that grows in place (see
// GrowingArray): a copy while it doubled would hold the notes twice for a
// moment. Where the beats are found in the notes, each note's length too,
// two bytes more in a block of their own: the ticks to the note-off of its
// channel and key in its track, or to the same key struck again, at most
// 65,535 (over a minute at any usual tempo and division; the beats count
// no note as held longer than a second), 0 where none came.
class PlayedNotes {
public:
    bool empty() const { return notes_.empty(); }
    std::size_t size() const { return notes_.size(); }
    // Whether the notes added from now on keep their lengths.
    void keepLengths(bool keep)
    {
        keepLengths_ = keep;
        sounding_.assign(keep ? 16 * 128 : 0, Sounding{});
    }
    // The next note, of the track numbered track: the same track as the
    // last note's or a later one. A note of the same channel and key still
    // sounding in that track is held until it.
    void add(std::size_t track, const TrackNote& note, std::uint8_t channel)
    {
        if (tracks_.empty() || tracks_.back().number != track)
            tracks_.push_back({track, notes_.size()});
        if (keepLengths_) {
            Sounding& sounding = soundingAt(channel, note.key);
            if (sounding.track == tracks_.size())
                close(sounding.note, note.tick()); // struck again before its note-off
            sounding = {notes_.size(), tracks_.size()};
            lengths_.push_back(0);
        }
        notes_.push_back(note);
    }
    // A note-off (or a note-on of velocity 0) of the track of the last
    // note: the note of its channel and key still sounding is held until
    // it. Of any other track, or with none sounding, it changes nothing.
    void end(std::size_t track, std::uint32_t tick, std::uint8_t channel, std::uint8_t key)
    {
        if (!keepLengths_ || tracks_.empty() || tracks_.back().number != track)
            return;
        Sounding& sounding = soundingAt(channel, key);
        if (sounding.track == tracks_.size()) {
            close(sounding.note, tick);
            sounding.track = 0;
        }
    }
    // Either, by a channel event's status and data bytes; other events
    // change nothing.
    void noteEvent(std::size_t track, std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        if (isNoteOn(status, data2))
            add(track, {tick, data1, data2}, status & 0x0F);
        else if (keepLengths_ && ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90))
            end(track, tick, status & 0x0F, data1);
    }
    // The note-ons of a track held whole (its ticks stored as positions).
    void addTrack(std::size_t number, const MidiTrack& track);

    // The tracks that have notes, in order: the ith one's number and notes.
    std::size_t trackCount() const { return tracks_.size(); }
    std::size_t trackNumber(std::size_t i) const { return tracks_[i].number; }
    std::span<const TrackNote> notesOfTrackAt(std::size_t i) const;
    // Their lengths in ticks, one a note; none where lengths are not kept.
    std::span<const std::uint16_t> lengthsOfTrackAt(std::size_t i) const;
    // The notes of the track numbered track; none when it has none.
    std::span<const TrackNote> of(std::size_t track) const;
    // Every note, track by track, to move their ticks, and their lengths
    // (none where not kept).
    std::span<TrackNote> all() { return notes_.all(); }
    std::span<std::uint16_t> allLengths() { return lengths_.all(); }
    std::span<const TrackNote> allNotes() const { return {notes_.data(), notes_.size()}; }
    std::span<const std::uint16_t> allLengths() const { return {lengths_.data(), lengths_.size()}; }
    // Gives the memory back.
    void release();

private:
    struct Track {
        std::size_t number;
        std::size_t first; // its first note
    };
    // The last track's note sounding on a channel and key, if any: the
    // entry counts only where it was made while that track was read, so
    // that a new track forgets the last one's without a sweep.
    struct Sounding {
        std::size_t note = 0;
        std::size_t track = 0; // tracks_.size() when it was made
    };
    Sounding& soundingAt(std::uint8_t channel, std::uint8_t key)
    {
        return sounding_[std::size_t{channel & 0x0Fu} * 128 + (key & 0x7Fu)];
    }
    std::size_t countOfTrackAt(std::size_t i) const;
    void close(std::size_t note, std::uint32_t tick)
    {
        const std::uint32_t from = notes_[note].tick();
        lengths_[note] = tick > from ? static_cast<std::uint16_t>(std::min<std::uint32_t>(tick - from, 0xFFFF)) : 0;
    }
    GrowingArray<TrackNote> notes_;
    GrowingArray<std::uint16_t> lengths_;
    bool keepLengths_ = false;
    std::vector<Track> tracks_;
    std::vector<Sounding> sounding_; // by channel and key, where lengths are kept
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
    // Of a run that makes a beat map, every note-on of every track, whole
    // or reduced; none otherwise. Only the beat map reads them, at the
    // division it maps at; the run gives their memory back once it is
    // made, before the stretch, which does not move them.
    PlayedNotes notes;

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
    // note-ons gathered (withLengths: with how long each is held).
    void holdWhole(bool withNotes, bool withLengths = false);
};

} // namespace quillbeat
