#include "model/Cp932.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quillbeat {
namespace {

struct Mapping {
    std::uint16_t unicode;
    std::uint16_t code; // one byte below 0x100, else lead byte and trail byte
};

// Every code point is looked up by binary search.
constexpr Mapping kMappings[] = {
#include "model/Cp932Table.inc"
};

static_assert(std::is_sorted(std::begin(kMappings), std::end(kMappings),
                             [](const Mapping& a, const Mapping& b) { return a.unicode < b.unicode; }),
              "the table must be in code point order");

void appendEscape(unsigned char byte, std::string& out)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 character at the start of bytes, with its
// code point in *codePoint; 0 when the first byte begins none (a stray
// continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a character cut short).
std::size_t decode(std::string_view bytes, char32_t* codePoint)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(0);
    std::size_t length = 0;
    // The allowed range of the second byte, which rules out the overlong
    // forms, the surrogates and what lies past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || byteAt(1) < low || byteAt(1) > high)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byteAt(i)))
            return 0;
        value = (value << 6) | (byteAt(i) & 0x3F);
    }
    *codePoint = value;
    return length;
}

// The code of codePoint in code page 932, or 0 when it has none.
std::uint16_t codeOf(char32_t codePoint)
{
    if (codePoint > 0xFFFF)
        return 0;
    const auto unicode = static_cast<std::uint16_t>(codePoint);
    const auto found = std::lower_bound(std::begin(kMappings), std::end(kMappings), unicode,
                                        [](const Mapping& m, std::uint16_t u) { return m.unicode < u; });
    return found != std::end(kMappings) && found->unicode == unicode ? found->code : 0;
}

} // namespace

std::string utf8ToCp932(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = decode(utf8.substr(i), &codePoint);
        if (length == 0) {
            appendEscape(lead, out);
            ++i;
            continue;
        }
        if (const std::uint16_t code = codeOf(codePoint)) {
            if (code > 0xFF)
                out += static_cast<char>(code >> 8);
            out += static_cast<char>(code & 0xFF);
        } else {
            for (std::size_t k = 0; k < length; ++k)
                appendEscape(static_cast<unsigned char>(utf8[i + k]), out);
        }
        i += length;
    }
    return out;
}

} // namespace quillbeat
