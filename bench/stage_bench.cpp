// Each stage of a run on a song held in memory, so that the whole-process
// figures of run_whole.sh can be split into their parts. The song is a
// generated file of QUILLBEAT_BENCH_SIZE bytes (default 10M; 1M, 100M, 200K
// or a number of bytes).
//
// Stages that change the song start every iteration from a fresh copy made
// while the clock is paused, so each one measures exactly what a run of
// `Quillbeat FILE 3:1.5` does at that point.

#include "bench/SmfGenerator.h"
#include "model/Console.h"
#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "smf/SmfWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ostream>
#include <streambuf>

namespace quillbeat {
namespace {

constexpr float kStartMeasure = 3.0f;
constexpr float kRatio = 1.5f;

// The reader prints the structure trace and the texts it meets; that work
// stays in the figures, the terminal stays quiet.
class DiscardingBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

const std::vector<std::uint8_t>& input()
{
    static const std::vector<std::uint8_t> bytes = [] {
        const char* size = std::getenv("QUILLBEAT_BENCH_SIZE");
        return bench::generateSmf(bench::parseByteSize(size ? size : "10M").value_or(10u << 20));
    }();
    return bytes;
}

std::size_t eventCount(const MidiSong& song)
{
    std::size_t n = 0;
    for (const MidiTrack& track : song.tracks)
        n += track.size();
    return n;
}

// The song after each stage of a run, made once.
const MidiSong& loadedSong()
{
    static const MidiSong song = [] {
        MidiSong s;
        s.loadSmf(input());
        return s;
    }();
    return song;
}

struct Located {
    MidiSong song;
    std::uint32_t startTick = 0;
};

const Located& locatedSong()
{
    static const Located located = [] {
        Located l{loadedSong(), 0};
        l.startTick = l.song.measureToTick(kStartMeasure).value_or(0);
        return l;
    }();
    return located;
}

const MidiSong& stretchedSong()
{
    static const MidiSong song = [] {
        MidiSong s = locatedSong().song;
        s.stretchTime(kRatio, locatedSong().startTick);
        return s;
    }();
    return song;
}

void countBytesAndEvents(benchmark::State& state, std::size_t bytes, std::size_t events)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["events"] = benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// Reading includes releasing the song again, as every run does at its end.
void decode(benchmark::State& state)
{
    for (auto _ : state) {
        MidiSong song;
        benchmark::DoNotOptimize(song.loadSmf(input()));
    }
    countBytesAndEvents(state, input().size(), eventCount(loadedSong()));
}

void toAbsolute(benchmark::State& state)
{
    MidiSong song = loadedSong();
    for (auto _ : state) {
        song.setTimingMode(TimingMode::Absolute);
        state.PauseTiming();
        song.setTimingMode(TimingMode::Delta);
        state.ResumeTiming();
    }
    countBytesAndEvents(state, input().size(), eventCount(song));
}

void toDelta(benchmark::State& state)
{
    MidiSong song = loadedSong();
    for (auto _ : state) {
        state.PauseTiming();
        song.setTimingMode(TimingMode::Absolute);
        state.ResumeTiming();
        song.setTimingMode(TimingMode::Delta);
    }
    countBytesAndEvents(state, input().size(), eventCount(song));
}

// From a freshly loaded song, so the switch to absolute ticks counts.
void measureToTick(benchmark::State& state)
{
    MidiSong song;
    for (auto _ : state) {
        state.PauseTiming();
        song = loadedSong();
        state.ResumeTiming();
        benchmark::DoNotOptimize(song.measureToTick(kStartMeasure));
    }
    countBytesAndEvents(state, input().size(), eventCount(song));
}

void stretchTime(benchmark::State& state)
{
    MidiSong song;
    for (auto _ : state) {
        state.PauseTiming();
        song = locatedSong().song;
        state.ResumeTiming();
        benchmark::DoNotOptimize(song.stretchTime(kRatio, locatedSong().startTick));
    }
    countBytesAndEvents(state, input().size(), eventCount(song));
}

// Encoding includes the switch back to delta ticks that writing starts with.
// The whole file goes into one buffer that is written once before timing
// starts: a run hands each track to the file as it is encoded and never
// holds the whole output, so growing a file-sized buffer is not its cost.
void encode(benchmark::State& state)
{
    MidiSong song = stretchedSong();
    ByteWriter out;
    writeSmf(song, out);
    for (auto _ : state) {
        state.PauseTiming();
        song = stretchedSong();
        out.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(writeSmf(song, out));
    }
    countBytesAndEvents(state, out.size(), eventCount(song));
}

// All stages in a row, in memory: a run without the file system. One run
// before timing starts sizes the output buffer, which is then kept, as in
// encode.
void wholeRunInMemory(benchmark::State& state)
{
    ByteWriter out;
    auto run = [&out] {
        MidiSong song;
        song.loadSmf(input());
        const std::uint32_t startTick = song.measureToTick(kStartMeasure).value_or(0);
        song.stretchTime(kRatio, startTick);
        out.clear();
        return writeSmf(song, out);
    };
    run();
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
    countBytesAndEvents(state, input().size(), eventCount(loadedSong()));
}

// The stages that start from a fresh copy of the song spend far longer
// copying, with the clock paused, than in the stage itself; a fixed number
// of iterations keeps them from running for minutes on a large song.
constexpr benchmark::IterationCount kCopiedIterations = 10;

BENCHMARK(decode)->Unit(benchmark::kMillisecond);
BENCHMARK(toAbsolute)->Unit(benchmark::kMillisecond);
BENCHMARK(toDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(measureToTick)->Unit(benchmark::kMillisecond)->Iterations(kCopiedIterations);
BENCHMARK(stretchTime)->Unit(benchmark::kMillisecond)->Iterations(kCopiedIterations);
BENCHMARK(encode)->Unit(benchmark::kMillisecond)->Iterations(kCopiedIterations);
BENCHMARK(wholeRunInMemory)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillbeat

int main(int argc, char** argv)
{
    quillbeat::DiscardingBuffer discard;
    std::ostream quiet(&discard);
    quillbeat::setConsoleSink(&quiet);
    quillbeat::input(); // generated before any clock runs
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quillbeat::setConsoleSink(nullptr);
    return 0;
}
