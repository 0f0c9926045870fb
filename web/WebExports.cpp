// The page's edge of the program: functions the page's worker calls with
// bytes in the module's memory. Each run replaces the results of the last;
// the page reads them through the pointers and counts below.

#include "app/Request.h"
#include "app/Run.h"
#include "app/SongView.h"
#include "model/Console.h"
#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "smf/SmfWriter.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

// The page reads these records straight from memory.
static_assert(sizeof(NoteSpan) == 16 && offsetof(NoteSpan, channel) == 4 && offsetof(NoteSpan, key) == 5 &&
              offsetof(NoteSpan, velocity) == 6 && offsetof(NoteSpan, startTick) == 8 &&
              offsetof(NoteSpan, endTick) == 12);
static_assert(sizeof(TempoChange) == 16 && offsetof(TempoChange, microsecondsPerQuarter) == 4 &&
              offsetof(TempoChange, seconds) == 8);
static_assert(sizeof(TimeSignatureMark) == 8 && offsetof(TimeSignatureMark, numerator) == 4 &&
              offsetof(TimeSignatureMark, denominatorPower) == 5);
static_assert(sizeof(BarLine) == 8 && offsetof(BarLine, number) == 4);

// Memory ends that also keep the pictures of the song as loaded and as
// stretched, taken on the song of the run itself.
class PageEnds : public MemoryEnds {
public:
    PageEnds(std::span<const std::uint8_t> input, bool withViews) : MemoryEnds(input), withViews_(withViews) {}
    int load(MidiSong& song) override
    {
        const int result = MemoryEnds::load(song);
        if (withViews_)
            loaded = std::make_unique<SongView>(viewOf(song));
        return result;
    }
    int save(MidiSong& song) override
    {
        if (withViews_)
            stretched = std::make_unique<SongView>(viewOf(song));
        return MemoryEnds::save(song);
    }
    // The pictures need every event: a run that draws them holds the song whole.
    int scan(SongSkeleton& skeleton, const ScanOptions& options) override
    {
        return withViews_ ? RunEnds::scan(skeleton, options) : MemoryEnds::scan(skeleton, options);
    }
    int write(SongSkeleton& skeleton, const TickMove& move) override
    {
        return withViews_ ? save(skeleton.song) : MemoryEnds::write(skeleton, move);
    }

    std::unique_ptr<SongView> loaded;
    std::unique_ptr<SongView> stretched;

private:
    bool withViews_;
};

struct PageRun {
    int status = 0;
    bool written = false;
    std::vector<std::uint8_t> output;
    std::string console;
    std::unique_ptr<SongView> views[2];
};

std::unique_ptr<PageRun> gRun;

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

const SongView* viewAt(int which)
{
    return gRun && (which == 0 || which == 1) ? gRun->views[which].get() : nullptr;
}



// One run on the page's bytes, for either way of asking.
int runForPage(const std::uint8_t* input, std::size_t size, const ParsedArguments& parsed, int withViews)
{
    gRun.reset();
    std::ostringstream console;
    setConsoleSink(&console);
    int outOfMemory = 0;
    try {
        auto run = std::make_unique<PageRun>();
        PageEnds ends({input, size}, withViews != 0);
        say(Text::Banner);
        run->status = runParsedArguments(ends, parsed);
        run->written = ends.written();
        run->output.assign(ends.output().begin(), ends.output().end());
        run->views[0] = std::move(ends.loaded);
        run->views[1] = std::move(ends.stretched);
        gRun = std::move(run);
    } catch (const std::bad_alloc&) {
        outOfMemory = 1;
    }
    setConsoleSink(nullptr);
    if (outOfMemory) {
        // What the run held is released by now, so the report fits.
        gRun = std::make_unique<PageRun>();
        gRun->status = -1;
        console << text(Text::OutOfMemory) << '\n';
    }
    gRun->console = std::move(console).str();
    return outOfMemory;
}

// The take with a track of taps appended, as the page writes it for a run
// on the taps made in the page: loaded and written by the program's own
// reader and writer, so the command line run on the bytes gives what the
// page gives.
std::vector<std::uint8_t> gTake;

// The key and channel of a tap: a side stick on the drum channel.
constexpr std::uint8_t kTapKey = 37;
constexpr std::uint8_t kTapChannel = 9;

