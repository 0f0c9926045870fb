#include "timing/BeatTracker.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace quillbeat {
namespace {

double absolute(double x) { return x < 0 ? -x : x; }

// (log r)^2 for a ratio r near 1, without a library logarithm: 2 (r - 1) /
// (r + 1) is log r to within 1% up to r = 2, and grows as it does.
double logRatioSquared(double a, double b)
{
    const double d = 2 * (a - b) / (a + b);
    return d * d;
}

// The median of values, reordered in place: the upper of the middle two.
template <class T>
T medianInPlace(std::span<T> values)
{
    if (values.empty())
        return T{};
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

template <class T>
T medianOf(std::vector<T> values)
{
    return medianInPlace(std::span<T>(values));
}

// The median of up to four gaps, copied on the stack: read for nearly
// every gap between taps.
double medianOfFew(std::span<const double> values)
{
    std::array<double, 4> copy{};
    const std::size_t count = std::min(values.size(), copy.size());
    std::copy_n(values.begin(), count, copy.begin());
    return medianInPlace(std::span<double>(copy.data(), count));
}

// The first onset at or after seconds.
std::size_t firstOnsetFrom(std::span<const Onset> onsets, double seconds)
{
    return static_cast<std::size_t>(
        std::lower_bound(onsets.begin(), onsets.end(), seconds, [](const Onset& o, double s) { return o.seconds < s; }) -
        onsets.begin());
}

// The onset that a tap at `seconds` stands for: the strongest within
// `window`, nearer ones preferred; npos without one.
constexpr std::size_t npos = static_cast<std::size_t>(-1);
std::size_t onsetNear(std::span<const Onset> onsets, double seconds, double window)
{
    std::size_t best = npos;
    double bestScore = 0;
    for (std::size_t i = firstOnsetFrom(onsets, seconds - window);
         i < onsets.size() && onsets[i].seconds <= seconds + window; ++i) {
        const double d = (onsets[i].seconds - seconds) / window;
        const double score = onsets[i].strength * (1 - d * d);
        if (best == npos || score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

// A gap this many times the gaps around it may hold a missed tap.
constexpr double kLongGap = 1.6;

// Where a tap was missed, its onset is looked for this near where the
// beats around put it.
constexpr double kMissedTapWindowSeconds = 0.100;

// What the notes say of a gap about `span` times the gaps around it: was
// a tap missed in it (the pulse went on), or did the player slow down or
// hold a chord (the pulse stretched with the gap)?
struct GapEvidence {
    double even = 0;        // the beats on either side apart, as a share of their mean
    double spanned = 0;     // the gap, as a share of span of their mean
    double spannedBefore = 0; // and of span of the beat before, and of the one after
    double spannedAfter = 0;
    bool onsetsOnBeats = false; // where each beat not tapped would be, an onset as strong as a beat's
    bool beatsStruck = false;   // and each of those onsets about as strong as a beat's and just there
    bool besideLong = false;    // a long gap next to it, passed over for the pace
    bool stepsKnown = false;
    double pace = 0;        // the median step from onset to onset in the gap, over that around it
    double density = 0;     // onsets a beat in the gap, over those in the gaps around it

    // The beats on either side keep about one pace and the gap is about
    // the sum of that many of them; an onset sounds where each beat not
    // tapped would be, and the notes keep their pace (a slowing down
    // stretches it with the beat) or as many onsets a beat as around (a
    // fermata holds fewer). A beat struck just there, the beats on either
    // side closer still, needs only most of the onsets around (0.6 of
    // them a beat): a held chord holds half of them or fewer. Beside a
    // long gap (a fermata, another missed tap), whose pace the beats
    // further off stand for, only such a struck beat fills the gap, or
    // notes that keep their pace and their number a beat with the beats
    // on either side closer still (two missed taps in a row). Where
    // no onset sounds there (a rest, a held note), the beats and the
    // notes must keep the pulse closely.
    bool keepsPulse() const
    {
        if (besideLong)
            return (beatsStruck && even <= 0.3 && spanned >= 0.85 && spanned <= 1.35 && density >= 0.6) ||
                   (onsetsOnBeats && stepsKnown && pace <= 1.25 && density >= 0.9 && even <= 0.1 && spanned >= 0.85 &&
                    spanned <= 1.2);
        if (onsetsOnBeats)
            return even <= 0.5 && spanned >= 0.85 && spanned <= 1.35 &&
                   (!stepsKnown || pace <= 1.25 || density >= 1 || (beatsStruck && even <= 0.3 && density >= 0.6));
        return even <= 0.3 && spanned >= 0.9 && spanned <= 1.15 && stepsKnown && pace >= 0.7 && pace <= 1.2 &&
               density >= 0.75;
    }

    // Where the notes do not show a missed tap, they may still allow one:
    // the beats on either side keep about one pace and the gap is about
    // that many of them. The bar lines then decide (see settleByBars()).
    // A gap down to 0.75 of that many is open too where an onset sounds on
    // each beat not tapped and the notes in it keep their pace and their
    // number a beat: a player pressing on through a missed tap. So is one
    // whose notes go on so where the beats on either side keep no one pace
    // but the gap is about that many of those on one side (0.9 to 1.2 of
    // them): a missed tap where the player takes up the tempo again after
    // slowing down, or slows down after it.
    bool open() const
    {
        const bool notesGoOn = onsetsOnBeats && stepsKnown && pace >= 0.8 && pace <= 1.25 && density >= 0.8 &&
                               density <= 1.25;
        const auto aboutThatMany = [](double share) { return share >= 0.9 && share <= 1.2; };
        if (notesGoOn && even > 0.5 && (aboutThatMany(spannedBefore) || aboutThatMany(spannedAfter)))
            return true;
        return even <= 0.5 && spanned >= (notesGoOn ? 0.75 : 0.85) && spanned <= 1.35;
    }
};

// An onset where a tap was missed is as strong as this share of the onsets
// the taps around stand on, as a beat is; a note between beats of a
// slowed-down bar is most often lighter.
constexpr double kBeatLikeStrength = 0.3;
// A beat struck where the pulse puts it: an onset as strong as 0.9 of the
// beats' around and within 3% of a beat of that place. A held chord's
// ornament or a slowed bar's inner note is lighter or off that place; a
// missed tap's beat is played as the beats around it were.
constexpr double kStruckStrength = 0.9;
constexpr double kStruckNear = 0.03;

// The neighbours of gap i: up to four on either side.
template <class T>
std::vector<T> around(const std::vector<T>& values, std::size_t i)
{
    std::vector<T> out;
    for (std::size_t j = i >= 4 ? i - 4 : 0; j < std::min(values.size(), i + 5); ++j)
        if (j != i)
            out.push_back(values[j]);
    return out;
}

// What a note of each velocity adds to its onset's strength: 0.5 + v / 127,
// worked out once rather than divided out for each of millions of notes.
constexpr std::array<double, 256> kNoteStrength = [] {
    std::array<double, 256> strengths{};
    for (std::size_t v = 0; v < strengths.size(); ++v)
        strengths[v] = 0.5 + static_cast<double>(v) / 127.0;
    return strengths;
}();

} // namespace

void OnsetGrouper::add(const PlayedNote& note)
{
    if (any_ && note.seconds - open_.seconds > kChordSpreadSeconds)
        close();
    if (!any_) {
        open_ = Onset{note.seconds, note.tick, 0, 0};
        lowest_ = 127;
        any_ = true;
    }
    open_.strength += kNoteStrength[note.velocity];
    open_.held = std::max(open_.held, static_cast<float>(std::min(note.held, kLongestHeld)));
    lowest_ = std::min(lowest_, note.key);
}

void OnsetGrouper::close()
{
    open_.bass = lowest_ < 60 ? std::min(1.5, (60 - lowest_) / 24.0) : 0.0;
    open_.strength += open_.bass;
    onsets_.push_back(open_);
    any_ = false;
}

GrowingArray<Onset> OnsetGrouper::finish()
{
    if (any_)
        close();
    return std::move(onsets_);
}

GrowingArray<Onset> onsetsOf(std::span<const PlayedNote> notes)
{
    OnsetGrouper grouper;
    for (const PlayedNote& note : notes)
        grouper.add(note);
    return grouper.finish();
}

namespace {

// How a tapper taps: how far ahead of (or behind) the onsets their taps
// usually land, and how far a tap strays from that, so that a tap is not
// taken for a note it is much further from than this tapper ever is.
struct TapHabit {
    double lead = 0;       // seconds from a tap to its onset, the median
    double window = 1e300; // how far from there a tap's onset may be
};
// Of the taps, each with the nearest onset within the widest window: the
// median distance, and three standard deviations of the taps' scatter
// around it (taken from the median distance from it, which a few taps on
// rests do not sway), no narrower than 20 ms. Fewer than eight taps near
// onsets show no habit.
constexpr std::size_t kTapsForHabit = 8;
constexpr double kHabitStrays = 3;
constexpr double kNarrowestWindowSeconds = 0.020;
TapHabit habitOf(std::span<const PlayedNote> taps, std::span<const Onset> onsets)
{
    TapHabit habit;
    std::vector<double> leads;
    for (const PlayedNote& tap : taps) {
        double nearest = 1e300;
        for (std::size_t o = firstOnsetFrom(onsets, tap.seconds - kTapWindowSeconds);
             o < onsets.size() && onsets[o].seconds <= tap.seconds + kTapWindowSeconds; ++o)
            if (absolute(onsets[o].seconds - tap.seconds) < absolute(nearest))
                nearest = onsets[o].seconds - tap.seconds;
        if (nearest < 1e299)
            leads.push_back(nearest);
    }
    if (leads.size() < kTapsForHabit)
        return habit;
    habit.lead = medianOf(leads);
    for (double& lead : leads)
        lead = absolute(lead - habit.lead);
    // 1.4826 times the median absolute deviation is the standard deviation
    // of a normal scatter.
    habit.window = std::max(kNarrowestWindowSeconds, kHabitStrays * 1.4826 * medianOf(leads));
    return habit;
}

// A tap with no onset near it (a beat on a rest or a held note) is as
// early or late as this tapper's taps on onsets are: it is moved by the
// habit's lead, its tick read at the pace of the gap it moves into.
void shiftByHabit(TapReading& reading, std::vector<double>& seconds, const std::vector<bool>& onOnset,
                  const TapHabit& habit)
{
    const std::size_t taps = seconds.size();
    if (habit.window >= 1e299 || habit.lead == 0 || taps < 2)
        return;
    for (std::size_t i = 0; i < taps; ++i) {
        if (onOnset[i])
            continue;
        const bool earlier = habit.lead < 0 ? i > 0 : i + 1 == taps;
        const std::size_t from = earlier ? i - 1 : i;
        if (!(seconds[from + 1] > seconds[from]))
            continue;
        const double ticksPerSecond =
            (double(reading.ticks[from + 1]) - reading.ticks[from]) / (seconds[from + 1] - seconds[from]);
        const double tick = reading.ticks[i] + habit.lead * ticksPerSecond;
        if (!(tick >= 0 && tick < 4294967295.0) || (i > 0 && tick < reading.ticks[i - 1] + 1.0) ||
            (i + 1 < taps && tick > reading.ticks[i + 1] - 1.0))
            continue;
        const auto rounded = static_cast<std::uint32_t>(tick + 0.5);
        if (rounded == reading.ticks[i])
            continue;
        reading.ticks[i] = rounded;
        seconds[i] += habit.lead;
    }
}

// A tap with no onset near it (a beat on a rest or a held note) is placed
// by the notes in the beats on either side, which most often stand on
// simple shares of their beat: each note and share gives a time for the
// beat, and the time that the most notes agree on, near the tap, is taken.
void placeBetweenNotes(TapReading& reading, std::vector<double>& seconds, std::span<const double> windows,
                       const std::vector<bool>& onOnset, std::span<const Onset> onsets)
{
    static constexpr std::array<double, 5> kShares{0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75};
    constexpr double kAgree = 0.0015; // seconds
    for (std::size_t i = 1; i + 1 < seconds.size(); ++i) {
        if (onOnset[i])
            continue;
        const double before = seconds[i - 1];
        const double after = seconds[i + 1];
        const double tap = seconds[i];
        std::vector<double> times;
        for (std::size_t o = firstOnsetFrom(onsets, before + kChordSpreadSeconds);
             o < onsets.size() && onsets[o].seconds < after - kChordSpreadSeconds; ++o) {
            const double at = onsets[o].seconds;
            for (const double share : kShares) {
                // In the beat before: at = before + share (beat - before).
                const double asEnd = before + (at - before) / share;
                // In the beat after: at = beat + share (after - beat).
                const double asStart = (at - share * after) / (1 - share);
                for (const double beat : {asEnd, asStart})
                    if (absolute(beat - tap) <= windows[i] && beat > at - (beat == asEnd ? 0 : 1e300))
                        times.push_back(beat);
            }
        }
        if (times.empty())
            continue;
        // The time that most agree on, nearer the tap where as many agree.
        std::size_t bestCount = 0;
        double best = tap;
        for (const double time : times) {
            std::size_t count = 0;
            double sum = 0;
            for (const double other : times)
                if (absolute(other - time) <= kAgree) {
                    ++count;
                    sum += other;
                }
            const double mean = sum / static_cast<double>(count);
            if (count > bestCount || (count == bestCount && absolute(mean - tap) < absolute(best - tap))) {
                bestCount = count;
                best = mean;
            }
        }
        if (bestCount < 2)
            continue;
        const double share = (best - before) / (after - before);
        const double tick = reading.ticks[i - 1] + share * (reading.ticks[i + 1] - reading.ticks[i - 1]);
        const auto rounded = static_cast<std::uint32_t>(tick + 0.5);
        if (rounded <= reading.ticks[i - 1] || rounded >= reading.ticks[i + 1] || rounded == reading.ticks[i])
            continue;
        reading.ticks[i] = rounded;
        seconds[i] = best;
    }
}

// How a gap between two taps is read: one beat, or the beats its span
// suggests where a tap was missed in it, or either where its notes leave
// it open.
struct GapChoice {
    std::uint32_t span = 1;  // the beats it spans if a tap was missed in it
    bool filled = false;     // a tap was missed in it
    bool open = false;       // its notes allow that, but do not show it
    double ratio = 1;        // the gap over those around it
    double missedCost = 0;   // of reading an open gap as missed taps (see settleByBars())
};

// How much a beat's onset sounds like a bar's first beat: its strength,
// its bass twice over; 0 with no onset within `window`.
double downbeatLikeness(std::span<const Onset> onsets, double seconds, double window)
{
    double likeness = 0;
    for (std::size_t i = firstOnsetFrom(onsets, seconds - window);
         i < onsets.size() && onsets[i].seconds <= seconds + window; ++i)
        likeness = std::max(likeness, onsets[i].strength + 2 * onsets[i].bass);
    return likeness;
}

// The open gaps read as the bar lines read best. The first tap begins a
// bar of beatsPerBar beats; a missed tap left out puts every later bar
// line a beat off, a slowed beat read as two does the same the other way,
// and a bar's first beat most often sounds stronger and lower than the
// beats around it. Of all readings of the open gaps (a path through the
// taps whose state is the beat of the bar, solved by dynamic
// programming), the one is taken whose bar lines fall on the beats most
// like downbeats: each downbeat counts its likeness over the usual one
// around, less one, and each open gap read as missed taps costs
// what missedCostOf() says. One clear downbeat outweighs the cost; an
// ambiguous bar or two does not.
//
// The cost: kOpenGapCost, three times that where no onset sounds on the
// beats not tapped (a rest, a held chord: a fermata as likely as a missed
// tap) or the gap lies between two and three beats. Where an onset does
// sound there, the cost grows with how far the gap is from that many
// beats of an even pace around it (the beats on either side apart, and
// the gap over their sum, 0.2 off in all costing kOpenGapCost), from 0.3
// to 1.5 times it: a gap just twice its neighbours needs less of the bar
// lines than one that only about fits. Where the notes in the gap go on
// as around it, as many onsets a beat and at their pace (a slowed beat
// stretches its notes or holds fewer), the cost is kNotesGoOnShare of
// that: a bar line or two leaning to a missed tap is then enough.
constexpr double kOpenGapCost = 1.5;
constexpr double kSilentOpenGapCost = 3 * kOpenGapCost;
constexpr double kNotesGoOnShare = 0.3;
double missedCostOf(const GapEvidence& evidence, bool between)
{
    const double share =
        evidence.stepsKnown && evidence.density >= 0.9 && evidence.pace <= 1.25 ? kNotesGoOnShare : 1.0;
    if (between || !evidence.onsetsOnBeats)
        return share * kSilentOpenGapCost;
    const double off = evidence.even + absolute(evidence.spanned - 1);
    return share * kOpenGapCost * std::clamp(off / 0.2, 0.3, 1.5);
}

constexpr double kLeastUsual = 0.25;

void settleByBars(std::vector<GapChoice>& choices, std::span<const double> seconds, std::span<const Onset> onsets,
                  std::uint32_t beatsPerBar)
{
    const std::size_t taps = seconds.size();
    const std::size_t bar = beatsPerBar;
    std::vector<double> likeness(taps);
    for (std::size_t j = 0; j < taps; ++j)
        likeness[j] = downbeatLikeness(onsets, seconds[j], kChordSpreadSeconds);
    // Each beat's likeness over the median of the taps' around it, that
    // median taken as no less than kLeastUsual of the median beat that
    // sounds in the whole take: where most taps around fall on rests or
    // held notes, the median is nothing, and any onset on a downbeat would
    // outweigh every gap's cost and every other onset's strength.
    std::vector<double> sounding;
    for (const double like : likeness)
        if (like > 0)
            sounding.push_back(like);
    const double least = std::max(kLeastUsual * medianOf(std::move(sounding)), 1e-9);
    std::vector<double> usual(taps), near;
    for (std::size_t j = 0; j < taps; ++j) {
        near.assign(likeness.begin() + static_cast<std::ptrdiff_t>(j >= 8 ? j - 8 : 0),
                    likeness.begin() + static_cast<std::ptrdiff_t>(std::min(taps, j + 9)));
        const auto middle = near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2);
        std::nth_element(near.begin(), middle, near.end());
        usual[j] = std::max(*middle, least);
    }
    const auto reward = [&](double like, std::size_t j) { return like / usual[j] - 1; };

    constexpr double kNone = 1e300;
    std::vector<double> cost(bar, kNone), next(bar);
    std::vector<std::uint8_t> took(choices.size() * bar, 0); // 1: the gap ending in this phase read as missed taps
    cost[0] = -reward(likeness[0], 0);
    std::vector<double> inner; // the rewards of the beats not tapped in a gap
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const GapChoice& choice = choices[i];
        std::fill(next.begin(), next.end(), kNone);
        for (int missed = 0; missed < 2; ++missed) {
            if (missed ? !(choice.filled || choice.open) : choice.filled)
                continue;
            const std::uint32_t beats = missed ? choice.span : 1;
            // The beats not tapped, where the gap puts them.
            inner.clear();
            for (std::uint32_t b = 1; b < beats; ++b) {
                const double at = seconds[i] + (seconds[i + 1] - seconds[i]) * b / beats;
                const double window = std::min(kMissedTapWindowSeconds, (seconds[i + 1] - seconds[i]) / beats / 5);
                inner.push_back(reward(downbeatLikeness(onsets, at, window), i));
            }
            const double step = missed && choice.open ? choice.missedCost : 0;
            for (std::size_t p = 0; p < bar; ++p) {
                if (cost[p] >= kNone)
                    continue;
                double c = cost[p] + step;
                for (std::uint32_t b = 1; b < beats; ++b)
                    if ((p + b) % bar == 0)
                        c -= inner[b - 1];
                const std::size_t q = (p + beats) % bar;
                if (q == 0)
                    c -= reward(likeness[i + 1], i + 1);
                if (c < next[q]) {
                    next[q] = c;
                    took[i * bar + q] = static_cast<std::uint8_t>(missed);
                }
            }
        }
        cost.swap(next);
    }
    std::size_t p = static_cast<std::size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    for (std::size_t i = choices.size(); i-- > 0;) {
        GapChoice& choice = choices[i];
        const bool missed = took[i * bar + p] != 0;
        if (choice.open)
            choice.filled = missed;
        const std::uint32_t beats = missed ? choice.span : 1;
        p = (p + bar - beats % bar) % bar;
    }
}

} // namespace

TapReading readTaps(std::span<const PlayedNote> taps, std::span<const Onset> onsets, bool judgeGaps,
                    std::uint32_t beatsPerBar)
{
    TapReading reading;
    // One tap a tick, then the gaps between them.
    std::vector<PlayedNote> distinct;
    for (const PlayedNote& tap : taps) {
        if (!distinct.empty() && distinct.back().tick == tap.tick)
            ++reading.doubles;
        else
            distinct.push_back(tap);
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < distinct.size(); ++i)
        gaps.push_back(distinct[i].seconds - distinct[i - 1].seconds);
    const double usualGap = medianOf(gaps);

    // A tap within a quarter of the usual gap of the one before is the
    // same tap played twice; so is one within three tenths of it where the
    // next tap comes about a usual gap after the one before (0.8 to 1.25
    // of it): the tapper played the beat twice and went on in time. In a
    // beat of 0.2 s, a second note-on 60 ms after the first is such a tap.
    // The usual gap is the whole take's median, or that of the four gaps
    // on either side where the music has slowed down or sped up: either
    // may show a double.
    std::vector<PlayedNote> kept;
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        const PlayedNote& tap = distinct[d];
        const auto twiceFor = [&](double usual) {
            const double gap = tap.seconds - kept.back().seconds;
            if (gap * 4 < usual)
                return true;
            if (gap * 10 >= usual * 3 || d + 1 == distinct.size())
                return false;
            const double beat = distinct[d + 1].seconds - kept.back().seconds;
            return beat >= 0.8 * usual && beat <= 1.25 * usual;
        };
        const auto twice = [&] { return twiceFor(usualGap) || twiceFor(medianOf(around(gaps, d - 1))); };
        if (judgeGaps && !kept.empty() && twice()) {
            ++reading.doubles;
            reading.odd.push_back({kept.size() - 1, OddGap::DoubleTap});
            continue;
        }
        kept.push_back(tap);
    }

    const TapHabit habit = habitOf(kept, onsets);
    // Each tap onto the onset it stands for.
    std::vector<double> seconds;
    std::vector<std::size_t> played; // of each tap kept, its place in kept (as it was played)
    std::vector<double> windows;    // of each tap kept
    std::vector<bool> onOnset;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        double shorter = 1e300;
        if (i > 0)
            shorter = kept[i].seconds - kept[i - 1].seconds;
        if (i + 1 < kept.size())
            shorter = std::min(shorter, kept[i + 1].seconds - kept[i].seconds);
        const double window = std::min(kTapWindowSeconds, shorter / 6);
        PlayedNote at = kept[i];
        // Where the taps show how closely this tapper taps, a tap stands
        // for an onset no further than that from where its habit puts it.
        const std::size_t near = habit.window < window ? onsetNear(onsets, at.seconds + habit.lead, habit.window)
                                                       : onsetNear(onsets, at.seconds, window);
        if (const std::size_t o = near; o != npos && onsets[o].tick != at.tick) {
            if (reading.ticks.empty() || onsets[o].tick > reading.ticks.back()) {
                at.tick = onsets[o].tick;
                at.seconds = onsets[o].seconds;
            }
        }
        if (!reading.ticks.empty() && at.tick <= reading.ticks.back()) {
            ++reading.doubles;
            continue;
        }
        reading.ticks.push_back(at.tick);
        seconds.push_back(at.seconds);
        played.push_back(i);
        windows.push_back(window);
        onOnset.push_back(near != npos);
    }
    if (judgeGaps)
        shiftByHabit(reading, seconds, onOnset, habit);
    placeBetweenNotes(reading, seconds, windows, onOnset, onsets);
    for (std::size_t i = 0; i < seconds.size(); ++i)
        if (const PlayedNote& tapped = kept[played[i]]; reading.ticks[i] != tapped.tick) {
            ++reading.moved;
            reading.largestMoveSeconds = std::max(reading.largestMoveSeconds, absolute(seconds[i] - tapped.seconds));
        }

