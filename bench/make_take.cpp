// Writes the take of a score: what a sequencer at 120 quarter notes a
// minute records when the score is played without a click at a drifting
// tempo, with a track of taps, one a beat, after the score's tracks.
//   quillbeat_make_take [OPTIONS] SCORE OUT
//     --bpm=N          the played tempo in quarter notes a minute (100)
//     --drift=PERCENT  the slow swing of the beat length (6)
//     --period=BEATS   beats for one whole swing (32)
//     --vary=PERCENT   how far each beat's length is off, either way (2)
//     --jitter=MS      how far each tap is off its beat, either way (10)
//     --seed=N         the seed of the random choices (1)
//     --division=N     the take's ticks per quarter note (the score's)
//     --phrase=BEATS   a ritardando at the end of every phrase of BEATS
//                      beats and of the piece (0: none)
//     --ritardando=BEATS         beats of each ritardando (4)
//     --ritardando-least=FACTOR  its last beat's length at least (1.6)...
//     --ritardando-most=FACTOR   ...and at most (2) times the drift's
//     --fermatas=PERCENT         the chance of a beat held as a fermata (0)
//     --fermata-least=FACTOR     a fermata's length at least (1.8)...
//     --fermata-most=FACTOR      ...and at most (3) times the beat's
//     --rubato=AMOUNT  how far an event between beats strays from its
//                      share of the beat, 0 to 0.99 (0)
//     --spread=MS      the most a chord's notes start apart (0)
//     --late=MS        how late the taps are on average (0)
//     --missed=PERCENT the chance of a missed tap (0)
//     --doubled=PERCENT          the chance of a tap played twice (0)
//     --double-least=MS          the second note-on at least (20)...
//     --double-most=MS           ...and at most (60) after the first
//     --pianist        all of the above at a pianist's amounts (see
//                      TakeOptions::pianist), the seed kept; the options
//                      after it change those amounts
//     --no-taps        no tap track: a take as most are recorded
//   quillbeat_make_take --example-score OUT
//     writes the score that examples/take.mid is the take of
// The same arguments always give the same file. The bundled example:
//   quillbeat_make_take --example-score examples/take-score.mid
//   quillbeat_make_take examples/take-score.mid examples/take.mid
//   quillbeat_make_take --pianist --no-taps examples/take-score.mid examples/played.mid

#include "bench/TakeGenerator.h"
#include "model/Console.h"
#include "platform/FileSystem.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

int fail(std::string_view what, std::string_view argument = {})
{
    quillbeat::ConsoleLine line;
    line << what << argument;
    line.end();
    return 2;
}

template <typename T> bool readNumber(std::string_view text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

bool writeBytes(const char* path, const std::vector<std::uint8_t>& bytes)
{
    quillbeat::ReplacingFile file;
    return file.open(path) && file.write(bytes.data(), bytes.size()) && file.commit();
}

constexpr std::string_view kUsage =
    "usage: quillbeat_make_take [--pianist] [--no-taps] [--bpm=N] [--drift=PERCENT] [--period=BEATS] [--vary=PERCENT] "
    "[--jitter=MS] [--seed=N] [--division=N] [--phrase=BEATS] [--ritardando=BEATS] [--ritardando-least=FACTOR] "
    "[--ritardando-most=FACTOR] [--fermatas=PERCENT] [--fermata-least=FACTOR] [--fermata-most=FACTOR] "
    "[--rubato=AMOUNT] [--spread=MS] [--late=MS] [--missed=PERCENT] [--doubled=PERCENT] [--double-least=MS] "
    "[--double-most=MS] SCORE OUT\n"
    "       quillbeat_make_take --example-score OUT";

} // namespace

int main(int argc, char** argv)
{
    using namespace quillbeat;
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--example-score") {
        if (!writeBytes(argv[2], bench::exampleScore()))
            return fail("cannot write ", arguments[1]) - 1;
        return 0;
    }

    bench::TakeOptions options;
    std::size_t i = 0;
    for (; i < arguments.size() && arguments[i].starts_with("--"); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--pianist") {
            options = bench::TakeOptions::pianist(options.seed);
            continue;
        }
        if (argument == "--no-taps") {
            options.withTaps = false;
            continue;
        }
        const std::size_t equals = argument.find('=');
        if (equals == std::string_view::npos)
            return fail(kUsage);
        const std::string_view name = argument.substr(0, equals);
        const std::string_view value = argument.substr(equals + 1);
        double number = 0;
        bool ok = true;
        if (name == "--seed")
            ok = readNumber(value, options.seed);
        else if (name == "--division")
            ok = readNumber(value, options.division) && options.division != 0;
        else if (name == "--phrase")
            ok = readNumber(value, options.phraseBeats);
        else if (name == "--ritardando")
            ok = readNumber(value, options.ritardandoBeats) && options.ritardandoBeats != 0;
        else if (!readNumber(value, number))
            ok = false;
        else if (name == "--bpm")
            options.playedBpm = number;
        else if (name == "--drift")
            options.driftAmplitude = number / 100;
        else if (name == "--period")
            options.driftPeriodBeats = number;
        else if (name == "--vary")
            options.beatVariation = number / 100;
        else if (name == "--jitter")
            options.tapJitterSeconds = number / 1000;
        else if (name == "--ritardando-least")
            options.ritardandoLeast = number;
        else if (name == "--ritardando-most")
            options.ritardandoMost = number;
        else if (name == "--fermatas")
            options.fermataChance = number / 100;
        else if (name == "--fermata-least")
            options.fermataLeast = number;
        else if (name == "--fermata-most")
            options.fermataMost = number;
        else if (name == "--rubato")
            options.rubato = number;
        else if (name == "--spread")
            options.chordSpreadSeconds = number / 1000;
        else if (name == "--late")
            options.tapLateSeconds = number / 1000;
        else if (name == "--missed")
            options.missedTapChance = number / 100;
        else if (name == "--doubled")
            options.doubleTapChance = number / 100;
        else if (name == "--double-least")
            options.doubleTapLeastSeconds = number / 1000;
        else if (name == "--double-most")
            options.doubleTapMostSeconds = number / 1000;
        else
            return fail(kUsage);
        if (!ok)
            return fail("not a value for this option: ", argument);
    }
    if (arguments.size() - i != 2)
        return fail(kUsage);
    const char* scorePath = argv[i + 1];
    const char* outPath = argv[i + 2];

    FileBytes score;
    if (!readWholeFile(scorePath, score))
        return fail("cannot read ", scorePath);
    options.recordNotes = false;
    std::string error;
    const auto take = bench::makeTake(score, options, error);
    if (!take)
        return fail("no take of this score: ", error);
    if (!writeBytes(outPath, take->bytes))
        return fail("cannot write ", outPath) - 1;
    return 0;
}
