#pragma once

#include "smf/ByteReader.h"
#include "smf/ByteWriter.h"

#include <cstddef>
#include <cstdint>

namespace quillbeat {

// Reads a variable-length quantity: 7-bit groups, most significant first,
// bit 7 set on every byte but the last. Any number of bytes is read; bits
// shifted out of 32 are lost. Returns the value as a signed 32-bit number, or
// -1 after printing the read error when a byte cannot be read.
std::int32_t readVarLen(ByteReader& in);

// The longest variable-length quantity a 32-bit value takes.
inline constexpr std::size_t kMaxVarLenBytes = 5;

// Puts value's variable-length bytes, most significant first, at out (room
// for kMaxVarLenBytes) and returns how many there are.
inline std::size_t encodeVarLen(std::uint32_t value, std::uint8_t* out)
{
    if (value < 0x80) { // most delta times
        out[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    // Groups are taken least significant first and stored from the back.
    std::uint8_t groups[kMaxVarLenBytes];
    std::size_t count = 0;
    groups[kMaxVarLenBytes - ++count] = static_cast<std::uint8_t>(value & 0x7F);
    while ((value >>= 7) != 0)
        groups[kMaxVarLenBytes - ++count] = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = groups[kMaxVarLenBytes - count + i];
    return count;
}

// Writes value in 1 to 5 bytes (values above 0x0FFFFFFF take five). Returns
// -1 after printing the write error when the buffer fails, else 0.
int writeVarLen(ByteWriter& out, std::uint32_t value);

} // namespace quillbeat