int addTapTrack(std::span<const std::uint8_t> input, std::span<const std::uint32_t> ticks)
{
    std::ostringstream discarded;
    setConsoleSink(&discarded);
    MidiSong song;
    const int loaded = song.loadSmf(input);
    setConsoleSink(nullptr);
    if (loaded != 0 || song.tracks.empty() || (song.division & 0x8000) != 0 || song.tracks.size() >= kMaxTracks)
        return -1;
    song.setTimingMode(TimingMode::Absolute);
    std::vector<std::uint32_t> taps(ticks.begin(), ticks.end());
    std::sort(taps.begin(), taps.end());
    taps.erase(std::unique(taps.begin(), taps.end()), taps.end());
    // A short note: a 32nd, ended before the next tap at the latest.
    const std::uint32_t length = std::max<std::uint32_t>(song.division / 8, 1);
    MidiTrack track;
    const std::uint8_t name[] = {'T', 'a', 'p', 's'};
    track.append(0, kMetaStatus, 3, 0, name);
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        const std::uint32_t off = i + 1 < taps.size() ? std::min(taps[i] + length, taps[i + 1]) : taps[i] + length;
        track.append(taps[i], static_cast<std::uint8_t>(0x90 | kTapChannel), kTapKey, 100, {});
        track.append(off, static_cast<std::uint8_t>(0x80 | kTapChannel), kTapKey, 0, {});
        last = off;
    }
    track.append(last, kMetaStatus, kMetaEndOfTrack, 0, {});
    song.tracks.push_back(std::move(track));
    // A format 0 file holds one track; with the taps beside it, it is format 1.
    if (song.format == 0)
        song.format = 1;
    ByteWriter out;
    setConsoleSink(&discarded);
    const int written = writeSmf(song, out);
    setConsoleSink(nullptr);
    if (written != 0)
        return -1;
    gTake.assign(out.bytes().begin(), out.bytes().end());
    return 0;
}

} // namespace
} // namespace quillbeat

using namespace quillbeat;

