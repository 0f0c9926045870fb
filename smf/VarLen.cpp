#include "smf/VarLen.h"

#include "model/Console.h"

namespace quillbeat {

std::int32_t readVarLen(ByteReader& in)
{
    std::uint32_t value = 0;
    std::uint8_t byte = 0;
    do {
        if (!in.readByte(byte)) {
            say(Text::DeltaTimeReadFailed);
            return -1;
        }
        value = (value << 7) | (byte & 0x7Fu);
    } while (byte & 0x80u);
    return static_cast<std::int32_t>(value);
}

int writeVarLen(ByteWriter& out, std::uint32_t value)
{
    std::uint8_t bytes[kMaxVarLenBytes];
    const std::size_t count = encodeVarLen(value, bytes);
    // One byte at a time: a buffer that fails part way keeps the bytes before.
    for (std::size_t i = 0; i < count; ++i) {
        out.put(bytes[i]);
        if (out.failed()) {
            say(Text::DeltaTimeWriteFailed);
            return -1;
        }
    }
    return 0;
}

} // namespace quillbeat
