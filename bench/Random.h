#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillbeat::bench {

// splitmix64: small, fast and defined by its arithmetic alone, unlike the
// standard library's distributions, whose output differs between libraries.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // A number in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
    // A number in [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low + 1); }
    bool oneIn(std::uint32_t n) { return below(n) == 0; }

    template <typename T, std::size_t N> T pick(const std::array<T, N>& choices)
    {
        return choices[below(static_cast<std::uint32_t>(N))];
    }

    // A number in [0, 1), exact in a double.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // A number in [-1, 1), exact in a double.
    double either() { return static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0; }

private:
    std::uint64_t state_;
};

} // namespace quillbeat::bench