    // How many beats each gap spans: one, unless it is about two or three
    // times the gaps around it and its notes keep the pulse of the notes
    // around it (see GapEvidence): a missed tap leaves the notes' pace as
    // it was, while a slowing down stretches it with the beat and a fermata
    // holds a chord.
    gaps.clear();
    for (std::size_t i = 1; i < seconds.size(); ++i)
        gaps.push_back(seconds[i] - seconds[i - 1]);
    const auto onsetTimesIn = [&](std::size_t i) {
        std::vector<double> times;
        for (std::size_t o = firstOnsetFrom(onsets, seconds[i] - kChordSpreadSeconds);
             o < onsets.size() && onsets[o].seconds < seconds[i + 1] - kChordSpreadSeconds; ++o)
            times.push_back(onsets[o].seconds);
        return times;
    };
    // The steps from onset to onset in gap i, up to the onset of the tap
    // that ends it; returns how many onsets the gap holds.
    const auto stepsIn = [&](std::size_t i, std::vector<double>& steps) {
        std::vector<double> times = onsetTimesIn(i);
        const std::size_t count = times.size();
        if (const std::size_t o = onsetNear(onsets, seconds[i + 1], kChordSpreadSeconds); o != npos)
            times.push_back(onsets[o].seconds);
        for (std::size_t k = 1; k < times.size(); ++k)
            steps.push_back(times[k] - times[k - 1]);
        return count;
    };
    const auto evidenceOf = [&](std::size_t i, std::uint32_t span, double usual) {
        GapEvidence evidence;
        // The beat on either side: the nearest of up to four gaps that is
        // one plain beat, so that a long gap beside (a fermata, another
        // missed tap) does not stand for the pace; the usual gap where there
        // is none, or at either end of the taps.
        const auto beatBeside = [&](bool later) {
            for (std::size_t k = 1; k <= 4 && (later ? i + k < gaps.size() : k <= i); ++k) {
                const double gap = gaps[later ? i + k : i - k];
                if (gap >= 0.6 * usual && gap < 1.6 * usual) {
                    evidence.besideLong = evidence.besideLong || k > 1;
                    return gap;
                }
            }
            evidence.besideLong = evidence.besideLong || (later ? i + 1 < gaps.size() : i > 0);
            return usual;
        };
        const double before = beatBeside(false);
        const double after = beatBeside(true);
        const double side = (before + after) / 2;
        evidence.even = absolute(before - after) / side;
        evidence.spanned = gaps[i] / side / span;
        evidence.spannedBefore = gaps[i] / before / span;
        evidence.spannedAfter = gaps[i] / after / span;
        // How strong a beat's onset is here: the median of those the taps
        // around stand on.
        std::vector<double> tapped;
        for (std::size_t j = i >= 4 ? i - 4 : 0; j < std::min(seconds.size(), i + 6); ++j)
            if (const std::size_t o = onsetNear(onsets, seconds[j], kChordSpreadSeconds); o != npos)
                tapped.push_back(onsets[o].strength);
        const double beatStrength = medianOf(tapped);
        // Where the beats not tapped would be: for one, the pace changing
        // from the beat before to the one after as it does around the gap.
        evidence.onsetsOnBeats = true;
        const double share = before / (before + after);
        for (std::uint32_t b = 1; b < span; ++b) {
            const double at = span == 2 ? share : static_cast<double>(b) / span;
            const double expected = seconds[i] + gaps[i] * at;
            const std::size_t o = onsetNear(onsets, expected, std::min(kMissedTapWindowSeconds, side / 5));
            evidence.onsetsOnBeats =
                evidence.onsetsOnBeats && o != npos && onsets[o].strength >= kBeatLikeStrength * beatStrength;
            evidence.beatsStruck = evidence.onsetsOnBeats && (b == 1 || evidence.beatsStruck) &&
                                   onsets[o].strength >= kStruckStrength * beatStrength &&
                                   absolute(onsets[o].seconds - expected) <= kStruckNear * side;
        }
        std::vector<double> ownSteps, nearSteps;
        const std::size_t own = stepsIn(i, ownSteps);
        std::vector<std::size_t> nearCounts;
        for (std::size_t j = i >= 4 ? i - 4 : 0; j < std::min(gaps.size(), i + 5); ++j)
            if (j != i)
                nearCounts.push_back(stepsIn(j, nearSteps));
        evidence.stepsKnown = ownSteps.size() >= 2 && nearSteps.size() >= 3;
        if (evidence.stepsKnown)
            evidence.pace = medianOf(ownSteps) / medianOf(nearSteps);
        const double perBeat = static_cast<double>(medianOf(nearCounts));
        evidence.density = perBeat > 0 ? static_cast<double>(own) / span / perBeat : 1e300;
        return evidence;
    };
    // Each gap's reading: one beat, the beats its span suggests, or either
    // where its notes leave it open (the bars decide, see below).
    std::vector<GapChoice> choices(gaps.size());
    bool anyOpen = false;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        GapChoice& choice = choices[i];
        const std::vector<double> nearGaps = around(gaps, i);
        if (!judgeGaps || nearGaps.empty())
            continue;
        const double usual = medianOf(nearGaps);
        choice.ratio = gaps[i] / usual;
        // A tap missed where the player begins to slow down, or just after
        // slower beats, leaves a gap long only against the beats on one
        // side: against the median of up to four gaps on the side where
        // they are shorter, where there are two or more on either side.
        // The notes then judge it as any long gap, against the gaps all
        // around.
        if (choice.ratio < kLongGap && i >= 2 && i + 2 < gaps.size()) {
            const std::size_t earlier = std::min<std::size_t>(4, i);
            const std::size_t later = std::min<std::size_t>(4, gaps.size() - i - 1);
            const double before = medianOfFew(std::span<const double>(gaps).subspan(i - earlier, earlier));
            const double after = medianOfFew(std::span<const double>(gaps).subspan(i + 1, later));
            if (const double sideRatio = gaps[i] / std::min(before, after); sideRatio >= kLongGap)
                choice.ratio = sideRatio;
        }
        const double ratio = choice.ratio;
        // Between two and three times the gaps around, the gap spans
        // whichever the beats beside it fit better; only the bar lines
        // fill it.
        const bool between = ratio >= 2.35 && ratio < 2.6;
        choice.span = ratio >= kLongGap && ratio < 2.6 ? 2 : ratio >= 2.6 && ratio < 3.4 ? 3 : 1;
        if (choice.span > 1) {
            GapEvidence evidence = evidenceOf(i, choice.span, usual);
            if (between) {
                const GapEvidence three = evidenceOf(i, 3, usual);
                if (absolute(three.spanned - 1) < absolute(evidence.spanned - 1)) {
                    evidence = three;
                    choice.span = 3;
                }
            }
            choice.filled = !between && evidence.keepsPulse();
            choice.open = !choice.filled && evidence.open();
            if (choice.open)
                choice.missedCost = missedCostOf(evidence, between);
            anyOpen = anyOpen || choice.open;
        }
    }
    const bool byBars = anyOpen && beatsPerBar >= 2;
    if (byBars)
        settleByBars(choices, seconds, onsets, beatsPerBar);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const GapChoice& choice = choices[i];
        const std::uint32_t beats = choice.filled ? choice.span : 1;
        if (byBars && choice.open)
            reading.odd.push_back({i, choice.filled ? OddGap::FilledByBars : OddGap::KeptByBars});
        else if (choice.filled)
            reading.odd.push_back({i, OddGap::FilledIn});
        else if (choice.ratio >= kLongGap)
            reading.odd.push_back({i, OddGap::KeptLong});
        else if (choice.ratio < 0.6)
            reading.odd.push_back({i, OddGap::Short});
        reading.beats.push_back(beats);
        reading.missed += beats - 1;
    }
    std::stable_sort(reading.odd.begin(), reading.odd.end(),
                     [](const OddBeat& a, const OddBeat& b) { return a.tap < b.tap; });
    return reading;
}

