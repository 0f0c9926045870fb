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
#include "smf/ByteReader.h"
#include "smf/ByteWriter.h"
#include "smf/SmfReader.h"
#include "smf/SmfWriter.h"
#include "smf/TrackDecoder.h"
#include "smf/TrackEncoder.h"
#include "timing/TimeMap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <vector>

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

// The least a streamed run's two passes can cost: the file read through
// the reader (trace and chunk walk included), with only the decoder's
// fast path over the channel events and nothing kept. The first pass must
// at least find every event's length; the second must at least move each
// event by the ratio and encode it. The few other events go into a track
// that each chunk empties.
class BarePass : public DecodeTarget {
public:
    explicit BarePass(std::vector<std::uint8_t>* out) : out_(out) {}
    MidiTrack& begin(std::uint64_t, bool) override
    {
        track_.clear();
        previous_ = 0;
        written_ = 0;
        return track_;
    }
    MidiTrack& spill(MidiTrack& track) override
    {
        track.clear();
        return track;
    }
    void end(MidiTrack& track) override { track.clear(); }
    std::size_t channelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore,
                           std::uint8_t& runningStatus, std::uint32_t& position, MidiTrack& track) override
    {
        track.clear();
        std::size_t taken = 0;
        if (out_ == nullptr) {
            std::uint32_t last = 0;
            const std::size_t used = readChannelRun(bytes, startsBefore, runningStatus, position,
                                                    static_cast<std::size_t>(-1), taken,
                                                    [&last](std::size_t, std::uint32_t at, std::uint8_t, std::uint8_t,
                                                            std::uint8_t) {
                                                        last = at;
                                                        return true;
                                                    });
            latest_ = std::max(latest_, last);
            return used;
        }
        std::uint8_t* at = out_->data() + at_;
        std::uint32_t previous = previous_;
        std::uint8_t written = written_;
        const std::size_t used = readChannelRun(
            bytes, startsBefore, runningStatus, position, static_cast<std::size_t>(-1), taken,
            [&](std::size_t, std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
                const std::uint32_t moved = scale_(tick);
                at = putChannelEvent(at, moved - previous, {status, data1, data2}, written);
                previous = moved;
                return true;
            });
        at_ = static_cast<std::size_t>(at - out_->data());
        previous_ = previous;
        written_ = written;
        return used;
    }
    std::uint32_t latest() const { return latest_; }
    std::size_t written() const { return at_; }

private:
    MidiTrack track_;
    std::vector<std::uint8_t>* out_;
    RatioScale scale_{3 * 4 * 480, 3 * 4 * 480, kRatio};
    std::size_t at_ = 0;
    std::uint32_t previous_ = 0;
    std::uint8_t written_ = 0;
    std::uint32_t latest_ = 0;
};

void passFloor(benchmark::State& state, bool second)
{
    // Room for every event at its longest (each takes at least two bytes of
    // the file), touched once before timing.
    std::vector<std::uint8_t> out(second ? input().size() / 2 * kLongestChannelEvent + kLongestChannelEvent : 0);
    for (auto _ : state) {
        BarePass pass(second ? &out : nullptr);
        MidiSong song;
        ByteReader in(input());
        benchmark::DoNotOptimize(readSmf(song, in, &pass));
        benchmark::DoNotOptimize(second ? pass.written() : pass.latest());
    }
    countBytesAndEvents(state, input().size(), eventCount(loadedSong()));
}

void firstPassFloor(benchmark::State& state) { passFloor(state, false); }
void secondPassFloor(benchmark::State& state) { passFloor(state, true); }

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
BENCHMARK(firstPassFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(secondPassFloor)->Unit(benchmark::kMillisecond);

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
