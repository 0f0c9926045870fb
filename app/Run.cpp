#include "app/Run.h"

#include "app/CommandLine.h"
#include "model/Console.h"
#include "smf/SmfWriter.h"

#include <new>
#include <sstream>

namespace quillbeat {

int runStretch(RunEnds& ends, std::string_view parameterText)
{
    bool failed = false;
    // Running out of memory in any stage ends the run here: the song is gone
    // by then, which leaves room for the message, and nothing was written.
    try {
        MidiSong song;
        failed = ends.load(song) != 0;
        if (song.tracks.empty()) {
            say(Text::NoTracks);
            return -1;
        }

        // Read after loading, as the program always has.
        const Parameters parameters = parseParameterText(parameterText);
        warnAboutParameters(parameters);
        if (!parameters.startMeasureValid) {
            say(Text::BadStartMeasure);
            return -1;
        }
        if (!parameters.ratioValid) {
            say(Text::BadRatio);
            return -1;
        }

        const auto startTick = song.measureToTick(parameters.startMeasure);
        if (!startTick)
            return -1;
        if (song.stretchTime(parameters.ratio, *startTick) != 0)
            return -1;

        if (ends.save(song) != 0)
            failed = true;
    } catch (const std::bad_alloc&) {
        say(Text::OutOfMemory);
        return -1;
    }
    say(Text::Done);
    return failed ? -1 : 0;
}

int MemoryEnds::load(MidiSong& song)
{
    return song.loadSmf(input_);
}

int MemoryEnds::save(MidiSong& song)
{
    out_.clear();
    written_ = writeSmf(song, out_) == 0;
    return written_ ? 0 : -1;
}

BytesRun runOnBytes(std::span<const std::uint8_t> input, std::string_view parameterText)
{
    BytesRun run;
    std::ostringstream console;
    setConsoleSink(&console);
    MemoryEnds ends(input);
    say(Text::Banner);
    run.status = runStretch(ends, parameterText);
    setConsoleSink(nullptr);
    run.written = ends.written();
    run.output.assign(ends.output().begin(), ends.output().end());
    run.console = std::move(console).str();
    return run;
}

} // namespace quillbeat
