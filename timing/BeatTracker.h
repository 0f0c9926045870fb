#pragma once

#include "model/GrowingArray.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillbeat {

// Beats from played notes, as a pipeline of stages, each a function from
// tables to tables that knows nothing of the file format: note-ons in,
// onsets (chords) with a strength, an onset-strength curve, a beat period
// over time, beats, the downbeat. The taps of a tap track go through the
// same onsets: each is moved onto the onset it stands for, and a long gap
// between two becomes more than one beat only where the onsets in it keep
// the pulse of the beats around it.
//
// Every stage uses only the four arithmetic operations and comparisons on
// doubles, no library functions, so that every platform finds the same
// beats.

// A note-on as played: when it sounds, where the file holds it, its key and
// velocity.
struct PlayedNote {
    double seconds = 0;
    std::uint32_t tick = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    double held = 0; // seconds to its note-off, at the tempo where it starts; 0 where none came
};

// Note-ons heard as one: a chord, its notes spread by a few milliseconds.
// It sounds with its first note; its strength grows with its notes, their
// velocities and a low bass note. How long its longest note is held counts
// apart, where the beats are found in the notes.
struct Onset {
    double seconds = 0;
    std::uint32_t tick = 0;
    float held = 0; // seconds its longest note is held, at most kLongestHeld (in a float: 32 bytes an onset)
    double strength = 0;
    double bass = 0; // how low its lowest note is: 0 from middle C up
};

// A note held longer counts as held this long: a held chord does not
// outweigh the beats played under it.
inline constexpr double kLongestHeld = 1.0;

// Notes that start within this of the first of a group are one onset.
inline constexpr double kChordSpreadSeconds = 0.035;

// The onsets of notes sorted by their seconds.
GrowingArray<Onset> onsetsOf(std::span<const PlayedNote> notes);

// The same, one note at a time, in the order they sound.
class OnsetGrouper {
public:
    void add(const PlayedNote& note);
    GrowingArray<Onset> finish();

private:
    void close();
    GrowingArray<Onset> onsets_;
    Onset open_;
    std::uint8_t lowest_ = 127;
    bool any_ = false;
};

// ---- Taps ------------------------------------------------------------

// A tap is moved onto the strongest onset near it, within this window or a
// sixth of the shorter gap beside it, whichever is less; a tap with no
// onset that near keeps its time.
inline constexpr double kTapWindowSeconds = 0.070;

// Why a beat of a tap track looks odd.
enum class OddGap : std::uint8_t {
    KeptLong,   // a gap far longer than those around it, but its notes keep no pulse: one beat (slowing, a fermata)
    FilledIn,   // a gap whose notes keep the pulse of the beats around it: a missed tap, beats added
    DoubleTap,  // a tap too close to the one before: the two are one tap played twice
    Short,      // a gap far shorter than those around it: perhaps a tap too many
    FilledByBars, // a gap whose notes leave it open, read as missed taps: the bar lines then fall on strong beats
    KeptByBars,   // the same, kept one beat: the bar lines fall on strong beats so
};
struct OddBeat {
    std::size_t tap = 0; // the kept tap whose beat it is (for a gap, the tap that begins it)
    OddGap why = OddGap::KeptLong;
};

// What becomes of the taps: those kept, each on its onset, and how many
// beats each gap spans.
struct TapReading {
    std::vector<std::uint32_t> ticks;   // rising
    std::vector<std::uint32_t> beats;   // one for each gap
    std::size_t doubles = 0;            // note-ons taken as a tap played twice
    std::size_t missed = 0;             // beats added for missed taps
    std::size_t moved = 0;              // taps moved onto an onset
    double largestMoveSeconds = 0;
    std::vector<OddBeat> odd;           // in the order of the taps
};

// A bar counts at most this many beats where its beats are tracked.
inline constexpr std::uint32_t kMostBeatsPerBar = 16;

// taps: the tap track's note-ons, rising (the same tick may come twice),
// with their seconds; onsets: the other tracks' onsets, rising. Without
// judgeGaps (beats that were found, not tapped) every gap is one beat and
// no tap is taken for a double. With beatsPerBar of 2 or more (the first
// tap begins a bar of that many beats), a long gap whose notes neither
// show nor rule out a missed tap is read as the bar lines read best.
TapReading readTaps(std::span<const PlayedNote> taps, std::span<const Onset> onsets, bool judgeGaps,
                    std::uint32_t beatsPerBar = 0);

