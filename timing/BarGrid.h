#pragma once

#include <cstdint>

namespace quillbeat {

// The bar arithmetic of the measure locator, shared with the picture of a
// song's bars so that both count the same bars.

// Whole bars from barStart to the bar line nearest to tick, half a bar going
// to the later line. The sum is taken modulo 2^32 as in the format's tick
// arithmetic, except that a time signature which an earlier one's snapping
// carried past by more than half a bar counts no bars instead of wrapping
// into billions; with a bar length of 0 there is no bar to count.
inline std::uint32_t barsToNearestLine(std::uint32_t tick, std::uint32_t barStart, std::uint32_t barLength)
{
    const std::uint32_t halfBar = barLength / 2;
    if (barLength == 0 || std::uint64_t{tick} + halfBar < barStart)
        return 0;
    return (halfBar + tick - barStart) / barLength;
}

// Ticks per bar of a time signature nn/2^dd at division ticks per quarter.
// Only the low five bits of dd count. The product stays below 2^26.
inline std::uint32_t barLengthOf(std::uint16_t division, std::uint8_t numerator, std::uint8_t denominatorPower)
{
    return (4u * division * numerator) >> (denominatorPower & 0x1F);
}

} // namespace quillbeat