// ---- Beats from the onsets alone ---------------------------------------

namespace {

constexpr double kHop = 0.01;
constexpr std::size_t kMostFrames = std::size_t{1} << 22;
static_assert(kLongestNotesSeconds <= static_cast<double>(kMostFrames - 8) * kHop,
              "the longest notes beats are found in keep the curve at its own hop");
constexpr double kShortestBeat = 0.12;  // seconds: 500 beats a minute (eighths of a fast 3/8)
constexpr double kLongestBeat = 1.6;    // 37.5 beats a minute
// How much the bar's period and the beat's parts count beside the beat's own.
constexpr double kBarWeight = 1.0;
constexpr double kPartsWeight = 0.5;
// In a bar of three beats (3/4, 3/8, 9/8), two beats are no level of the
// metre: they would leave the bar a beat and a half. A level whose one and
// a half repeats (as the bar does, where the level is two of its beats)
// loses this share of how strongly it does. In a bar of two or four, one
// and a half beats is no more than a multiple of the beat's parts.
constexpr double kHalfBarWeight = 0.2;
constexpr double kPriorCentre = 0.6;
constexpr double kPriorWidth = 2.0;
// Of two levels that score within this share of the best, the faster.
constexpr double kNear = 0.9;
// A note held a second adds this much to its onset's strength where the
// beats are followed, and kHeldAccent to how much it marks a bar: a
// melody note or a bass held over the beat stands on a beat more often
// than the short notes between (the level itself is chosen from the
// onsets as struck, which the held notes would tilt towards the slower).
constexpr double kHeldWeight = 3;
constexpr double kHeldAccent = 2;
constexpr double kWindowSeconds = 8;    // the window a local period is read in
constexpr double kWindowBeats = 5;      // and at least this many of the piece's beats
constexpr double kWindowStep = 1;
constexpr std::size_t kMostProducts = 40'000'000; // of a correlation: above this, frames are sampled

// Sum of curve[t] x curve[t + lag] over t in [from, to), sampled with a
// stride, divided by the pairs taken.
double correlation(std::span<const double> curve, std::size_t lag, std::size_t from, std::size_t to, std::size_t stride)
{
    if (to > curve.size() - std::min(curve.size(), lag))
        to = curve.size() - std::min(curve.size(), lag);
    if (from >= to)
        return 0;
    double sum = 0;
    std::size_t pairs = 0;
    for (std::size_t t = from; t < to; t += stride) {
        sum += curve[t] * curve[t + lag];
        ++pairs;
    }
    return sum / static_cast<double>(pairs);
}

// A correlation at a lag between whole frames.
double correlationAt(std::span<const double> whole, double lag)
{
    const auto below = static_cast<std::size_t>(lag);
    if (below + 1 >= whole.size())
        return 0;
    const double share = lag - static_cast<double>(below);
    return whole[below] * (1 - share) + whole[below + 1] * share;
}

// How likely a beat of this many seconds is, before the music says: most
// counted beats lie between 50 and 150 a minute, but the notation decides
// (the eighths of a fast 3/8 are beats), so the preference is mild.
double beatPrior(double seconds)
{
    const double d = (seconds - kPriorCentre) / kPriorWidth;
    return 1 / (1 + d * d);
}

// How well a level repeats, before the prior: its own period, its bar's
// and its parts' (two, or three for a dotted beat), and in a bar of three
// beats less its one and a half. A beat of two parts may be swung (a
// shuffle's second eighth two thirds into the beat) or split in three, so
// its parts are the better of its halves and its thirds; not in a bar of
// three, six or nine beats, where a level of two beats is no level of the
// metre and its thirds (two triplet eighths) would lend it the beat's own
// triplets.
// at(times, over) is the correlation at the level times `times` over `over`.
template <class At>
double levelScore(const Metre& metre, At at)
{
    double score = at(1, 1);
    if (metre.beatsPerBar > 1)
        score += kBarWeight * at(metre.beatsPerBar, 1);
    double parts = at(1, std::max<std::uint32_t>(metre.beatParts, 1));
    if (metre.beatParts == 2 && (metre.beatsPerBar == 0 || metre.beatsPerBar % 3 != 0))
        parts = std::max(parts, at(1, 3));
    score += kPartsWeight * parts;
    if (metre.beatsPerBar % 2 == 1 && metre.beatsPerBar % 3 == 0)
        score = std::max(0.0, score - kHalfBarWeight * at(1.5, 1));
    return score;
}

} // namespace

