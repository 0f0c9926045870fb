#include "app/CommandLine.h"

#include "app/Run.h"
#include "model/Console.h"
#include "model/MidiSong.h"
#include "platform/ConsoleWindow.h"
#include "platform/FileSystem.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillbeat {
namespace {

enum class NumberRead { Missing, Value, OutOfRange };

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reads a decimal number at the start of piece the way formatted stream input
// does: leading blanks skipped, an optional sign, digits with an optional
// fraction, an optional exponent; whatever follows is ignored. An exponent
// mark without digits makes the whole piece unreadable. end is set to where
// the number ends.
NumberRead readNumber(std::string_view piece, float& value, std::size_t& end)
{
    std::size_t i = 0;
    while (i < piece.size() && isBlank(piece[i]))
        ++i;
    const std::size_t start = i;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < piece.size() && isDigit(piece[i]))
        ++i, ++digits;
    if (i < piece.size() && piece[i] == '.') {
        ++i;
        while (i < piece.size() && isDigit(piece[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return NumberRead::Missing;
    if (i < piece.size() && (piece[i] == 'e' || piece[i] == 'E')) {
        ++i;
        if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < piece.size() && isDigit(piece[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return NumberRead::Missing;
    }

    end = i;

    // strtof rounds correctly to single precision in every C library the
    // program is built with, and the text handed to it is the validated
    // number alone, so the reading is the same everywhere. The program
    // never changes the C library's locale, so '.' is the decimal point.
    const std::string number(piece.substr(start, i - start));
    value = std::strtof(number.c_str(), nullptr);
    // Too large for single precision has no value; too small reads as zero
    // (or the nearest subnormal), as typed.
    return std::isinf(value) ? NumberRead::OutOfRange : NumberRead::Value;
}

// The piece without its end blanks when it is neither empty nor one whole
// number. A piece that overflows is refused later and gets no warning.
std::optional<std::string_view> unclearPiece(std::string_view piece, NumberRead read, std::size_t end)
{
    const std::string_view trimmed = trimBlanks(piece);
    if (trimmed.empty() || read == NumberRead::OutOfRange)
        return std::nullopt;
    if (read == NumberRead::Value && trimBlanks(piece.substr(end)).empty())
        return std::nullopt;
    return trimmed;
}

// The shortest text that reads back as value, in the form that is shorter
// of fixed and scientific notation, fixed on a tie (as std::to_chars writes
// it, which not every standard library has for floating point).
std::string floatText(float value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    std::array<char, 64> buffer{};
    int digits = 1;
    for (; digits < 9; ++digits) {
        std::snprintf(buffer.data(), buffer.size(), "%.*e", digits - 1, double{value});
        if (std::strtof(buffer.data(), nullptr) == value)
            break;
    }
    std::snprintf(buffer.data(), buffer.size(), "%.*e", digits - 1, double{value});
    const std::string scientific(buffer.data());
    const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
    std::string fixed;
    if (exponent >= digits - 1) {
        // The significant digits, then zeros up to the decimal point.
        std::string significant;
        for (char c : scientific.substr(0, scientific.find('e')))
            if (c != '.')
                significant += c;
        fixed = significant + std::string(static_cast<std::size_t>(exponent - (digits - 1)), '0');
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%.*f", digits - 1 - exponent, double{value});
        fixed = buffer.data();
    }
    return fixed.size() <= scientific.size() ? fixed : scientific;
}

// One warning line: the piece as typed and the value the run goes on with.
void warnUnclearPiece(Text label, std::string_view piece, float used)
{
    ConsoleLine line;
    line << label << '"' << piece << '"' << Text::UnclearNumberUsed << floatText(used) << Text::UnclearNumberEnd;
    line.end();
}

} // namespace

void warnAboutParameters(const Parameters& p)
{
    if (p.unclearStartMeasure)
        warnUnclearPiece(Text::UnclearStartMeasure, *p.unclearStartMeasure, p.startMeasure);
    if (p.unclearRatio)
        warnUnclearPiece(Text::UnclearRatio, *p.unclearRatio, p.ratio);
}

namespace {

// Only the file and the parameter text are used; a shell pattern such as
// *.mid can push the intended ones aside, so the rest is named.
void warnAboutExtraArguments(int argc, char** argv)
{
    if (argc <= 3)
        return;
    ConsoleLine line;
    line << Text::ExtraArgumentsIgnored;
    for (int i = 3; i < argc; ++i)
        line << " \"" << std::string_view(argv[i]) << '"';
    line.end();
}

// --help or -h, and --version, as the first argument: the answer goes to the
// standard output and nothing is read or written. False for anything else.
bool answerHelpOrVersion(int argc, char** argv)
{
    if (argc < 2)
        return false;
    const std::string_view first = argv[1];
    if (first == "--version") {
        sayOnOutput(Text::Banner);
        return true;
    }
    if (first != "--help" && first != "-h")
        return false;
    for (Text t : {Text::Banner, Text::Usage, Text::HelpSummary, Text::HelpRatio, Text::HelpStartMeasure,
                   Text::HelpNumbers, Text::HelpOutput, Text::HelpMessages, Text::HelpStatus, Text::HelpOptions})
        sayOnOutput(t);
    return true;
}

// Where the file name begins in path.
std::size_t fileNameStart(std::string_view path)
{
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

private:
    const char* inputPath_;
};

// The stages, from the banner to "done.", or the answer to --help or
// --version. When askForParameters is set and only the file was given, the
// parameter text is asked for on the console.
int runStages(int argc, char** argv, bool askForParameters)
{
    if (answerHelpOrVersion(argc, argv))
        return 0;
    say(Text::Banner);
    const char* parameterText = argc >= 3 ? argv[2] : nullptr;
    std::string typed;
    if (argc == 2 && askForParameters) {
        ConsoleLine prompt;
        prompt << Text::AskParameters;
        prompt.endWithoutNewline();
        if (readConsoleLine(typed) && !typed.empty())
            parameterText = typed.c_str();
    }
    if (argc < 2 || !parameterText) {
        say(argc < 2 ? Text::NoArguments : Text::NoRatio);
        say(Text::Usage);
        return -1;
    }
    warnAboutExtraArguments(argc, argv);
    FileEnds ends(argv[1]);
    return runStretch(ends, parameterText);
}

} // namespace

Parameters parseParameterText(std::string_view text)
{
    Parameters p;
    std::string_view startPiece;
    std::string_view ratioPiece = text;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        startPiece = text.substr(0, colon);
        ratioPiece = text.substr(colon + 1);
    }

    float value = 0.0f;
    std::size_t end = 0;
    NumberRead read = readNumber(startPiece, value, end);
    switch (read) {
    case NumberRead::Missing: break;
    case NumberRead::Value: p.startMeasure = value; break;
    case NumberRead::OutOfRange: p.startMeasureValid = false; break;
    }
    p.unclearStartMeasure = unclearPiece(startPiece, read, end);
    read = readNumber(ratioPiece, value, end);
    switch (read) {
    case NumberRead::Missing: break;
    case NumberRead::Value:
        p.ratio = value;
        p.ratioValid = std::isfinite(value) && value > 0.0f;
        break;
    case NumberRead::OutOfRange: p.ratioValid = false; break;
    }
    p.unclearRatio = unclearPiece(ratioPiece, read, end);
    return p;
}

std::string makeOutputPath(std::string_view inputPath)
{
    std::string out(inputPath);
    const std::size_t nameStart = fileNameStart(inputPath);
    const std::size_t dot = inputPath.rfind('.');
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
    if (ownWindow) {
        say(Text::PressEnter);
        std::string ignored;
        readConsoleLine(ignored);
    }
    return result;
}

} // namespace quillbeat
