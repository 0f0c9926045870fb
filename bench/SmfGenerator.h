#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillbeat::bench {

inline constexpr std::uint16_t kGeneratedDivision = 480;
inline constexpr std::uint16_t kGeneratedTracks = 16;

// A large, valid Standard MIDI File of format 1 with 16 tracks at division
// 480, built to look like the dense files people stretch:
// - track 0 is a conductor track: a few text events, several time-signature
//   changes (each on a bar line), and a tempo map of a few hundred changes
//   spread over the whole song;
// - tracks 1 to 15 each play one channel: dense chords written with running
//   status (note-offs as note-ons of velocity 0, the chord's notes at delta
//   0), controller and pitch-bend sweeps, and now and then a system
//   exclusive message, a marker or a cue point.
// The file's size comes within a few kilobytes of targetBytes (below 1% from
// 1 MB up; there is a floor of about 8 KB). Up to 4 GiB, so that every chunk
// length fits its 32 bits. The bytes depend on targetBytes alone: the
// random choices come from a fixed-seed generator of this file's own, so
// every platform and standard library produces the same file.
// With metaEveryBeat, each note track also holds, after the first chord of
// every beat, a text, a marker, a system-exclusive message or a
// sequencer-specific event, in turn: events the stages of a run only move.
std::vector<std::uint8_t> generateSmf(std::uint64_t targetBytes, bool metaEveryBeat = false);

// The hostile shape that costs the most memory for its size: a format 0
// file whose one track chunk holds `count` End of Track events, each of
// which closes a track of its own (4 bytes of file a track). Up to 2^30
// events, so that the chunk length fits its 32 bits.
std::vector<std::uint8_t> generateEndOfTrackTracks(std::uint32_t count);

// A format 0 file of about targetBytes whose one track chunk holds the
// dense part of one channel (as a note track of generateSmf, its steps a
// quarter as long, so that its positions stay within 32 bits up to a few
// gigabytes): the shape in which a single track, and the start tempo a
// stretch inserts into it, is as large as the file.
std::vector<std::uint8_t> generateOneTrackSmf(std::uint64_t targetBytes, bool metaEveryBeat = false);

// Reads a size such as "100M", "10M", "200K" or "123456": a whole number of
// bytes with an optional K, M or G suffix (powers of 1024). Empty when the
// text is not such a size.
std::optional<std::uint64_t> parseByteSize(std::string_view text);

} // namespace quillbeat::bench