StrengthCurve strengthCurveOf(std::span<const Onset> onsets, double heldWeight, double leastHop)
{
    StrengthCurve curve;
    if (onsets.empty())
        return curve;
    curve.start = onsets.front().seconds;
    const double span = onsets.back().seconds - curve.start;
    curve.hop = std::max({kHop, leastHop, span / static_cast<double>(kMostFrames - 8)});
    const auto frames = static_cast<std::size_t>(span / curve.hop) + 4;
    std::vector<double> raw(frames, 0.0);
    for (const Onset& onset : onsets)
        raw[static_cast<std::size_t>((onset.seconds - curve.start) / curve.hop + 0.5)] +=
            onset.strength + heldWeight * onset.held;
    // Spread by two frames either way, the onset's own frame strongest.
    constexpr std::array<double, 5> kSpread{0.25, 0.5, 1.0, 0.5, 0.25};
    curve.values.assign(frames, 0.0);
    for (std::size_t t = 0; t < frames; ++t) {
        if (raw[t] == 0)
            continue;
        for (std::size_t k = 0; k < kSpread.size(); ++k)
            if (t + k >= 2 && t + k - 2 < frames)
                curve.values[t + k - 2] += raw[t] * kSpread[k];
    }
    return curve;
}

std::vector<double> beatPeriodsOf(const StrengthCurve& curve, const Metre& metre, double level)
{
    const std::span<const double> v = curve.values;
    const std::size_t frames = v.size();
    if (frames < 4)
        return std::vector<double>(frames, kShortestBeat / curve.hop);
    const double hop = curve.hop;
    const std::size_t bar = std::max<std::uint32_t>(metre.beatsPerBar, 1);
    // The levels looked at: the beats musicians count, and the beat the
    // musician says where it lies beyond them (a slow introduction's
    // dotted quarter of several seconds).
    const double shortestBeat = metre.beatSeconds > 0 ? std::min(kShortestBeat, metre.beatSeconds / 1.25) : kShortestBeat;
    const double longestBeat = metre.beatSeconds > 0 ? std::max(kLongestBeat, metre.beatSeconds * 1.25) : kLongestBeat;

    // The whole curve's correlation at every lag up to a bar of the longest
    // beat; where the level is known, only at 0, whether anything sounds.
    const auto longestLag = std::min<std::size_t>(frames - 1, static_cast<std::size_t>(longestBeat * static_cast<double>(bar) / hop) + 2);
    const std::size_t stride = std::max<std::size_t>(1, frames * longestLag / kMostProducts);
    const std::size_t lags = level > 0 ? 0 : longestLag;
    std::vector<double> whole(lags + 1, 0.0);
    for (std::size_t lag = 0; lag <= lags; ++lag)
        whole[lag] = correlation(v, lag, 0, frames, stride);
    if (whole[0] <= 0)
        return std::vector<double>(frames, 0.6 / hop);

    double best = level;
    if (level <= 0) {
        // The beat the whole piece favours: its own period, its bar's and its
        // parts' must repeat, and it must be a beat a musician would count.
        // The correlation cannot tell a beat from two: where a slower level
        // scores about as well, the faster one is the beat (its parts must
        // repeat too, which keeps it from the level below).
        best = 0.6 / hop;
        std::vector<std::pair<double, double>> scored; // lag, score
        double bestScore = 0;
        for (double seconds = shortestBeat; seconds <= longestBeat; seconds += hop / 2) {
            const double lag = seconds / hop;
            const double score = levelScore(metre, [&](double times, double over) {
                                     return correlationAt(whole, lag * times / over);
                                 }) *
                                 beatPrior(seconds);
            scored.emplace_back(lag, score);
            bestScore = std::max(bestScore, score);
        }
        // Where the musician says about how long a beat is, the level nearest
        // that of those that score at least a third of the best.
        double nearest = 1e300;
        for (std::size_t i = 0; i < scored.size(); ++i) {
            const bool peak = (i == 0 || scored[i].second >= scored[i - 1].second) &&
                              (i + 1 == scored.size() || scored[i].second >= scored[i + 1].second);
            if (!peak)
                continue;
            if (metre.beatSeconds > 0) {
                const double away = logRatioSquared(scored[i].first * hop, metre.beatSeconds);
                if (scored[i].second * 3 >= bestScore && away < nearest) {
                    nearest = away;
                    best = scored[i].first;
                }
            } else if (scored[i].second >= kNear * bestScore) {
                best = scored[i].first;
                break;
            }
        }
    }

    // Then window by window, each window's period near the one before, and
    // never far from the piece's: the states are the lags within a factor
    // of kFarthestPeriod of it, and a step between windows costs as the
    // tempo changes. A period half as long again is another level of the
    // metre (the 3:2 of a tresillo or a hemiola, whose accents repeat at
    // it), not the player slowing down, so the states stop short of it.
    constexpr double kFarthestPeriod = 1.4;
    const auto lowest = static_cast<std::size_t>(std::max(2.0, best / kFarthestPeriod));
    const auto highest = std::min(longestLag, static_cast<std::size_t>(best * kFarthestPeriod) + 1);
    if (highest <= lowest)
        return std::vector<double>(frames, best);
    const std::size_t states = highest - lowest + 1;
    // A window holds a few beats however long the beat: one said to be
    // longer than those musicians usually count is read in a longer one.
    const auto window = static_cast<std::size_t>(std::max(kWindowSeconds, kWindowBeats * best * hop) / hop);
    const auto step = std::max<std::size_t>(1, static_cast<std::size_t>(kWindowStep / hop));
    const std::size_t windows = frames / step + 1;
    const std::size_t windowStride = std::max<std::size_t>(1, windows * states * window / kMostProducts);
    std::vector<double> score(states, 0.0), next(states, 0.0), local(states, 0.0);
    std::vector<std::uint32_t> from(windows * states, 0);
    constexpr double kTempoChangeCost = 60;
    constexpr double kAwayCost = 0.5;
    for (std::size_t w = 0; w < windows; ++w) {
        const std::size_t centre = w * step;
        const std::size_t begin = centre >= window / 2 ? centre - window / 2 : 0;
        const std::size_t end = std::min(frames, begin + window);
        double top = 0;
        for (std::size_t s = 0; s < states; ++s) {
            local[s] = correlation(v, lowest + s, begin, end, windowStride);
            top = std::max(top, local[s]);
        }
        for (std::size_t s = 0; s < states; ++s) {
            const double lag = static_cast<double>(lowest + s);
            const double own = (top > 0 ? local[s] / top : 0) - kAwayCost * logRatioSquared(lag, best);
            double most = -1e300;
            std::uint32_t source = static_cast<std::uint32_t>(s);
            if (w == 0) {
                most = 0;
            } else {
                // A window's step changes the period by a fifth at most
                // (by a factor within 0.82 to 1.22: the states looked at hold them).
                const auto fromState = static_cast<std::size_t>(std::max(0.0, lag * 0.8 - static_cast<double>(lowest)));
                const auto toState = std::min(states, static_cast<std::size_t>(std::max(0.0, lag * 1.25 - static_cast<double>(lowest))) + 2);
                for (std::size_t p = fromState; p < toState; ++p) {
                    const double before = static_cast<double>(lowest + p);
                    const double change = logRatioSquared(lag, before);
                    if (change > 0.04)
                        continue;
                    const double candidate = score[p] - kTempoChangeCost * change;
                    if (candidate > most) {
                        most = candidate;
                        source = static_cast<std::uint32_t>(p);
                    }
                }
            }
            next[s] = own + most;
            from[w * states + s] = source;
        }
        std::swap(score, next);
    }
    std::vector<double> byWindow(windows);
    std::size_t state = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
    for (std::size_t w = windows; w-- > 0;) {
        byWindow[w] = static_cast<double>(lowest + state);
        state = from[w * states + state];
    }
    std::vector<double> periods(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        const std::size_t w = t / step;
        const double share = static_cast<double>(t - w * step) / static_cast<double>(step);
        periods[t] = w + 1 < windows ? byWindow[w] * (1 - share) + byWindow[w + 1] * share : byWindow[w];
    }
    return periods;
}

