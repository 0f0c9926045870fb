#include "app/Request.h"

#include "model/Console.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    line << label << '"';
    line.argument(piece) << '"' << Text::UnclearNumberUsed << floatText(used) << Text::UnclearNumberEnd;
    line.end();
}

// A whole number in [low, high], all of text.
std::optional<std::uint32_t> wholeNumber(std::string_view text, std::uint32_t low, std::uint32_t high)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text)
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Takes one option into the arguments; false when it is unknown or its
// value cannot be used, *why then saying which.
bool takeOption(std::string_view option, ParsedArguments& parsed, Refusal::Why& why)
{
    RunRequest& request = parsed.request;
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : option.substr(equals + 1);
    const bool hasValue = equals != std::string_view::npos;
    why = Refusal::Why::BadOptionValue;
    if (name == "--help" || name == "-h" || name == "--version" || name == "--drop-beats" || name == "--write-beats") {
        if (hasValue)
            return false;
        parsed.help = parsed.help || name == "--help" || name == "-h";
        parsed.version = parsed.version || name == "--version";
        request.dropBeats = request.dropBeats || name == "--drop-beats";
        request.writeBeats = request.writeBeats || name == "--write-beats";
        return true;
    }
    if (name == "--beats") {
        if (value.empty())
            return false;
        request.beatsTrack = std::string(value);
        return true;
    }
    if (name == "--beat") {
        const bool dotted = !value.empty() && value.back() == '.';
        const auto note = wholeNumber(dotted ? value.substr(0, value.size() - 1) : value, 1, 64);
        if (!note || (*note & (*note - 1)) != 0)
            return false;
        request.beatNote = *note;
        request.dottedBeat = dotted;
        request.beatGiven = true;
        return true;
    }
    if (name == "--first") {
        const auto measure = wholeNumber(value, 1, 1000000);
        if (!measure)
            return false;
        request.firstMeasure = *measure;
        return true;
    }
    if (name == "--tempo") {
        const auto tempo = wholeNumber(value, 10, 1000);
        if (!tempo)
            return false;
        request.tempo = *tempo;
        return true;
    }
    if (name == "--division") {
        // The top bit of the header's word would make it a time code.
        const auto division = wholeNumber(value, 1, 0x7FFF);
        if (!division)
            return false;
        request.division = static_cast<std::uint16_t>(*division);
        return true;
    }
    why = Refusal::Why::UnknownOption;
    return false;
}

// A piece of several, which must be wholly numbers: "ratio" or
// "measure:ratio", blanks at the ends aside, the ratio a finite number above
// 0. Empty for anything else.
std::optional<RatioPiece> readStrictPiece(std::string_view piece)
{
    std::string_view measurePiece;
    std::string_view ratioPiece = piece;
    const bool hasMeasure = piece.find(':') != std::string_view::npos;
    if (hasMeasure) {
        measurePiece = piece.substr(0, piece.find(':'));
        ratioPiece = piece.substr(piece.find(':') + 1);
    }
    RatioPiece result;
    result.text = std::string(piece);
    std::size_t end = 0;
    auto wholly = [&](std::string_view text, float& value) {
        return readNumber(text, value, end) == NumberRead::Value && trimBlanks(text.substr(end)).empty();
    };
    if (hasMeasure && !wholly(measurePiece, result.startMeasure))
        return std::nullopt;
    if (!wholly(ratioPiece, result.ratio) || !(std::isfinite(result.ratio) && result.ratio > 0.0f))
        return std::nullopt;
    return result;
}

