// Beat maps on real piano performances: how many notes land where the
// score has them, and how close the output's beats come to the annotated
// ones.
//   quillbeat_performances [OPTIONS] [FOLDER]
//     FOLDER           a folder of performances, one folder each, in the
//                      layout of the (n)ASAP data set (performance.mid,
//                      performance_annotations.txt, alignment.match); by
//                      default the folder QUILLBEAT_PERFORMANCES names
//     --taps --exact --auto --tempo --ratio
//                      the modes to run (all of them when none is named)
//     --seed=N         the seed of the simulated taps (1)
//     --pickup-taps    tap the beats before the first downbeat too (and
//                      put the first tap on a downbeat all the same)
//     --keep=DIR       write each take and each output into DIR
//     --explain        under each run, where it went wrong: each beat
//                      added or lost between two taps (where, and the
//                      annotated beats around), and the output's beats
//                      that stand half a beat off the annotated ones
// For every performance (folders in name order) the program makes a take:
// performance.mid as format 1, its time signature at tick 0 replaced by
// the annotated one at the first downbeat, and a track "Taps" tapped along
// with the annotated beats from the first downbeat on: 10 ms either way,
// 15 ms late, 2 % of the taps missed and 1 % played twice (25 to 60 ms
// apart). It runs the tool on the take in memory and measures the output:
//   taps   --beats=Taps --beat=UNIT, UNIT the annotated counted beat
//   exact  the same with the annotated beats themselves as taps
//   auto   --beats=auto --beat=UNIT on the take without its tap track
//   tempo  the same with --tempo=N, N the annotated beats a minute (60 over
//          the median beat, rounded), as a musician says the tempo counted
//   ratio  the single ratio that makes the median beat one UNIT
// and prints, per performance and in total: the notes in place (within a
// 32nd note of the score after one offset for the whole performance) and
// within one tick of it, the beat F-measure against the annotated beats
// (70 ms), the annotated downbeats on a bar line of the output, the beats
// added or lost between the first and the last tap, how far the first
// note moved, and the wall time of the run. The beats before the first
// downbeat (a pickup) are not tapped, so that the first tap stands on a
// downbeat as the tool takes it and the bars line up; the tool then places
// the pickup's notes before it.

#include "app/Run.h"
#include "app/SongView.h"
#include "bench/TakeGenerator.h"
#include "model/Console.h"
#include "model/MidiEvent.h"
#include "model/MidiSong.h"
#include "platform/FileSystem.h"
#include "smf/ByteWriter.h"
#include "smf/SmfWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quillbeat;
namespace fs = std::filesystem;

// The simulated tapper.
constexpr bench::TapStyle kTapper{0.010, 0.015, 0.02, 0.01, 0.025, 0.060};
constexpr double kBeatHit = 0.070;        // a beat within this of an annotated beat is a hit
constexpr double kSameOnset = 0.005;      // an aligned note and a note of the file this close are one
constexpr double kThirtySecond = 0.125;   // in quarter notes