std::vector<double> accentsOf(const StrengthCurve& curve, std::span<const Onset> onsets)
{
    std::vector<double> accents(curve.values.size(), 0.0);
    double sum = 0;
    for (const Onset& onset : onsets)
        sum += onset.strength + 2 * onset.bass;
    if (sum <= 0 || accents.empty())
        return accents;
    const double scale = static_cast<double>(onsets.size()) / sum;
    for (const Onset& onset : onsets) {
        const auto frame = static_cast<std::size_t>((onset.seconds - curve.start) / curve.hop + 0.5);
        const double accent = (onset.strength + 2 * onset.bass + kHeldAccent * onset.held) * scale;
        for (std::size_t t = frame >= 2 ? frame - 2 : 0; t <= frame + 2 && t < accents.size(); ++t)
            accents[t] = std::max(accents[t], accent);
    }
    return accents;
}

FoundBeats beatsOf(const StrengthCurve& curve, std::span<const double> periods, std::span<const double> accents,
                   std::uint32_t beatsPerBar)
{
    const std::span<const double> v = curve.values;
    const std::size_t frames = v.size();
    FoundBeats found;
    if (frames == 0 || periods.size() != frames)
        return found;
    // Beats counted in bars where the accents are there to mark them.
    const std::size_t bar = beatsPerBar >= 2 && accents.size() == frames ? beatsPerBar : 1;
    // The curve scaled to a mean of 1 over its frames that sound.
    double sum = 0;
    std::size_t sounding = 0;
    for (const double x : v)
        if (x > 0) {
            sum += x;
            ++sounding;
        }
    const double scale = sounding != 0 && sum > 0 ? static_cast<double>(sounding) / sum : 1;

    // How much a step off the period costs against the onsets' strength,
    // and how much a bar's first beat gains by its accent.
    constexpr double kTightness = 20;
    // A player slows down (a ritardando, a beat held) more than rushes: a
    // step longer than the period costs half as much as one as much
    // shorter.
    constexpr double kSlowerTightness = 10;
    constexpr double kDownbeatWeight = 0.5;
    // A little for a path whose first beat begins a bar: where nothing
    // marks the bars, the first beat is a downbeat, not a pickup.
    constexpr double kFirstBeatBeginsABar = 0.01;
    // State t x bar + m: a beat at frame t, beat m of its bar (0 the first).
    std::vector<double> score(frames * bar, 0.0);
    std::vector<std::size_t> before(frames * bar, npos);
    for (std::size_t t = 0; t < frames; ++t) {
        const double period = periods[t];
        const auto shortest = static_cast<std::size_t>(period * 0.6);
        const auto longest = static_cast<std::size_t>(period * 1.7) + 1;
        for (std::size_t m = 0; m < bar; ++m) {
            const std::size_t state = t * bar + m;
            const std::size_t previous = (m + bar - 1) % bar;
            // The first beat comes within a beat of the first onset.
            double most = t > longest ? -1e300 : m == 0 ? kFirstBeatBeginsABar : 0;
            for (std::size_t gap = std::max<std::size_t>(shortest, 1); gap <= longest && gap <= t; ++gap) {
                const double candidate = score[(t - gap) * bar + previous] -
                                         (static_cast<double>(gap) > period ? kSlowerTightness : kTightness) *
                                             logRatioSquared(static_cast<double>(gap), period);
                if (candidate > most) {
                    most = candidate;
                    before[state] = (t - gap) * bar + previous;
                }
            }
            score[state] = v[t] * scale + (bar > 1 && m == 0 ? kDownbeatWeight * accents[t] : 0) + most;
        }
    }
    // The last beat: the best state within a beat of the end.
    const auto lastPeriod = static_cast<std::size_t>(periods.back()) + 1;
    std::size_t at = (frames - 1) * bar;
    for (std::size_t t = frames > lastPeriod ? frames - lastPeriod : 0; t < frames; ++t)
        for (std::size_t m = 0; m < bar; ++m)
            if (score[t * bar + m] > score[at])
                at = t * bar + m;
    for (;;) {
        found.seconds.push_back(curve.start + static_cast<double>(at / bar) * curve.hop);
        if (before[at] == npos)
            break;
        at = before[at];
    }
    std::reverse(found.seconds.begin(), found.seconds.end());
    // The first beat is beat at % bar of its bar: the next bar begins
    // that many beats short of a bar later.
    found.firstDownbeat = (bar - at % bar) % bar;
    return found;
}