// ---- Beats from the onsets alone ---------------------------------------

// The metre the beats are counted in, as the time signature and the beat
// unit say it: beats in a bar, and the parts a beat falls into (2 for a
// plain beat, 3 for a dotted one); 0 where unknown.
struct Metre {
    std::uint32_t beatsPerBar = 0;
    std::uint32_t beatParts = 2;
    double beatSeconds = 0; // about how long the musician counts a beat; 0 where not said
};

// The onset-strength curve: the onsets' strengths summed into frames of
// `hop` seconds from `start`, then spread a little, so that the periods
// of notes played a few milliseconds off still line up. Each onset's
// seconds held count heldWeight times beside its strength. Frames are
// 10 ms, or leastHop where longer (and longer still for a piece of hours).
struct StrengthCurve {
    double start = 0;
    double hop = 0.01;
    std::vector<double> values;
};
StrengthCurve strengthCurveOf(std::span<const Onset> onsets, double heldWeight = 0, double leastHop = 0);

// The beat period, in frames, of each frame: the period the whole curve
// favours at the level the metre asks for (the bar's period and the beat's
// parts must repeat too; where the musician says about how long a beat is,
// the level nearest that; or `level`, in frames, where it is known), then
// followed through the piece window by window, each window's period close
// to the one before.
std::vector<double> beatPeriodsOf(const StrengthCurve& curve, const Metre& metre, double level = 0);

// How strongly a downbeat sounds in each frame of the curve: the strongest
// onset within two frames, its strength, twice its bass (a low note
// marks the bar more than a loud one) and twice its seconds held, scaled
// to a mean of 1 over the onsets' strength and bass.
std::vector<double> accentsOf(const StrengthCurve& curve, std::span<const Onset> onsets);

// The beats, in seconds: the path through the curve whose frames are
// strong and whose steps keep close to the period (dynamic programming).
// With beatsPerBar of 2 or more, the path also counts its beats in bars,
// and each bar's first beat gains by the accent where it falls: a chord
// held long, which the beat alone would split into two beats, stays one
// where the next bar's low chord is to stay a downbeat, and of the phases
// the onsets support alike the one whose bars begin on the low, strong
// onsets wins. firstDownbeat says which beat begins the first whole bar
// (0 without bars).
struct FoundBeats {
    std::vector<double> seconds; // rising
    std::size_t firstDownbeat = 0;
    bool tooLong = false; // the notes last longer than kLongestNotesSeconds: none found
};
FoundBeats beatsOf(const StrengthCurve& curve, std::span<const double> periods, std::span<const double> accents,
                   std::uint32_t beatsPerBar);

// Of beats found without bars, which one (below beatsPerBar) is the first
// downbeat: the phase whose beats carry the strongest and lowest onsets.
std::size_t firstDownbeatOf(std::span<const double> beats, std::span<const Onset> onsets, std::uint32_t beatsPerBar);

// Beats are found in notes that last up to 11 hours from the first onset
// to the last: the onsets' curve then keeps its hop of 10 ms. Beyond that
// (most often a damaged file, whose one wrong delta time puts days of
// silence in), the beats would follow the curve at a coarser hop, and fill
// every second of the silence with beats, at a cost in memory that grows
// with the span rather than with the file.
inline constexpr double kLongestNotesSeconds = 11 * 3600.0;

// The whole pipeline. Where the tempo is not said, the level the curve
// favours is read again along the beats found at it: on an axis of those
// beats, the slower levels repeat as sharply as the faster ones, however
// the tempo drifts. Where the bass gathers clearly at another share of the
// beat than the beats found, over the beats around (a melody or chords
// struck off the beat, the bass on it), the beats there move to it, and the
// downbeat is read anew. Empty when there are too few onsets to find a
// beat, or when they last too long (tooLong, see above).
FoundBeats findBeats(std::span<const Onset> onsets, const Metre& metre);

} // namespace quillbeat