// The measure index the measure locator counts from 0: 0 and 1 are both the
// first measure, and the sign is ignored.
float measureIndexOf(float startMeasure)
{
    const float magnitude = std::fabs(startMeasure);
    return magnitude >= 1.0f ? magnitude - 1.0f : magnitude;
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


namespace {

// The one piece of a parameter text into the request, with what is said
// about it after the file's trace.
void takeParameterText(std::string_view text, RunRequest& request)
{
    const Parameters parameters = parseParameterText(text);
    request.pieces.push_back({parameters.startMeasure, parameters.ratio, std::string(text)});
    if (parameters.unclearStartMeasure)
        request.warnings.push_back(
            {Text::UnclearStartMeasure, std::string(*parameters.unclearStartMeasure), parameters.startMeasure});
    if (parameters.unclearRatio)
        request.warnings.push_back({Text::UnclearRatio, std::string(*parameters.unclearRatio), parameters.ratio});
    if (!parameters.startMeasureValid)
        request.refusalAfterLoading = Text::BadStartMeasure;
    else if (!parameters.ratioValid)
        request.refusalAfterLoading = Text::BadRatio;
}

} // namespace

RunRequest requestOfParameterText(std::string_view text)
{
    RunRequest request;
    takeParameterText(text, request);
    return request;
}

bool sayAfterLoading(const RunRequest& request)
{
    for (const UnclearPiece& warning : request.warnings)
        warnUnclearPiece(warning.label, warning.piece, warning.used);
    if (request.refusalAfterLoading) {
        say(*request.refusalAfterLoading);
        return false;
    }
    return true;
}

void sayRefusal(const Refusal& refusal)
{
    using Why = Refusal::Why;
    switch (refusal.why) {
    case Why::UnknownOption:
    case Why::BadOptionValue: {
        ConsoleLine line;
        line << (refusal.why == Why::UnknownOption ? Text::UnknownOption : Text::BadOptionValue) << " \"";
        line.argument(refusal.named) << '"';
        line.end();
        say(Text::Usage);
        return;
    }
    case Why::NoFile:
        say(Text::NoArguments);
        say(Text::Usage);
        return;
    case Why::NoRatio:
        say(Text::NoRatio);
        say(Text::Usage);
        return;
    case Why::BeatsWithRatio:
        say(Text::BeatsWithRatio);
        return;
    case Why::PieceNotNumbers:
    case Why::PieceNotRising: {
        ConsoleLine line;
        line << Text::PieceLabel << '"';
        line.argument(refusal.named) << '"'
                                     << (refusal.why == Why::PieceNotNumbers ? Text::PieceNotNumbersEnd
                                                                             : Text::PieceNotRisingEnd);
        line.end();
        return;
    }
    }
}

ParsedArguments parseArguments(std::span<const std::string_view> arguments, bool withFile)
{
    ParsedArguments parsed;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") {
            ++i;
            break;
        }
        // A lone "-" is a name, not an option.
        if (argument.size() < 2 || argument[0] != '-')
            break;
        Refusal::Why why{};
        if (!takeOption(argument, parsed, why)) {
            parsed.refusal = Refusal{why, std::string(argument)};
            parsed.help = parsed.version = false;
            return parsed;
        }
    }
    if (withFile && i < arguments.size())
        parsed.file = std::string(arguments[i++]);
    const std::span<const std::string_view> pieces = arguments.subspan(i);

    RunRequest& request = parsed.request;
    if (withFile && !parsed.file) {
        parsed.refusal = Refusal{Refusal::Why::NoFile, {}};
    } else if (pieces.empty() && !request.beatsTrack) {
        parsed.refusal = Refusal{Refusal::Why::NoRatio, {}};
    } else if (request.beatsTrack && !pieces.empty()) {
        parsed.refusal = Refusal{Refusal::Why::BeatsWithRatio, {}};
    } else if (pieces.size() == 1) {
        // One piece is read as the parameter text has always been read.
        takeParameterText(pieces.front(), request);
    } else {
        for (const std::string_view text : pieces) {
            std::optional<RatioPiece> piece = readStrictPiece(text);
            if (!piece) {
                parsed.refusal = Refusal{Refusal::Why::PieceNotNumbers, std::string(text)};
                break;
            }
            if (!request.pieces.empty() &&
                !(measureIndexOf(piece->startMeasure) > measureIndexOf(request.pieces.back().startMeasure))) {
                parsed.refusal = Refusal{Refusal::Why::PieceNotRising, std::string(text)};
                break;
            }
            request.pieces.push_back(std::move(*piece));
        }
    }
    return parsed;
}

} // namespace quillbeat