std::size_t firstDownbeatOf(std::span<const double> beats, std::span<const Onset> onsets, std::uint32_t beatsPerBar)
{
    if (beatsPerBar < 2 || beats.size() < beatsPerBar)
        return 0;
    std::vector<double> weight(beatsPerBar, 0.0);
    std::vector<std::size_t> count(beatsPerBar, 0);
    for (std::size_t k = 0; k < beats.size(); ++k) {
        weight[k % beatsPerBar] += downbeatLikeness(onsets, beats[k], kTapWindowSeconds);
        ++count[k % beatsPerBar];
    }
    std::size_t best = 0;
    for (std::size_t phase = 1; phase < beatsPerBar; ++phase)
        if (weight[phase] * static_cast<double>(count[best]) > weight[best] * static_cast<double>(count[phase]))
            best = phase;
    return best;
}

namespace {

// The onsets' strengths on an axis of beats rather than seconds: each onset
// at its beat and its share of the way through it, kWarpedPerBeat samples a
// beat, spread a little as the curve is. A tempo that drifts, or a rubato
// the beats follow, no longer smears the repeats of the slower levels. A
// piece of more than kMostWarpedBeats beats is read in its first ones.
constexpr std::size_t kWarpedPerBeat = 24;
constexpr std::size_t kMostWarpedBeats = 16384;
// Each onset from the first beat to the last, with the beat it falls in
// and its share of the way through it: each(k, share, onset).
template <class Each>
void alongTheBeats(std::span<const double> beats, std::span<const Onset> onsets, Each each)
{
    std::size_t k = 0;
    for (const Onset& onset : onsets) {
        if (onset.seconds < beats.front())
            continue;
        if (onset.seconds >= beats.back())
            break;
        while (beats[k + 1] <= onset.seconds)
            ++k;
        each(k, (onset.seconds - beats[k]) / (beats[k + 1] - beats[k]), onset);
    }
}

std::vector<double> warpedCurveOf(std::span<const double> beats, std::span<const Onset> onsets)
{
    beats = beats.first(std::min(beats.size(), kMostWarpedBeats));
    std::vector<double> warped((beats.size() - 1) * kWarpedPerBeat + 1, 0.0);
    constexpr std::array<double, 5> kSpread{0.25, 0.5, 1.0, 0.5, 0.25};
    alongTheBeats(beats, onsets, [&](std::size_t k, double share, const Onset& onset) {
        const auto at = static_cast<std::size_t>((static_cast<double>(k) + share) * kWarpedPerBeat + 0.5);
        for (std::size_t j = 0; j < kSpread.size(); ++j)
            if (at + j >= 2 && at + j - 2 < warped.size())
                warped[at + j - 2] += onset.strength * kSpread[j];
    });
    return warped;
}

// The beat the metre counts, in seconds, read along the beats found at a
// first level: of that level and its multiples (a quarter to eight times
// it), the one whose own period, its bar's and its parts' repeat best on
// the warped curve, scored as the first level was chosen (the faster of
// two that score alike). 0 where the first level stands.
double countedBeatAlong(std::span<const double> beats, std::span<const Onset> onsets, const Metre& metre)
{
    if (beats.size() < 8)
        return 0;
    const std::vector<double> warped = warpedCurveOf(beats, onsets);
    const auto correlationIn = [&](double lagBeats) {
        const double lag = lagBeats * kWarpedPerBeat;
        const auto below = static_cast<std::size_t>(lag);
        if (below + 1 >= warped.size())
            return 0.0;
        const double share = lag - static_cast<double>(below);
        const double low = correlation(warped, below, 0, warped.size(), 1);
        return share > 0 ? low * (1 - share) + correlation(warped, below + 1, 0, warped.size(), 1) * share : low;
    };
    std::vector<double> lengths;
    for (std::size_t k = 1; k < beats.size(); ++k)
        lengths.push_back(beats[k] - beats[k - 1]);
    const double beat = medianOf(std::move(lengths));
    const double bar = std::max<std::uint32_t>(metre.beatsPerBar, 1);
    static constexpr std::array<double, 11> kFactors{0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 1.5, 2, 3, 4, 6, 8};
    std::array<double, kFactors.size()> scores{};
    double bestScore = 0;
    for (std::size_t i = 0; i < kFactors.size(); ++i) {
        const double m = kFactors[i];
        const double seconds = beat * m;
        if (seconds < kShortestBeat || seconds > kLongestBeat ||
            (m * bar + 1) * static_cast<double>(kWarpedPerBeat) >= static_cast<double>(warped.size()))
            continue;
        scores[i] = levelScore(metre, [&](double times, double over) { return correlationIn(m * times / over); }) *
                    beatPrior(seconds);
        bestScore = std::max(bestScore, scores[i]);
    }
    for (std::size_t i = 0; i < kFactors.size(); ++i)
        if (bestScore > 0 && scores[i] >= kNear * bestScore)
            return kFactors[i] == 1 ? 0 : beat * kFactors[i];
    return 0;
}

// The beats' phase. The strongest onsets mark the beat in most music, and
// the beats found stand on them; but where the melody or the chords are
// syncopated (struck just off each beat, as in many an etude or a rag's
// right hand), the strongest onsets stand off the beat while the bass goes
// on on it. The onsets' bass is folded over the beats, kPhaseBins shares
// of a beat, each share summing the bass within kPhaseReach shares of it,
// over the kPhaseWindow beats on either side of each beat (a syncopated
// passage may come and go, and a path may slip off the beat for a while):
// where it gathers at another share more than kPhaseMargin times as much
// as at the beats' own, and there is bass enough to tell (kLeastPhaseBass
// a beat), the beat moves by that share, forward into the beat after it
// up to half a beat, back into the beat before it beyond. A beat moved to
// no later than the one before it is one with it. True where beats moved.
constexpr std::size_t kPhaseBins = 24;
constexpr std::size_t kPhaseReach = 1;
constexpr std::size_t kPhaseWindow = 48;
constexpr double kPhaseMargin = 1.5;
constexpr double kLeastPhaseBass = 0.1;
bool beatsOnTheBass(std::vector<double>& beats, std::span<const Onset> onsets)
{
    if (beats.size() < 8)
        return false;
    // The bass of each beat's onsets, by their share of the way to the next.
    using Fold = std::array<double, kPhaseBins>;
    const std::size_t gaps = beats.size() - 1;
    std::vector<Fold> folds(gaps, Fold{});
    alongTheBeats(beats, onsets, [&](std::size_t k, double share, const Onset& onset) {
        folds[k][static_cast<std::size_t>(share * kPhaseBins + 0.5) % kPhaseBins] += onset.bass;
    });
    // The share each beat moves by, in bins: 0 where it stays.
    const auto shareOf = [](const Fold& bass, std::size_t count) -> std::size_t {
        double total = 0;
        for (const double b : bass)
            total += b;
        if (total < kLeastPhaseBass * static_cast<double>(count))
            return 0;
        const auto near = [&](std::size_t bin) {
            double sum = 0;
            for (std::size_t d = kPhaseBins - kPhaseReach; d <= kPhaseBins + kPhaseReach; ++d)
                sum += bass[(bin + d) % kPhaseBins];
            return sum;
        };
        std::size_t best = 0;
        for (std::size_t bin = 1; bin < kPhaseBins; ++bin)
            if (near(bin) > near(best))
                best = bin;
        return near(best) > kPhaseMargin * near(0) ? best : 0;
    };
    // Each beat's window, the folds of the beats from b - kPhaseWindow to
    // b + kPhaseWindow, summed as it slides.
    Fold window{};
    std::size_t from = 0, to = 0;
    std::vector<double> moved;
    moved.reserve(beats.size());
    bool any = false;
    for (std::size_t b = 0; b < beats.size(); ++b) {
        for (; to < std::min(gaps, b + kPhaseWindow); ++to)
            for (std::size_t i = 0; i < kPhaseBins; ++i)
                window[i] += folds[to][i];
        for (; from + kPhaseWindow < b; ++from)
            for (std::size_t i = 0; i < kPhaseBins; ++i)
                window[i] -= folds[from][i];
        const std::size_t best = shareOf(window, to - from);
        double at = beats[b];
        if (best != 0 && best * 2 <= kPhaseBins) {
            const double next = b + 1 < beats.size() ? beats[b + 1] : 2 * beats[b] - beats[b - 1];
            at += (next - beats[b]) * static_cast<double>(best) / kPhaseBins;
        } else if (best != 0) {
            const double before = b > 0 ? beats[b - 1] : 2 * beats[b] - beats[b + 1];
            at -= (beats[b] - before) * static_cast<double>(kPhaseBins - best) / kPhaseBins;
        }
        any = any || best != 0;
        if (moved.empty() || at > moved.back())
            moved.push_back(at);
    }
    if (!any)
        return false;
    beats.swap(moved);
    return true;
}

} // namespace

