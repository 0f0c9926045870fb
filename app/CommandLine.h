#pragma once

#include "app/Run.h"
#include "model/Console.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

// The numbers of the parameter text "[start measure:]ratio".
struct Parameters {
    float startMeasure = 0.0f;
    float ratio = 1.0f;
    bool startMeasureValid = true; // false when the text overflows single precision
    bool ratioValid = true;        // false when not a finite number above 0
    // The piece, without the blanks at its ends, when it is neither empty
    // nor wholly one number (no number at all, or text after the number):
    // the value above is then what was read from its start, or the default.
    // Not set for a piece that overflows, which is refused instead.
    std::optional<std::string_view> unclearStartMeasure;
    std::optional<std::string_view> unclearRatio;
};

// Splits at the first ':' and reads each piece as a number. A piece that is
// empty or does not begin with a number keeps the default; text after the
// number is ignored. The pieces refer into text.
Parameters parseParameterText(std::string_view text);

// A piece of several, which must be wholly numbers: "ratio" or
// "measure:ratio", blanks at the ends aside, the ratio a finite number above
// 0. Empty for anything else.
struct RatioPiece {
    float startMeasure = 0.0f;
    float ratio = 1.0f;
};
std::optional<RatioPiece> readRatioPiece(std::string_view piece);

// The measure index the measure locator counts from 0: 0 and 1 are both the
// first measure, and the sign is ignored.
float measureIndexOf(float startMeasure);

// The arguments as the command line reads them: options up to the file (or
// up to "--"), the file, then the pieces. Without a file, as the page runs,
// the pieces follow the options (or "--").
struct ParsedArguments {
    RunRequest request;
    std::optional<std::string> file;
    bool help = false;
    bool version = false;
    // The first option that is unknown or has a value that cannot be used,
    // and the text that says which.
    std::optional<std::string> refusedOption;
    Text refusal = Text::UnknownOption;
};
ParsedArguments parseArguments(std::span<const std::string_view> arguments, bool withFile);

// After the banner: a refused option with the usage line, or, when nothing
// was refused, the run of the request on ends (the usage line again when it
// has neither pieces nor taps). Returns the exit status.
int runParsedArguments(RunEnds& ends, const ParsedArguments& parsed);

// The texts --help prints, in order, on the standard output.
std::span<const Text> helpTexts();

// One warning line for each piece of the parameter text that is not wholly
// a number, naming the value the run goes on with.
void warnAboutParameters(const Parameters& p);

// The input path with '_' before the last '.' of the file name, or with '_'
// appended when the file name has no '.'. The file name begins after the
// last separator: '/', and on Windows '\\' as well.
std::string makeOutputPath(std::string_view inputPath);

// The whole program on arguments in UTF-8: returns 0, or -1 after a
// message. Started in a console window of its own, it asks for a missing
// parameter text and waits for Enter before it returns.
int runCommandLine(int argc, char** argv);

} // namespace quillbeat
