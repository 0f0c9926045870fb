#pragma once

#include "smf/ByteReader.h"
#include "smf/ByteWriter.h"

#include <cstdint>

namespace quillbeat {

// Reads a variable-length quantity: 7-bit groups, most significant first,
// bit 7 set on every byte but the last. Any number of bytes is read; bits
// shifted out of 32 are lost. Returns the value as a signed 32-bit number, or
// -1 after printing the read error when a byte cannot be read.
std::int32_t readVarLen(ByteReader& in);

// Writes value in 1 to 5 bytes (values above 0x0FFFFFFF take five). Returns
// -1 after printing the write error when the buffer fails, else 0.
int writeVarLen(ByteWriter& out, std::uint32_t value);

} // namespace quillbeat