extern "C" {

// Runs the program on size bytes at input with the parameter text, as the
// command line runs it on a file. Returns 0, or 1 when memory ran out; the
// console then ends with the message that says so, and nothing is written.
EMSCRIPTEN_KEEPALIVE int qbRun(const std::uint8_t* input, std::size_t size, const char* parameterText, int withViews)
{
    ParsedArguments parsed;
    parsed.request = requestOfParameterText(parameterText);
    return runForPage(input, size, parsed, withViews);
}

// The same with the command line's arguments less the file, one a line:
// options, then pieces.
EMSCRIPTEN_KEEPALIVE int qbRunArguments(const std::uint8_t* input, std::size_t size, const char* argumentLines,
                                        int withViews)
{
    std::vector<std::string_view> arguments;
    std::string_view rest(argumentLines);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        arguments.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return runForPage(input, size, parseArguments(arguments, false), withViews);
}

// The take at input with a track "Taps" appended: a short note-on of key 37
// on channel 10 at each of count ticks (as the input counts them; the same
// tick twice is one tap). Returns the size of the new file, whose bytes
// qbTake() gives, or -1 when the input cannot be read whole or written
// back (nothing is kept then).
EMSCRIPTEN_KEEPALIVE int qbAddTaps(const std::uint8_t* input, std::size_t size, const std::uint32_t* ticks,
                                   std::size_t count)
{
    gTake.clear();
    try {
        if (addTapTrack({input, size}, {ticks, count}) != 0)
            return -1;
    } catch (const std::bad_alloc&) {
        gTake.clear();
        return -1;
    }
    return static_cast<int>(gTake.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* qbTake() { return gTake.data(); }
EMSCRIPTEN_KEEPALIVE void qbReleaseTake() { std::vector<std::uint8_t>().swap(gTake); }

// 1 when the program takes the option as it stands (as "--write-beats"),
// 0 when it refuses it: how the page knows what this build can do.
EMSCRIPTEN_KEEPALIVE int qbKnowsOption(const char* option)
{
    const std::string_view argument(option);
    const std::optional<Refusal> refusal =
        parseArguments(std::span<const std::string_view>(&argument, 1), false).refusal;
    return refusal && refusal->ofAnOption() ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE void qbRelease() { gRun.reset(); }
EMSCRIPTEN_KEEPALIVE int qbStatus() { return gRun ? gRun->status : 0; }
EMSCRIPTEN_KEEPALIVE int qbWritten() { return gRun && gRun->written ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* qbOutput() { return gRun ? gRun->output.data() : nullptr; }
EMSCRIPTEN_KEEPALIVE std::size_t qbOutputSize() { return gRun ? gRun->output.size() : 0; }
EMSCRIPTEN_KEEPALIVE const char* qbConsole() { return gRun ? gRun->console.data() : nullptr; }
EMSCRIPTEN_KEEPALIVE std::size_t qbConsoleSize() { return gRun ? gRun->console.size() : 0; }

// The views: `which` 0 is the song as loaded, 1 as stretched, there when the
// run got as far as saving.
EMSCRIPTEN_KEEPALIVE int qbHasView(int which) { return viewAt(which) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE unsigned qbFormat(int which) { return viewAt(which) ? viewAt(which)->format : 0; }
EMSCRIPTEN_KEEPALIVE unsigned qbDivision(int which) { return viewAt(which) ? viewAt(which)->division : 0; }
EMSCRIPTEN_KEEPALIVE unsigned qbTrackCount(int which) { return viewAt(which) ? viewAt(which)->trackCount : 0; }
EMSCRIPTEN_KEEPALIVE unsigned qbEndTick(int which) { return viewAt(which) ? viewAt(which)->endTick : 0; }
EMSCRIPTEN_KEEPALIVE double qbLengthSeconds(int which) { return viewAt(which) ? viewAt(which)->lengthSeconds : 0; }
EMSCRIPTEN_KEEPALIVE const NoteSpan* qbNotes(int which) { return viewAt(which) ? viewAt(which)->notes.data() : nullptr; }
EMSCRIPTEN_KEEPALIVE std::size_t qbNoteCount(int which) { return viewAt(which) ? viewAt(which)->notes.size() : 0; }
EMSCRIPTEN_KEEPALIVE const TempoChange* qbTempos(int which) { return viewAt(which) ? viewAt(which)->tempos.data() : nullptr; }
EMSCRIPTEN_KEEPALIVE std::size_t qbTempoCount(int which) { return viewAt(which) ? viewAt(which)->tempos.size() : 0; }
EMSCRIPTEN_KEEPALIVE const TimeSignatureMark* qbTimeSignatures(int which)
{
    return viewAt(which) ? viewAt(which)->timeSignatures.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE std::size_t qbTimeSignatureCount(int which)
{
    return viewAt(which) ? viewAt(which)->timeSignatures.size() : 0;
}
EMSCRIPTEN_KEEPALIVE const BarLine* qbBars(int which) { return viewAt(which) ? viewAt(which)->bars.data() : nullptr; }
// A track's first name as the file holds its bytes (empty without one).
EMSCRIPTEN_KEEPALIVE const char* qbTrackName(int which, unsigned track)
{
    const SongView* view = viewAt(which);
    return view && track < view->trackNames.size() ? view->trackNames[track].data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE std::size_t qbTrackNameSize(int which, unsigned track)
{
    const SongView* view = viewAt(which);
    return view && track < view->trackNames.size() ? view->trackNames[track].size() : 0;
}
EMSCRIPTEN_KEEPALIVE std::size_t qbBarCount(int which) { return viewAt(which) ? viewAt(which)->bars.size() : 0; }
// The beat beats found in the notes are counted in without --beat: its
// note times two, plus one where dotted.
EMSCRIPTEN_KEEPALIVE unsigned qbCountedBeat(int which)
{
    const SongView* view = viewAt(which);
    return view ? view->countedBeat.note * 2 + (view->countedBeat.dotted ? 1 : 0) : 8;
}
// 1 where the track looks like taps, as a run with beats found in the notes judges.
EMSCRIPTEN_KEEPALIVE int qbTapLike(int which, unsigned track)
{
    const SongView* view = viewAt(which);
    return view && track < view->tapLike.size() ? view->tapLike[track] : 0;
}

// The numbers of a parameter text, for the page and the shared table of
// parameter texts: start measure valid, its bits, ratio valid, its bits.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* qbParseParameters(const char* text)
{
    static std::uint32_t result[4];
    const Parameters p = parseParameterText(text);
    result[0] = p.startMeasureValid ? 1 : 0;
    result[1] = bitsOf(p.startMeasure);
    result[2] = p.ratioValid ? 1 : 0;
    result[3] = bitsOf(p.ratio);
    return result;
}

} // extern "C"
