#pragma once

#include "model/Console.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One piece "[measure:]ratio" of a run by ratios: from startMeasure on (as
// typed: 0 and 1 are both the first measure, and the sign is ignored) the
// song is stretched by ratio, up to the next piece's measure.
struct RatioPiece {
    float startMeasure = 0.0f;
    float ratio = 1.0f;
    std::string text; // as typed, to name the piece when the song refuses it
};

// A piece of the parameter text that is not wholly one number: the warning
// quotes it (without the blanks at its ends) and names the value used.
struct UnclearPiece {
    Text label; // Text::UnclearStartMeasure or Text::UnclearRatio
    std::string piece;
    float used = 0.0f;
};

// What a run is asked to do, every number read and every check that needs
// no file made: a stretch by ratios, piece by piece, or a beat map from a
// tap track or from the notes ("auto"); and the division to write at.
struct RunRequest {
    // One piece, read as the parameter text has always been read, or
    // several, each wholly numbers, their measures rising. Empty for a
    // beat map.
    std::vector<RatioPiece> pieces;
    // One piece is judged after the file's trace, as it always has been:
    // first the warnings, then the refusal of a value that cannot be used
    // (Text::BadStartMeasure or Text::BadRatio), which ends the run there.
    std::vector<UnclearPiece> warnings;
    std::optional<Text> refusalAfterLoading;

    std::optional<std::string> beatsTrack; // --beats
    std::uint32_t beatNote = 4;            // --beat: a 1/beatNote note...
    bool dottedBeat = false;               // ...dotted
    bool beatGiven = false;                // --beat was given
    std::uint32_t firstMeasure = 1;        // --first
    bool dropBeats = false;                // --drop-beats
    bool writeBeats = false;               // --write-beats
    std::uint32_t tempo = 0;               // --tempo: beats a minute, about, for beats found in the notes
    std::optional<std::uint16_t> division; // --division
};

// The request of one parameter text, as the program has always been run:
// it is never refused before the file is read.
RunRequest requestOfParameterText(std::string_view text);

// Says what the request keeps for after the file's trace: the warnings,
// then the refusal. False when the run ends there.
bool sayAfterLoading(const RunRequest& request);

// Why arguments are refused before anything is read.
struct Refusal {
    enum class Why {
        UnknownOption,   // the option, then the usage line
        BadOptionValue,  // an option whose value cannot be used; likewise
        NoFile,          // the command line without a file, then the usage line
        NoRatio,         // neither pieces nor --beats, then the usage line
        BeatsWithRatio,  // --beats and pieces together
        PieceNotNumbers, // one of several pieces is not wholly numbers: the piece
        PieceNotRising,  // one of several pieces does not lie after the one before it
    };
    Why why;
    std::string named; // the option or the piece, as typed

    bool ofAnOption() const { return why == Why::UnknownOption || why == Why::BadOptionValue; }
};

// The refusal's lines.
void sayRefusal(const Refusal& refusal);

// The arguments as the command line reads them: options up to the file (or
// up to "--"), the file, then the pieces. Without a file, as the page runs,
// the pieces follow the options (or "--").
struct ParsedArguments {
    std::optional<std::string> file;
    bool help = false;
    bool version = false;
    // The first refusal, in the order the checks are made: the options,
    // the file, then the pieces. Help asked for after a refused option is
    // not answered.
    std::optional<Refusal> refusal;
    // What to run when nothing was refused.
    RunRequest request;
};
ParsedArguments parseArguments(std::span<const std::string_view> arguments, bool withFile);

} // namespace quillbeat
