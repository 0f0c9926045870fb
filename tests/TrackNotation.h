#pragma once

// A one-line text form of a track for tests of the time transformation:
// events separated by blanks, each a kind and "@" its absolute tick.
//   on@0  off@480            note-on / note-off of key 60 on channel 1
//   tempo:500000@0           set tempo with a three-byte payload
//   ts:3/4@1440              time signature 3/4 (clocks 24, 32nds 8)
//   eot@3840                 End of Track
//   ff51[0927]@960           any meta event with its payload in hex
// describe() writes a track back in the same form, so a test can compare
// the whole track in one readable string.

#include "model/MidiSong.h"

#include <gtest/gtest.h>

#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::notation {

inline std::uint32_t numberIn(std::string_view text, int base = 10)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    EXPECT_TRUE(error == std::errc{} && end == text.data() + text.size()) << "bad number: " << text;
    return value;
}

inline std::vector<std::uint8_t> bytesIn(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(numberIn(hex.substr(i, 2), 16)));
    return bytes;
}

inline MidiEvent eventIn(std::string_view word)
{
    const std::size_t at = word.rfind('@');
    const std::string_view kind = word.substr(0, at);
    const std::uint32_t tick = numberIn(word.substr(at + 1));
    if (kind == "on")
        return {tick, 0x90, 0x3C, 0x64, {}};
    if (kind == "off")
        return {tick, 0x80, 0x3C, 0x00, {}};
    if (kind == "eot")
        return {tick, kMetaStatus, kMetaEndOfTrack, 0, {}};
    if (kind.starts_with("tempo:")) {
        const std::uint32_t tempo = numberIn(kind.substr(6));
        return {tick, kMetaStatus, kMetaTempo, 0,
                {static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
                 static_cast<std::uint8_t>(tempo)}};
    }
    if (kind.starts_with("ts:")) {
        const std::size_t slash = kind.find('/');
        const std::uint32_t denominator = numberIn(kind.substr(slash + 1));
        std::uint8_t power = 0;
        while ((1u << power) < denominator)
            ++power;
        return {tick, kMetaStatus, kMetaTimeSignature, 0,
                {static_cast<std::uint8_t>(numberIn(kind.substr(3, slash - 3))), power, 24, 8}};
    }
    if (kind.starts_with("ff")) {
        const std::size_t open = kind.find('[');
        return {tick, kMetaStatus, static_cast<std::uint8_t>(numberIn(kind.substr(2, 2), 16)), 0,
                bytesIn(kind.substr(open + 1, kind.size() - open - 2))};
    }
    ADD_FAILURE() << "unknown event: " << word;
    return {};
}

inline MidiTrack trackIn(std::string_view text)
{
    MidiTrack track;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        if (!word.empty())
            track.append(eventIn(word));
        text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    }
    return track;
}

// A song in absolute ticks, as the time transformation works on it.
inline MidiSong songIn(std::initializer_list<std::string_view> tracks, std::uint16_t format = 1,
                       std::uint16_t division = 480)
{
    MidiSong song;
    song.format = format;
    song.division = division;
    song.timingMode = TimingMode::Absolute;
    for (std::string_view track : tracks)
        song.tracks.push_back(trackIn(track));
    return song;
}

inline std::string describe(const MidiEvent& e)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto& p = e.payload;
    if (e.status == 0x90 && e.data1 == 0x3C && e.data2 == 0x64)
        out = "on";
    else if (e.status == 0x80 && e.data1 == 0x3C && e.data2 == 0)
        out = "off";
    else if (isMeta(e.status, e.data1, kMetaEndOfTrack) && p.empty())
        out = "eot";
    else if (isMeta(e.status, e.data1, kMetaTempo) && p.size() == 3)
        out = "tempo:" + std::to_string(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    else if (isMeta(e.status, e.data1, kMetaTimeSignature) && p.size() == 4 && p[1] < 31 && p[2] == 24 && p[3] == 8)
        out = "ts:" + std::to_string(p[0]) + "/" + std::to_string(1u << p[1]);
    else {
        out = {e.status == kMetaStatus ? 'f' : '?', e.status == kMetaStatus ? 'f' : '?', kDigits[e.data1 >> 4],
               kDigits[e.data1 & 0xF], '['};
        for (std::uint8_t b : p)
            out += {kDigits[b >> 4], kDigits[b & 0xF]};
        out += ']';
    }
    return out + "@" + std::to_string(e.tick);
}

inline std::string describe(const MidiTrack& track)
{
    std::string out;
    for (const MidiEvent& e : track.toEvents()) {
        if (!out.empty())
            out += ' ';
        out += describe(e);
    }
    return out;
}

} // namespace quillbeat::notation
