// The page's edge of the program: functions the page's worker calls with
// bytes in the module's memory. Each run replaces the results of the last;
// the page reads them through the pointers and counts below.

#include "app/CommandLine.h"
#include "app/Run.h"
#include "app/SongView.h"
#include "model/Console.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>
#include <sstream>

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
    int scan(MidiSong& song, SongPlan& plan, const ScanOptions& options) override
    {
        return withViews_ ? load(song) : MemoryEnds::scan(song, plan, options);
    }
    int write(MidiSong& song, const SongPlan& plan, const TickMove& move) override
    {
        return withViews_ ? save(song) : MemoryEnds::write(song, plan, move);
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
    parsed.request.pieces.emplace_back(parameterText);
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
