/*
 * Turns an argument list into one run on files. runStages parses the arguments, answers help or
 * version at once, and hands everything else to runParsedArguments with a FileEnds that supplies
 * the song and stores the result. The run calls scan before write on that one object, and write
 * may replay from the input that scan opened. The output path is derived from the input path, so
 * the two names differ.
 */
#include "app/CommandLine.h"

#include "app/Request.h"
#include "app/Run.h"
#include "model/Console.h"
#include "model/MidiSong.h"
#include "platform/ConsoleWindow.h"
#include "platform/FileSystem.h"
#include "smf/SmfWriter.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

// What --help prints, in order.
constexpr Text kHelp[] = {
    Text::Banner,       Text::Usage,        Text::HelpBeatsUsage, Text::HelpSummary,   Text::HelpRatio,
    Text::HelpStartMeasure, Text::HelpSeveralRatios, Text::HelpNumbers, Text::HelpBeats, Text::HelpBeatTaps,
    Text::HelpGapsByBars, Text::HelpBeatsAuto, Text::HelpBeatsHeld, Text::HelpBeatsBass, Text::HelpStartKept, Text::HelpBeatUnit, Text::HelpBeatFromSignature, Text::HelpFirst, Text::HelpDropBeats,
    Text::HelpTempo, Text::HelpWriteBeats, Text::HelpDivision, Text::HelpOutput,
    Text::HelpMessages, Text::HelpStatus,   Text::HelpOptions,    Text::HelpOptionOrder,
};

// Where the file name begins in path.
std::size_t fileNameStart(std::string_view path)
{
    // For "a/b.mid" this ends at 2; with no separator it stays 0, and after a trailing separator
    // it equals the path's size.
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (isPathSeparator(path[i]))
            start = i + 1;
    return start;
}

// The command line's ends of a run: the input file, and the output file beside it.
class FileEnds : public RunEnds {
public:
    explicit FileEnds(const char* inputPath) : inputPath_(inputPath) {}
    int load(MidiSong& song) override { return song.loadSmf(inputPath_); }
    int save(MidiSong& song) override { return song.saveSmf(makeOutputPath(inputPath_).c_str()); }

    int scan(SongSkeleton& skeleton, const ScanOptions& options) override
    {
        if (!input_.open(inputPath_)) {
            say(Text::FileOpenFailed);
            sayFileReason(inputPath_, systemErrorText(input_.error()));
            // runStretch does not stop on this alone: it goes on to find the song without tracks,
            // and ends there.
            return -1;
        }
        return scanSmfFile(input_, inputPath_, skeleton, options);
    }

    // As MidiSong::saveSmf, the reduced tracks read from the input again.
    int write(SongSkeleton& skeleton, const TickMove& move) override
    {
        MidiSong& song = skeleton.song;
        // With no track held in part, the song in memory is complete and needs no second reading.
        if (!skeleton.holds.anyPart())
            return save(song);
        song.setTimingMode(TimingMode::Delta);
        // Checked before the output is opened, so a refusal here leaves nothing begun on disk.
        if (skeleton.trackCount() > kMaxTracks) {
            say(Text::TooManyTracks);
            return -1;
        }
        const std::string path = makeOutputPath(inputPath_);
        ReplacingFile file;
        if (!file.open(path.c_str())) {
            say(Text::FileOpenFailed);
            sayFileReason(path.c_str(), systemErrorText(file.error()));
            return -1;
        }
        SmfOutput output(file);
        bool readFailed = false;
        // A failed header skips the replay and leaves readFailed false, so the reason is then
        // looked for in the output file.
        if (!output.header(song.format, skeleton.trackCount(), song.division) ||
            !replaySmfFile(input_, skeleton, move, output, readFailed)) {
            if (readFailed) {
                say(Text::FileOpenFailed);
                sayFileReason(inputPath_, systemErrorText(input_.error()));
            } else if (!file.good()) {
                sayFileReason(path.c_str(), systemErrorText(file.error()));
            }
            return -1;
        }
        // Reached only after the header and the whole replay succeeded; the failures above return
        // with the file uncommitted.
        if (!file.commit()) {
            say(Text::OutputFinishFailed);
            sayFileReason(path.c_str(), systemErrorText(file.error()));
            return -1;
        }
        return 0;
    }

private:
    // Not owned: runStages keeps the parsed path alive, and unchanged, until the run returns.
    const char* inputPath_;
    InputFile input_;
};

} // namespace

std::span<const Text> helpTexts()
{
    return kHelp;
}

int runStages(int argc, char** argv, bool askForParameters)
{
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    ParsedArguments parsed = parseArguments(arguments, true);
    // Help and version are answered as long as nothing before them was refused.
    if (parsed.help || parsed.version) {
        // Help wins when both were asked for.
        if (parsed.help) {
            for (const Text t : kHelp)
                sayOnOutput(t);
        } else {
            sayOnOutput(Text::Banner);
        }
        return 0;
    }
    say(Text::Banner);
    // Only the file was given: the parameter text typed is the one piece
    // after it.
    std::string typed;
    // NoRatio is set only after the file check has passed, so a file name is present here.
    if (askForParameters && parsed.refusal && parsed.refusal->why == Refusal::Why::NoRatio) {
        ConsoleLine prompt;
        prompt << Text::AskParameters;
        prompt.endWithoutNewline();
        if (readConsoleLine(typed) && !typed.empty()) {
            // The list holds a view into typed, which therefore outlives this block. Parsing
            // starts over on the whole list, replacing the refusal; an empty or failed reading
            // keeps it.
            arguments.emplace_back(typed);
            parsed = parseArguments(arguments, true);
        }
    }
    // The empty path occurs only with a refusal, which ends the run before the ends are used.
    FileEnds ends(parsed.file ? parsed.file->c_str() : "");
    return runParsedArguments(ends, parsed);
}

std::string makeOutputPath(std::string_view inputPath)
{
    std::string out(inputPath);
    const std::size_t nameStart = fileNameStart(inputPath);
    const std::size_t dot = inputPath.rfind('.');
    // In "my.songs/tune" the dot at 2 lies before the name at 9, giving "my.songs/tune_";
    // "tune.mid" gives "tune_.mid".
    if (dot != std::string_view::npos && dot >= nameStart)
        out.insert(dot, 1, '_');
    else
        out.push_back('_');
    return out;
}

int runCommandLine(int argc, char** argv)
{
    // A window that closes with the program: it asks for a missing ratio and
    // keeps the window open until its lines have been read.
    const bool ownWindow = ownsConsoleWindow();
    const int result = runStages(argc, argv, ownWindow);
    // The result is already fixed, so what is typed here cannot change the exit status.
    if (ownWindow) {
        say(Text::PressEnter);
        std::string ignored;
        readConsoleLine(ignored);
    }
    return result;
}

} // namespace quillbeat
