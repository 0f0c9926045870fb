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
    std::uint8_t groups[5];
    int count = 0;
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    while ((value >>= 7) != 0)
        groups[count++] = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
    while (count > 0) {
        out.put(groups[--count]);
        if (out.failed()) {
            say(Text::DeltaTimeWriteFailed);
            return -1;
        }
    }
    return 0;
}

} // namespace quillbeat