template <typename T> bool readNumber(std::string_view text, T& value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '+'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.remove_suffix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Splits at the commas outside brackets.
std::vector<std::string_view> fieldsOf(std::string_view text)
{
    std::vector<std::string_view> fields;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[' || text[i] == '(')
            ++depth;
        else if (text[i] == ']' || text[i] == ')')
            --depth;
        else if (text[i] == ',' && depth == 0) {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    fields.push_back(text.substr(start));
    return fields;
}

struct Metre {
    int numerator = 0;
    int denominator = 0;
    // Counted beats are dotted in 6/8, 9/8, 12/16 and the like.
    bool compound() const { return numerator % 3 == 0 && numerator > 3; }
    // The counted beat in units of the denominator, and in quarter notes.
    double unitsPerBeat() const { return compound() ? 3.0 : 1.0; }
    double beatQuarters() const { return unitsPerBeat() * 4.0 / denominator; }
    // As --beat= writes it.
    std::string beatOption() const
    {
        return compound() ? std::to_string(denominator / 2) + "." : std::to_string(denominator);
    }
    std::string text() const { return std::to_string(numerator) + "/" + std::to_string(denominator); }
};

std::optional<Metre> metreOf(std::string_view text)
{
    const std::size_t slash = text.find('/');
    Metre metre;
    if (slash == std::string_view::npos || !readNumber(text.substr(0, slash), metre.numerator) ||
        !readNumber(text.substr(slash + 1), metre.denominator) || metre.numerator <= 0 ||
        metre.denominator <= 0 || (metre.denominator & (metre.denominator - 1)) != 0)
        return std::nullopt;
    return metre;
}

// performance_annotations.txt: one beat a line, in time order.
struct Annotations {
    std::vector<double> seconds;
    std::vector<bool> downbeat;
    std::size_t pickup = 0; // beats before the first downbeat
    std::size_t irregular = 0; // bR beats
    std::size_t metres = 0;    // time signatures written
    Metre metre;               // at the first downbeat
};

std::optional<Annotations> readAnnotations(std::string_view text, std::string& error)
{
    Annotations a;
    bool metreSeen = false;
    for (const std::string_view line : splitLines(text)) {
        const std::size_t tab = line.find('\t');
        const std::size_t tab2 = tab == std::string_view::npos ? tab : line.find('\t', tab + 1);
        double seconds = 0;
        if (tab2 == std::string_view::npos || !readNumber(line.substr(0, tab), seconds)) {
            error = "an annotation line without a time";
            return std::nullopt;
        }
        const std::vector<std::string_view> label = fieldsOf(line.substr(tab2 + 1));
        const bool down = label[0] == "db";
        if (!down && label[0] != "b" && label[0] != "bR") {
            error = "an annotation of an unknown kind";
            return std::nullopt;
        }
        a.irregular += label[0] == "bR";
        a.metres += label.size() >= 2 && !label[1].empty();
        if (down && !metreSeen) {
            a.pickup = a.seconds.size();
            if (label.size() < 2 || !metreOf(label[1])) {
                error = "no time signature at the first downbeat";
                return std::nullopt;
            }
            a.metre = *metreOf(label[1]);
            metreSeen = true;
        }
        a.seconds.push_back(seconds);
        a.downbeat.push_back(down);
    }
    if (!metreSeen || a.seconds.size() < a.pickup + 2) {
        error = "fewer than two annotated beats from the first downbeat";
        return std::nullopt;
    }
    return a;
}

// alignment.match: the aligned notes and the score's time signatures.
struct AlignedNote {
    int pitch;
    double playedSeconds;
    double scoreUnits; // OnsetInBeats: units of the time signature's denominator
};

struct MetreFrom {
    double units; // the score onset where it starts
    Metre metre;
};

struct Alignment {
    std::vector<AlignedNote> notes;
    std::vector<MetreFrom> metres;

    // A score onset in counted beats, the beats of each time signature
    // counted at its own unit, from the first time signature's start.
    double beatsAt(double units) const
    {
        double beats = 0;
        for (std::size_t i = 0; i < metres.size(); ++i) {
            const double from = metres[i].units;
            const double perBeat = metres[i].metre.unitsPerBeat();
            if (i + 1 == metres.size() || units <= metres[i + 1].units)
                return beats + (units - from) / perBeat;
            beats += (metres[i + 1].units - from) / perBeat;
        }
        return beats;
    }
};

int pitchOf(std::string_view name, std::string_view octave)
{
    static constexpr std::array<int, 7> kSteps{9, 11, 0, 2, 4, 5, 7}; // A to G
    if (name.size() < 2)
        return -1;
    const std::vector<std::string_view> parts = fieldsOf(name.substr(1, name.size() - 2)); // [STEP,ALTER]
    int oct = 0;
    if (parts.size() != 2 || parts[0].size() != 1 || parts[0][0] < 'A' || parts[0][0] > 'G' ||
        !readNumber(octave, oct))
        return -1;
    int pitch = 12 * (oct + 1) + kSteps[static_cast<std::size_t>(parts[0][0] - 'A')];
    for (const char c : parts[1])
        pitch += c == '#' ? 1 : c == 'x' ? 2 : c == 'b' ? -1 : 0; // x: a double sharp
    return pitch;
}

std::optional<Alignment> readAlignment(std::string_view text, std::string& error)
{
    Alignment a;
    double clockUnits = 480, clockRate = 500000;
    std::optional<Metre> initial;
    for (std::string_view line : splitLines(text)) {
        if (line.ends_with("."))
            line.remove_suffix(1);
        const auto inside = [&](std::string_view head) {
            return line.substr(head.size(), line.size() - head.size() - 1); // without the closing parenthesis
        };
        if (line.starts_with("info(midiClockUnits,")) {
            readNumber(inside("info(midiClockUnits,"), clockUnits);
        } else if (line.starts_with("info(midiClockRate,")) {
            readNumber(inside("info(midiClockRate,"), clockRate);
        } else if (line.starts_with("info(timeSignature,[")) {
            const std::string_view value = inside("info(timeSignature,[");
            initial = metreOf(value.substr(0, value.size() - 1));
        } else if (line.starts_with("meta(timeSignature,") || line.starts_with("scoreprop(timeSignature,")) {
            // meta(timeSignature,VALUE,BAR,ONSET) and
            // scoreprop(timeSignature,VALUE,BAR:BEAT,OFFSET,ONSET)
            const bool meta = line.starts_with("meta");
            const std::vector<std::string_view> f =
                fieldsOf(inside(meta ? "meta(timeSignature," : "scoreprop(timeSignature,"));
            MetreFrom from{};
            const std::optional<Metre> metre = f.empty() ? std::nullopt : metreOf(f[0]);
            if (!metre || f.size() != (meta ? 3u : 4u) || !readNumber(f.back(), from.units)) {
                error = "a time signature that cannot be read";
                return std::nullopt;
            }
            from.metre = *metre;
            a.metres.push_back(from);
        } else if (line.starts_with("snote(")) {
            const std::size_t join = line.find(")-note(");
            if (join == std::string_view::npos)
                continue; // a deletion
            const std::vector<std::string_view> score = fieldsOf(line.substr(6, join - 6));
            const std::vector<std::string_view> played = fieldsOf(line.substr(join + 7, line.size() - join - 8));
            AlignedNote note{};
            double onset = 0;
            const bool named = played.size() > 1 && played[1].starts_with("[");
            const bool ok = score.size() >= 7 && readNumber(score[6], note.scoreUnits) &&
                            (named ? played.size() >= 4 && readNumber(played[3], onset)
                                   : played.size() >= 3 && readNumber(played[2], onset));
            note.pitch = -1;
            if (ok && named)
                note.pitch = pitchOf(played[1], played[2]);
            else if (ok && !readNumber(played[1], note.pitch))
                note.pitch = -1;
            if (!ok || note.pitch < 0 || note.pitch > 127) {
                error = "an aligned note that cannot be read";
                return std::nullopt;
            }
            note.playedSeconds = onset * clockRate / (clockUnits * 1e6);
            a.notes.push_back(note);
        }
    }
    if (a.metres.empty() && initial)
        a.metres.push_back({-1e9, *initial});
    if (a.metres.empty() || a.notes.empty()) {
        error = "no time signature or no aligned note in the match file";
        return std::nullopt;
    }
    std::stable_sort(a.metres.begin(), a.metres.end(),
                     [](const MetreFrom& x, const MetreFrom& y) { return x.units < y.units; });
    return a;
}

// Seconds from the start of the song to tick, through its tempo map.
double secondsAt(const SongView& view, double tick)
{
    auto change = std::upper_bound(view.tempos.begin(), view.tempos.end(), tick,
                                   [](double t, const TempoChange& c) { return t < c.tick; });
    --change; // the first change is at tick 0
    return change->seconds + (tick - change->tick) * change->microsecondsPerQuarter / view.division / 1e6;
}

std::optional<SongView> viewOfBytes(std::span<const std::uint8_t> bytes)
{
    MidiSong song;
    bench::QuietConsole quiet;
    if (song.loadSmf(bytes) != 0)
        return std::nullopt;
    return viewOf(song);
}

// The song as a file; the song is left in absolute ticks (the writer
// turns it to deltas).
std::vector<std::uint8_t> bytesOf(MidiSong& song)
{
    ByteWriter out;
    bench::QuietConsole quiet;
    const bool written = writeSmf(song, out) == 0;
    song.setTimingMode(TimingMode::Absolute);
    if (!written)
        return {};
    return {out.bytes().begin(), out.bytes().end()};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Where a time of the performance stands among the annotated beats: beat
// j at its annotated time, and in between in proportion; before the first
// and after the last at the length of the nearest gap.
double annotatedBeatAt(const std::vector<double>& beats, double seconds)
{
    const auto after = std::upper_bound(beats.begin(), beats.end(), seconds);
    const std::size_t j = static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>((after - beats.begin()) - 1, 0, static_cast<std::ptrdiff_t>(beats.size()) - 2));
    return static_cast<double>(j) + (seconds - beats[j]) / (beats[j + 1] - beats[j]);
}

// Each aligned note's score onset in annotated beats. The score's counted
// beats and the annotations part by whole beats wherever the score is
// unfolded otherwise than played (repeats, first and second endings, a
// pickup bar completed at a repeat) and at irregular bars; so each note
// takes the whole number of beats that the notes around it (their places
// among the annotated beats by their played times, within a beat either
// way) put between their score onsets and the annotations beyond what all
// the notes put there: the difference of the two medians, rounded (the
// score's zero may lie anywhere in a beat). That number comes from the
// annotations and the score alone, so a run that adds or loses a beat is
// still off by it. `rejoined` counts the notes that move.
std::vector<double> scoreBeats(const Annotations& annotations, const Alignment& alignment, std::size_t& rejoined)
{
    const std::size_t n = alignment.notes.size();
    std::vector<double> score(n), place(n);
    std::vector<std::size_t> byPlace(n);
    for (std::size_t i = 0; i < n; ++i) {
        score[i] = alignment.beatsAt(alignment.notes[i].scoreUnits);
        place[i] = annotatedBeatAt(annotations.seconds, alignment.notes[i].playedSeconds);
        byPlace[i] = i;
    }
    std::sort(byPlace.begin(), byPlace.end(), [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });
    std::vector<double> shift(n), around(n);
    for (std::size_t i = 0; i < n; ++i)
        around[i] = place[i] - score[i];
    const double overall = median(around);
    rejoined = 0;
    for (std::size_t k = 0, from = 0, to = 0; k < n; ++k) {
        const double at = place[byPlace[k]];
        while (place[byPlace[from]] < at - 1)
            ++from;
        while (to < n && place[byPlace[to]] <= at + 1)
            ++to;
        around.clear();
        for (std::size_t m = from; m < to; ++m)
            around.push_back(place[byPlace[m]] - score[byPlace[m]]);
        shift[byPlace[k]] = std::round(median(around) - overall);
        rejoined += shift[byPlace[k]] != 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        score[i] += shift[i];
    return score;
}

enum class Mode { Taps, Exact, Auto, Tempo, Ratio };
constexpr std::array<const char*, 5> kModeNames{"taps", "exact", "auto", "tempo", "ratio"};

// What one run of the tool made of one performance.
struct Outcome {
    bool ran = false;   // false: the tool refused the run (status below)
    int status = 0;
    double runSeconds = 0;
    std::size_t notes = 0;   // aligned notes found in the file and the output
    std::size_t inPlace = 0; // within a 32nd of the score after the best offset
    std::size_t inTick = 0;  // within a tick of it
    std::size_t hits = 0, outputBeats = 0, annotatedBeats = 0;
    std::size_t downbeats = 0, barHits = 0; // annotated downbeats, and those on a bar line of the output
    bool tapped = false;
    long long beatsAdded = 0, beatsLost = 0; // between taps, against the annotated beats
    double startMs = 0;       // where the first note sounds, output less input
    // For --explain: each stretch between two taps that the output holds
    // more or fewer beats in than the annotations, and the output's beats
    // that are no hit but stand within kBeatHit of the middle of an
    // annotated beat, with where the first and the last of them stand.
    std::vector<std::string> wrongStretches;
    std::size_t halfOff = 0;
    double firstHalfOff = 0, lastHalfOff = 0;
};

// A performance made ready for the runs.
struct Prepared {
    std::string name;
    Annotations annotations;
    Alignment alignment;
    std::vector<std::uint8_t> plain;  // the take without taps
    std::vector<std::uint8_t> tapped; // with the simulated taps
    std::vector<std::uint8_t> exact;  // with the annotated beats as taps
    std::uint32_t tapTrack = 0;
    std::vector<std::uint32_t> tapBeats, exactBeats; // the annotated beat of each tap
    SongView input;                                  // of the take without taps
    std::vector<std::size_t> inputNoteOf;            // each aligned note's note in input.notes, or npos
    std::vector<double> scoreBeat;                   // each aligned note's score onset, in annotated beats
    std::size_t rejoined = 0; // aligned notes whose score count and annotations part (see scoreBeats)
    std::uint32_t tempo = 0;
    std::size_t unpaired = 0; // aligned notes with no note of the file at their onset
    std::size_t missed = 0, doubled = 0; // simulated taps left out and played twice
    // From each tapped annotated beat and each simulated tap to the nearest
    // onset of the file: the median distance, and the median of tap less onset.
    double beatToOnset = 0, tapToOnset = 0, tapLessOnset = 0;
};

constexpr std::size_t kNone = ~std::size_t{0};

std::optional<Prepared> prepare(const fs::path& folder, std::uint64_t seed, bool pickupTaps, std::string& error)
{
    Prepared p;
    p.name = folder.filename().string();
    FileBytes midi, annotations, match;
    if (!readWholeFile((folder / "performance.mid").string().c_str(), midi) ||
        !readWholeFile((folder / "performance_annotations.txt").string().c_str(), annotations) ||
        !readWholeFile((folder / "alignment.match").string().c_str(), match)) {
        error = "a file of the performance cannot be read";
        return std::nullopt;
    }
    const auto annotated = readAnnotations({reinterpret_cast<const char*>(annotations.data()), annotations.size()}, error);
    const auto aligned = readAlignment({reinterpret_cast<const char*>(match.data()), match.size()}, error);
    if (!annotated || !aligned)
        return std::nullopt;
    p.annotations = *annotated;
    p.alignment = *aligned;

    MidiSong song;
    {
        bench::QuietConsole quiet;
        if (song.loadSmf(std::span<const std::uint8_t>(midi.data(), midi.size())) != 0 || song.tracks.empty()) {
            error = "performance.mid cannot be read whole";
            return std::nullopt;
        }
    }
    if ((song.division & kTimeCodeDivisionFlag) != 0 || song.format == 2) {
        error = "performance.mid counts time-code frames or holds independent sequences";
        return std::nullopt;
    }
    song.setTimingMode(TimingMode::Absolute);
    const SongView original = viewOf(song);
    if (original.tempos.size() != 1) {
        error = "performance.mid has more than one tempo";
        return std::nullopt;
    }
    p.tempo = original.tempos[0].microsecondsPerQuarter;
    const double ticksPerSecond = song.division * 1e6 / p.tempo;

    // Format 1, the annotated time signature at tick 0 in the first track
    // in place of whatever the file holds.
    const Metre& metre = p.annotations.metre;
    int power = 0;
    while ((1 << power) < metre.denominator)
        ++power;
    const std::array<std::uint8_t, 4> signature{static_cast<std::uint8_t>(metre.numerator),
                                                static_cast<std::uint8_t>(power), 24, 8};
    MidiSong take;
    take.format = 1;
    take.division = song.division;
    take.timingMode = TimingMode::Absolute;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const MidiTrack& from = song.tracks[t];
        MidiTrack& to = take.tracks.emplace_back();
        to.reserve(from.size() + 1);
        if (t == 0)
            to.append(0, kMetaStatus, kMetaTimeSignature, 0, signature);
        for (MidiTrack::Position i = from.first(); i != MidiTrack::npos; i = from.next(i)) {
            const MidiTrack::Event e = from[i];
            if (!isMeta(e.status, e.data1, kMetaTimeSignature))
                to.append(e.tick, e.status, e.data1, e.data2, from.payload(i));
        }
    }
    p.plain = bytesOf(take);
    p.input = viewOf(take);
    if (p.input.notes.empty()) {
        error = "performance.mid holds no note";
        return std::nullopt;
    }

    // The taps, from the first downbeat on unless the pickup is tapped too.
    const std::size_t first = pickupTaps ? 0 : p.annotations.pickup;
    const std::span<const double> beats(p.annotations.seconds.data() + first, p.annotations.seconds.size() - first);
    p.tapTrack = static_cast<std::uint32_t>(take.tracks.size());
    std::vector<double> allOnsets;
    for (const NoteSpan& n : p.input.notes)
        allOnsets.push_back(secondsAt(p.input, n.startTick));
    std::sort(allOnsets.begin(), allOnsets.end());
    const auto lessNearestOnset = [&](double seconds) {
        const auto after = std::lower_bound(allOnsets.begin(), allOnsets.end(), seconds);
        double nearest = after == allOnsets.end() ? allOnsets.back() : *after;
        if (after != allOnsets.begin() && seconds - after[-1] < std::abs(nearest - seconds))
            nearest = after[-1];
        return seconds - nearest;
    };
    std::vector<double> distance, signedDistance;
    for (const double b : beats)
        distance.push_back(std::abs(lessNearestOnset(b)));
    p.beatToOnset = median(distance);

    bench::Taps simulated;
    const auto withTaps = [&](const bench::TapStyle& style, std::vector<std::uint32_t>& tapBeats) {
        simulated = bench::tapAlong(beats, beats.size(), ticksPerSecond, style, seed);
        take.tracks.push_back(bench::tapTrack(simulated, beats, ticksPerSecond));
        std::vector<std::uint8_t> bytes = bytesOf(take);
        take.tracks.pop_back();
        tapBeats.clear();
        for (const std::uint32_t b : simulated.beats)
            tapBeats.push_back(static_cast<std::uint32_t>(b + first));
        return bytes;
    };
    p.tapped = withTaps(kTapper, p.tapBeats);
    distance.clear();
    for (std::size_t i = 0; i < simulated.seconds.size(); ++i) {
        const bool second = i > 0 && simulated.beats[i] == simulated.beats[i - 1];
        p.doubled += second;
        if (!second) {
            signedDistance.push_back(lessNearestOnset(simulated.seconds[i]));
            distance.push_back(std::abs(signedDistance.back()));
        }
    }
    p.missed = beats.size() - signedDistance.size();
    p.tapToOnset = median(distance);
    p.tapLessOnset = median(signedDistance);
    p.exact = withTaps({}, p.exactBeats);
    if (p.plain.empty() || p.tapped.empty() || p.exact.empty()) {
        error = "the take cannot be written";
        return std::nullopt;
    }

    // Each aligned note's note in the file: the nearest onset of its pitch.
    std::map<int, std::vector<std::pair<double, std::size_t>>> byPitch;
    for (std::size_t i = 0; i < p.input.notes.size(); ++i)
        byPitch[p.input.notes[i].key].emplace_back(secondsAt(p.input, p.input.notes[i].startTick), i);
    for (auto& [pitch, onsets] : byPitch)
        std::sort(onsets.begin(), onsets.end());
    for (const AlignedNote& note : p.alignment.notes) {
        std::size_t found = kNone;
        double nearest = kSameOnset;
        if (const auto it = byPitch.find(note.pitch); it != byPitch.end()) {
            const auto& onsets = it->second;
            auto at = std::lower_bound(onsets.begin(), onsets.end(), std::make_pair(note.playedSeconds, std::size_t{0}));
            for (auto c = at == onsets.begin() ? at : at - 1; c != onsets.end() && c <= at; ++c) {
                if (std::abs(c->first - note.playedSeconds) <= nearest) {
                    nearest = std::abs(c->first - note.playedSeconds);
                    found = c->second;
                }
            }
        }
        p.unpaired += found == kNone;
        p.inputNoteOf.push_back(found);
    }
    p.scoreBeat = scoreBeats(p.annotations, p.alignment, p.rejoined);
    return p;
}

// Notes by track, channel and key, each list in the order of the notes.
std::map<std::uint32_t, std::vector<std::size_t>> notesByKey(const SongView& view)
{
    std::map<std::uint32_t, std::vector<std::size_t>> keys;
    for (std::size_t i = 0; i < view.notes.size(); ++i) {
        const NoteSpan& n = view.notes[i];
        keys[(n.track << 11) | (std::uint32_t{n.channel} << 7) | n.key].push_back(i);
    }
    return keys;
}

// The most values of sorted that fit in a window of the given width, and
// the median of those.
std::pair<std::size_t, double> densest(const std::vector<double>& sorted, double width)
{
    std::size_t best = 0, bestFrom = 0;
    for (std::size_t from = 0, to = 0; from < sorted.size(); ++from) {
        to = std::max(to, from);
        while (to < sorted.size() && sorted[to] - sorted[from] <= width)
            ++to;
        if (to - from > best) {
            best = to - from;
            bestFrom = from;
        }
    }
    if (best == 0)
        return {0, 0};
    const std::size_t mid = bestFrom + best / 2;
    return {best, best % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2};
}

// What the annotated beats themselves place: each aligned note that has
// its note in the file put linearly inside its annotated beat by its
// played time, against its score beat as the runs are measured (in place
// within a 32nd after the one best offset). A beat map can do no better
// with taps on the annotated beats and every note mapped inside its beat.
std::pair<std::size_t, std::size_t> linearlyInPlace(const Prepared& p)
{
    std::vector<double> off;
    for (std::size_t i = 0; i < p.alignment.notes.size(); ++i)
        if (p.inputNoteOf[i] != kNone)
            off.push_back(annotatedBeatAt(p.annotations.seconds, p.alignment.notes[i].playedSeconds) - p.scoreBeat[i]);
    std::sort(off.begin(), off.end());
    return {off.size(), densest(off, 2 * kThirtySecond / p.annotations.metre.beatQuarters()).first};
}

// Hits between two sorted lists of times, each time matched at most once:
// every annotated beat in turn takes the nearest found beat within reach
// that no annotated beat before it took.
std::size_t matchedBeats(const std::vector<double>& found, const std::vector<double>& annotated, double within)
{
    std::size_t hits = 0, j = 0;
    for (const double a : annotated) {
        while (j < found.size() && found[j] < a - within)
            ++j;
        if (j + 1 < found.size() && std::abs(found[j + 1] - a) < std::abs(found[j] - a))
            ++j;
        if (j < found.size() && std::abs(found[j] - a) <= within) {
            ++hits;
            ++j;
        }
    }
    return hits;
}

Outcome evaluate(const Prepared& p, Mode mode, const BytesRun& run, double runSeconds)
{
    Outcome o;
    o.runSeconds = runSeconds;
    o.status = run.status;
    const bool tapped = mode == Mode::Taps || mode == Mode::Exact;
    const std::optional<SongView> out = run.status == 0 && run.written ? viewOfBytes(run.output) : std::nullopt;
    if (!out)
        return o;
    o.ran = true;
    const Metre& metre = p.annotations.metre;
    const double beatTicks = out->division * metre.beatQuarters();

    // Input notes to output notes: the same place among the notes of the
    // same track, channel and key.
    const auto inKeys = notesByKey(p.input);
    const auto outKeys = notesByKey(*out);
    std::vector<std::size_t> outputOf(p.input.notes.size(), kNone);
    for (const auto& [key, list] : inKeys) {
        const auto found = outKeys.find(key);
        if (found == outKeys.end())
            continue;
        for (std::size_t i = 0; i < std::min(list.size(), found->second.size()); ++i)
            outputOf[list[i]] = found->second[i];
    }

    // (a) and (b): each aligned note's output beat less its score beat.
    std::vector<double> off;
    for (std::size_t i = 0; i < p.alignment.notes.size(); ++i) {
        const std::size_t in = p.inputNoteOf[i];
        if (in == kNone || outputOf[in] == kNone)
            continue;
        const double outputBeat = out->notes[outputOf[in]].startTick / beatTicks;
        off.push_back(outputBeat - p.scoreBeat[i]);
    }
    std::sort(off.begin(), off.end());
    o.notes = off.size();
    const double tolerance = kThirtySecond / metre.beatQuarters();
    const auto [inPlace, offset] = densest(off, 2 * tolerance);
    o.inPlace = inPlace;
    const double tickOffset = std::round(offset * beatTicks) / beatTicks; // offsets are whole ticks
    for (const double d : off)
        o.inTick += std::abs(d - tickOffset) <= 1 / beatTicks + 1e-9;

    // (e): the first note, output less input.
    const auto firstNote = [](const SongView& view, std::uint32_t leftOut) {
        double first = 1e300;
        for (const NoteSpan& n : view.notes)
            if (n.track != leftOut)
                first = std::min(first, secondsAt(view, n.startTick));
        return first;
    };
    const double shift = firstNote(*out, p.tapTrack) - firstNote(p.input, p.tapTrack);
    o.startMs = shift * 1000;

    // (c): the output's beats from its first note to its last, in the
    // input's time (less the start's shift), against the annotated beats,
    // both within the span of the annotated beats.
    std::uint32_t firstTick = 0xFFFFFFFFu, lastTick = 0;
    for (const NoteSpan& n : out->notes) {
        if (n.track == p.tapTrack)
            continue;
        firstTick = std::min(firstTick, n.startTick);
        lastTick = std::max(lastTick, n.startTick);
    }
    const std::vector<double>& annotated = p.annotations.seconds;
    const double from = annotated.front() - kBeatHit, to = annotated.back() + kBeatHit;
    std::vector<double> found;
    for (double k = std::ceil(firstTick / beatTicks); k * beatTicks <= lastTick; ++k) {
        const double seconds = secondsAt(*out, k * beatTicks) - shift;
        if (seconds >= from && seconds <= to)
            found.push_back(seconds);
    }
    o.outputBeats = found.size();
    o.annotatedBeats = annotated.size();
    o.hits = matchedBeats(found, annotated, kBeatHit);
    for (const double f : found) {
        const auto after = std::lower_bound(annotated.begin(), annotated.end(), f);
        if (after == annotated.begin() || after == annotated.end())
            continue;
        const double before = *(after - 1);
        if (f - before > kBeatHit && *after - f > kBeatHit && std::abs(f - (before + *after) / 2) <= kBeatHit) {
            if (o.halfOff++ == 0)
                o.firstHalfOff = f;
            o.lastHalfOff = f;
        }
    }

    // The bars: annotated downbeats with a bar line of the output near them.
    std::vector<double> bars;
    for (const BarLine& bar : out->bars)
        bars.push_back(secondsAt(*out, bar.tick) - shift);
    for (std::size_t i = 0; i < annotated.size(); ++i) {
        if (!p.annotations.downbeat[i])
            continue;
        ++o.downbeats;
        const auto near = std::lower_bound(bars.begin(), bars.end(), annotated[i] - kBeatHit);
        o.barHits += near != bars.end() && *near <= annotated[i] + kBeatHit;
    }

    // The beats between one tapped beat and the next, in the output less
    // in the annotations: more is a beat added, fewer a beat lost. The
    // second note-on of a double tap is passed over (a beat added where the
    // tool kept it), and the output's taps are the take's in order.
    if (tapped) {
        const std::vector<std::uint32_t>& beats = mode == Mode::Taps ? p.tapBeats : p.exactBeats;
        std::vector<std::uint32_t> taps;
        for (const NoteSpan& n : out->notes)
            if (n.track == p.tapTrack)
                taps.push_back(n.startTick);
        if (taps.size() == beats.size()) {
            o.tapped = true;
            std::size_t before = 0;
            for (std::size_t i = 1; i < taps.size(); ++i) {
                if (beats[i] == beats[before])
                    continue;
                const long long made = std::llround((double(taps[i]) - double(taps[before])) / beatTicks);
                const long long wrong = made - static_cast<long long>(beats[i] - beats[before]);
                (wrong > 0 ? o.beatsAdded : o.beatsLost) += wrong > 0 ? wrong : -wrong;
                if (wrong != 0) {
                    const std::vector<double>& a = p.annotations.seconds;
                    std::string line = std::to_string(wrong > 0 ? wrong : -wrong) + (wrong > 0 ? " added" : " lost") +
                                       " between the taps on annotated beats " + std::to_string(beats[before]) +
                                       " and " + std::to_string(beats[i]);
                    char text[64];
                    std::snprintf(text, sizeof text, " (%.2f s); annotated beats around:", a[beats[before]]);
                    line += text;
                    const std::size_t shown = beats[before] >= 4 ? beats[before] - 4 : 0;
                    for (std::size_t k = shown; k + 1 < a.size() && k < beats[i] + 4; ++k) {
                        std::snprintf(text, sizeof text, " %s%.3f%s", k == beats[before] ? "[" : "", a[k + 1] - a[k],
                                      k + 1 == beats[i] ? "]" : "");
                        line += text;
                    }
                    o.wrongStretches.push_back(std::move(line));
                }
                before = i;
            }
        }
    }
    return o;
}

// The annotated beats a minute, as a whole number: 60 over the median beat.
std::string countedTempo(const Prepared& p)
{
    std::vector<double> gaps;
    const auto& s = p.annotations.seconds;
    for (std::size_t i = 1; i < s.size(); ++i)
        gaps.push_back(s[i] - s[i - 1]);
    return std::to_string(static_cast<long>(60 / median(gaps) + 0.5));
}

std::string ratioText(const Prepared& p)
{
    std::vector<double> gaps;
    const auto& s = p.annotations.seconds;
    for (std::size_t i = 1; i < s.size(); ++i)
        gaps.push_back(s[i] - s[i - 1]);
    const double ratio = p.annotations.metre.beatQuarters() * p.tempo / (median(gaps) * 1e6);
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", ratio);
    return text;
}

double percent(std::size_t part, std::size_t whole) { return whole == 0 ? 0 : 100.0 * double(part) / double(whole); }

double fMeasure(std::size_t hits, std::size_t found, std::size_t annotated)
{
    const double precision = found == 0 ? 0 : double(hits) / double(found);
    const double recall = annotated == 0 ? 0 : double(hits) / double(annotated);
    return precision + recall == 0 ? 0 : 2 * precision * recall / (precision + recall);
}

// The runs of one mode, summed.
struct Total {
    std::size_t runs = 0, refused = 0, notes = 0, inPlace = 0, inTick = 0, hits = 0, found = 0, annotated = 0;
    std::size_t downbeats = 0, barHits = 0, tapped = 0, none = 0;
    double placeShare = 0, tickShare = 0, fShare = 0, seconds = 0, worstStart = 0;
    long long added = 0, lost = 0;

    void add(const Outcome& o)
    {
        seconds += o.runSeconds;
        if (!o.ran) {
            ++refused;
            return;
        }
        ++runs;
        notes += o.notes;
        inPlace += o.inPlace;
        inTick += o.inTick;
        placeShare += percent(o.inPlace, o.notes);
        tickShare += percent(o.inTick, o.notes);
        hits += o.hits;
        found += o.outputBeats;
        annotated += o.annotatedBeats;
        fShare += fMeasure(o.hits, o.outputBeats, o.annotatedBeats);
        downbeats += o.downbeats;
        barHits += o.barHits;
        worstStart = std::max(worstStart, std::abs(o.startMs));
        if (o.tapped) {
            ++tapped;
            added += o.beatsAdded;
            lost += o.beatsLost;
            none += o.beatsAdded == 0 && o.beatsLost == 0;
        }
    }
};

void writeTo(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    ReplacingFile file;
    if (!(file.open(path.string().c_str()) && file.write(bytes.data(), bytes.size()) && file.commit()))
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
}

constexpr std::string_view kUsage =
    "usage: quillbeat_performances [--taps] [--exact] [--auto] [--tempo] [--ratio] [--seed=N] [--pickup-taps] "
    "[--keep=DIR] [--explain] "
    "[FOLDER]\n  FOLDER defaults to the folder QUILLBEAT_PERFORMANCES names";

} // namespace

int main(int argc, char** argv)
{
    std::array<bool, kModeNames.size()> modes{};
    std::uint64_t seed = 1;
    bool pickupTaps = false;
    bool explain = false;
    std::optional<fs::path> keep;
    std::optional<fs::path> root;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        bool named = false;
        for (std::size_t m = 0; m < kModeNames.size(); ++m)
            if (a == std::string("--") + kModeNames[m])
                named = modes[m] = true;
        if (named)
            continue;
        if (a.starts_with("--seed=") && readNumber(a.substr(7), seed))
            continue;
        if (a == "--pickup-taps")
            pickupTaps = true;
        else if (a == "--explain")
            explain = true;
        else if (a.starts_with("--keep=") && a.size() > 7)
            keep = fs::path(std::string(a.substr(7)));
        else if (!a.starts_with("-") && !root)
            root = fs::path(std::string(a));
        else {
            std::fprintf(stderr, "%s\n", kUsage.data());
            return 2;
        }
    }
    if (std::none_of(modes.begin(), modes.end(), [](bool m) { return m; }))
        modes.fill(true);
    if (!root) {
        const char* named = std::getenv("QUILLBEAT_PERFORMANCES");
        if (named == nullptr || *named == 0) {
            std::fprintf(stderr, "%s\n", kUsage.data());
            return 2;
        }
        root = fs::path(named);
    }
    std::vector<fs::path> folders;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(*root, failed))
        if (entry.is_directory() && fs::exists(entry.path() / "performance.mid"))
            folders.push_back(entry.path());
    if (failed || folders.empty()) {
        std::fprintf(stderr, "no performances in %s\n", root->string().c_str());
        return 2;
    }
    std::sort(folders.begin(), folders.end());
    if (keep)
        fs::create_directories(*keep, failed);

    std::printf("The performances: the first time signature and its counted beat; the beats before the first\n"
                "downbeat (%s); the annotated beats, their median length, the shortest and the\n"
                "longest against it; the aligned notes, those without a note of the file at their onset, and\n"
                "those whose score count is rejoined to the annotations; the simulated taps missed and\n"
                "doubled; from the tapped beats and from the taps to the nearest onset, the median distance,\n"
                "and the median of tap less onset; the notes the annotated beats themselves put in place, each\n"
                "note linear inside its beat (see \"linear\" below).\n\n",
                pickupTaps ? "tapped" : "not tapped");
    std::printf("%-30s %6s %5s %6s %5s %7s %6s %6s %6s %8s %8s %6s %7s %8s %7s %7s %7s\n", "performance", "metre", "beat",
                "pickup", "beats", "median", "short", "long", "notes", "unpaired", "rejoined", "missed", "doubled",
                "beat ms", "tap ms", "late ms", "linear%");
    std::vector<Prepared> prepared;
    // The annotated beats' own placing, over all performances and over
    // those with one time signature and no bR beats: notes, in place, the
    // sum of the performances' shares, performances.
    struct Linear {
        std::size_t notes = 0, inPlace = 0, runs = 0;
        double share = 0;
    };
    std::array<Linear, 2> linear{};
    for (std::size_t f = 0; f < folders.size(); ++f) {
        std::string error;
        std::optional<Prepared> p = prepare(folders[f], seed * 1000 + f, pickupTaps, error);
        if (!p) {
            std::printf("%-30.30s left out: %s\n", folders[f].filename().string().c_str(), error.c_str());
            continue;
        }
        std::vector<double> gaps;
        for (std::size_t i = 1; i < p->annotations.seconds.size(); ++i)
            gaps.push_back(p->annotations.seconds[i] - p->annotations.seconds[i - 1]);
        const double m = median(gaps);
        const auto [linearNotes, linearInPlace] = linearlyInPlace(*p);
        for (std::size_t set = 0; set < 2; ++set)
            if (set == 0 || (p->annotations.metres == 1 && p->annotations.irregular == 0)) {
                linear[set].notes += linearNotes;
                linear[set].inPlace += linearInPlace;
                linear[set].share += percent(linearInPlace, linearNotes);
                ++linear[set].runs;
            }
        std::printf("%-30.30s %6s %5s %6zu %5zu %6.3fs %5.2fx %5.2fx %6zu %8zu %8zu %6zu %7zu %8.1f %7.1f %7.1f %7.2f\n",
                    p->name.c_str(),
                    p->annotations.metre.text().c_str(), p->annotations.metre.beatOption().c_str(),
                    p->annotations.pickup, p->annotations.seconds.size(), m,
                    *std::min_element(gaps.begin(), gaps.end()) / m, *std::max_element(gaps.begin(), gaps.end()) / m,
                    p->alignment.notes.size(), p->unpaired, p->rejoined, p->missed, p->doubled,
                    p->beatToOnset * 1000, p->tapToOnset * 1000, p->tapLessOnset * 1000,
                    percent(linearInPlace, linearNotes));
        prepared.push_back(std::move(*p));
    }

    std::printf("\nPer run: aligned notes; in place (within a 32nd of the score after one offset) and within\n"
                "a tick of it; the output's beats against the annotated ones (70 ms): precision, recall, F;\n"
                "annotated downbeats on a bar line of the output; beats added and lost between the taps;\n"
                "how far the first note moved; the run's wall time.\n\n");
    std::printf("%-30s %-5s %6s %7s %7s %6s %6s %6s %6s %6s %8s %7s\n", "performance", "mode", "notes", "place%",
                "tick%", "P", "R", "F", "bars%", "beats", "start ms", "run s");
    // All performances, and those with one time signature and no bR beats.
    std::array<std::array<Total, kModeNames.size()>, 2> totals{};
    for (const Prepared& p : prepared) {
        const bool plain = p.annotations.metres == 1 && p.annotations.irregular == 0;
        for (std::size_t m = 0; m < modes.size(); ++m) {
            if (!modes[m])
                continue;
            const Mode mode = static_cast<Mode>(m);
            const std::string beat = "--beat=" + p.annotations.metre.beatOption();
            std::vector<std::string> arguments;
            std::span<const std::uint8_t> input = p.plain;
            switch (mode) {
            case Mode::Taps:
                input = p.tapped;
                arguments = {"--beats=Taps", beat};
                break;
            case Mode::Exact:
                input = p.exact;
                arguments = {"--beats=Taps", beat};
                break;
            case Mode::Auto:
                arguments = {"--beats=auto", beat};
                break;
            case Mode::Tempo:
                arguments = {"--beats=auto", beat, "--tempo=" + countedTempo(p)};
                break;
            case Mode::Ratio:
                arguments = {ratioText(p)};
                break;
            }
            const auto start = std::chrono::steady_clock::now();
            const BytesRun run = runOnBytes(input, arguments);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const Outcome o = evaluate(p, mode, run, seconds);
            if (keep) {
                writeTo(*keep / (p.name + "." + kModeNames[m] + ".mid"), input);
                if (run.written)
                    writeTo(*keep / (p.name + "." + kModeNames[m] + "_.mid"), run.output);
            }
            totals[0][m].add(o);
            if (plain)
                totals[1][m].add(o);
            if (!o.ran) {
                std::printf("%-30.30s %-5s not available: the run was refused (status %d)\n", p.name.c_str(),
                            kModeNames[m], o.status);
                continue;
            }
            char added[16] = "-";
            if (o.tapped)
                std::snprintf(added, sizeof added, "+%lld-%lld", o.beatsAdded, o.beatsLost);
            std::printf("%-30.30s %-5s %6zu %7.2f %7.2f %6.3f %6.3f %6.3f %6.1f %6s %8.1f %7.3f\n", p.name.c_str(),
                        kModeNames[m], o.notes, percent(o.inPlace, o.notes), percent(o.inTick, o.notes),
                        o.outputBeats == 0 ? 0.0 : double(o.hits) / double(o.outputBeats),
                        double(o.hits) / double(o.annotatedBeats), fMeasure(o.hits, o.outputBeats, o.annotatedBeats),
                        percent(o.barHits, o.downbeats), added, o.startMs, seconds);
            if (explain) {
                for (const std::string& line : o.wrongStretches)
                    std::printf("    beats %s\n", line.c_str());
                if (o.halfOff > 0)
                    std::printf("    half a beat off: %zu of the output's %zu beats, from %.2f s to %.2f s\n", o.halfOff,
                                o.outputBeats, o.firstHalfOff, o.lastHalfOff);
            }
        }
    }

    std::printf("\nTotals: notes summed over the performances, then the mean of the performances' shares;\n"
                "beats: the beats added (+) and lost (-), and the performances with neither; start: the\n"
                "largest move of a first note; run: all runs' time. linear: no run, the annotated beats\n"
                "themselves with every note linear inside its beat, the most a beat map of them can place.\n");
    const char* const kTitles[] = {"all performances", "one time signature and no bR beats"};
    for (std::size_t set = 0; set < 2; ++set) {
        std::printf("\n%s\n%-6s %5s %7s %7s %7s %7s %7s %6s %6s %6s %6s %6s %12s %9s %7s\n", kTitles[set], "mode", "runs",
                    "notes", "place%", "mean", "tick%", "mean", "P", "R", "F", "mean F", "bars%", "beats", "start ms",
                    "run s");
        if (const Linear& l = linear[set]; l.runs > 0)
            std::printf("%-6s %5zu %7zu %7.2f %7.2f\n", "linear", l.runs, l.notes, percent(l.inPlace, l.notes),
                        l.share / double(l.runs));
        for (std::size_t m = 0; m < modes.size(); ++m) {
            const Total& t = totals[set][m];
            if (!modes[m])
                continue;
            if (t.runs == 0) {
                std::printf("%-6s not available: %zu runs refused\n", kModeNames[m], t.refused);
                continue;
            }
            const double n = double(t.runs);
            char beats[32] = "-";
            if (t.tapped > 0)
                std::snprintf(beats, sizeof beats, "+%lld-%lld/%zu", t.added, t.lost, t.none);
            std::printf("%-6s %5zu %7zu %7.2f %7.2f %7.2f %7.2f %6.3f %6.3f %6.3f %6.3f %6.1f %12s %9.1f %7.2f\n",
                        kModeNames[m], t.runs, t.notes, percent(t.inPlace, t.notes), t.placeShare / n,
                        percent(t.inTick, t.notes), t.tickShare / n,
                        t.found == 0 ? 0.0 : double(t.hits) / double(t.found), double(t.hits) / double(t.annotated),
                        fMeasure(t.hits, t.found, t.annotated), t.fShare / n, percent(t.barHits, t.downbeats), beats,
                        t.worstStart, t.seconds);
            if (t.refused > 0)
                std::printf("      and %zu runs refused\n", t.refused);
        }
    }
    return 0;
}