FoundBeats findBeats(std::span<const Onset> onsets, const Metre& metre)
{
    FoundBeats found;
    if (onsets.size() < 4)
        return found;
    if (onsets.back().seconds - onsets.front().seconds > kLongestNotesSeconds) {
        found.tooLong = true;
        return found;
    }
    // The level from the onsets as struck, the beats along it from the
    // onsets as held too (a curve at a time: a long piece's is large).
    std::vector<double> periods;
    double levelHop = 0;
    {
        const StrengthCurve struck = strengthCurveOf(onsets);
        periods = beatPeriodsOf(struck, metre);
        levelHop = struck.hop;
        // Where the musician does not say the tempo, the level is read
        // again along the beats found at it, and followed anew where
        // another is the beat.
        if (metre.beatSeconds == 0)
            if (const double counted = countedBeatAlong(beatsOf(struck, periods, {}, 1).seconds, onsets, metre);
                counted > 0)
                periods = beatPeriodsOf(struck, metre, counted / struck.hop);
    }
    // A beat said to be longer than those musicians usually count is
    // followed in frames as much longer, so that following it costs no
    // more than following the longest of those.
    const double coarser = metre.beatSeconds > kLongestBeat ? metre.beatSeconds / kLongestBeat : 1;
    const StrengthCurve curve = strengthCurveOf(onsets, kHeldWeight, levelHop * coarser);
    if (curve.hop != levelHop && !periods.empty()) {
        std::vector<double> resampled(curve.values.size());
        for (std::size_t t = 0; t < resampled.size(); ++t) {
            const auto at = static_cast<std::size_t>(static_cast<double>(t) * curve.hop / levelHop + 0.5);
            resampled[t] = periods[std::min(at, periods.size() - 1)] * levelHop / curve.hop;
        }
        periods.swap(resampled);
    }
    // Bars are counted along the path where the states stay few; a piece
    // of hours, or a bar of dozens of beats, takes its downbeat after.
    const bool inBars = metre.beatsPerBar >= 2 && metre.beatsPerBar <= kMostBeatsPerBar &&
                        curve.values.size() * metre.beatsPerBar <= kMostFrames;
    found = inBars ? beatsOf(curve, periods, accentsOf(curve, onsets), metre.beatsPerBar) : beatsOf(curve, periods, {}, 1);
    if (found.seconds.size() < 2) {
        found.seconds.clear();
        return found;
    }
    if (beatsOnTheBass(found.seconds, onsets) || !inBars)
        found.firstDownbeat = firstDownbeatOf(found.seconds, onsets, metre.beatsPerBar);
    return found;
}

} // namespace quillbeat
